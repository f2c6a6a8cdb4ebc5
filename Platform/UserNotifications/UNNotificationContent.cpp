/*
 * Turns a remote payload into a notification's content, and searches, copies and compares
 * contents. Parsing fills a mutable content through its setters and returns it as the base type; a
 * field that the payload lacks, or gives in an unexpected kind, stays at its default. Copies carry
 * over the base class's fields, so a copy points to the same attachment objects as its source.
 */
#include "Platform/UserNotifications/UNNotificationContent.h"

#include "Platform/UserNotifications/UNMutableNotificationContent.h"

namespace platform {
namespace {

const DynamicValue* entry(const DynamicValue::Dictionary& dictionary, std::string_view key)
{
    auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

const std::string* textEntry(const DynamicValue::Dictionary& dictionary, std::string_view key)
{
    const DynamicValue* value = entry(dictionary, key);
    return value ? value->text() : nullptr;
}

} // namespace

std::shared_ptr<UNNotificationContent> UNNotificationContent::contentWithRemotePayload(
    const DynamicValue::Dictionary& payload)
{
    auto content = std::make_shared<UNMutableNotificationContent>();
    UserInfo userInfo;
    userInfo.reserve(payload.size());
    for (const auto& [key, value] : payload)
        userInfo.emplace_back(DynamicValue(key), value);
    // Set before "aps" is looked at, so a payload without a usable "aps" still carries its custom
    // entries.
    content->setUserInfo(std::move(userInfo));

    const DynamicValue* aps = entry(payload, "aps");
    const DynamicValue::Dictionary* apsDictionary = aps ? aps->dictionary() : nullptr;
    if (apsDictionary == nullptr)
        return content;
    if (const DynamicValue* alert = entry(*apsDictionary, "alert")) {
        if (const std::string* text = alert->text()) {
            content->setBody(*text);
        } else if (const auto* fields = alert->dictionary()) {
            // Each field stands alone: a title that is not a text is skipped and the body is still
            // read.
            if (const auto* title = textEntry(*fields, "title"))
                content->setTitle(*title);
            if (const auto* subtitle = textEntry(*fields, "subtitle"))
                content->setSubtitle(*subtitle);
            if (const auto* body = textEntry(*fields, "body"))
                content->setBody(*body);
        }
    }
    if (const DynamicValue* badge = entry(*apsDictionary, "badge")) {
        if (const auto* number = badge->get<std::int64_t>())
            content->setBadge(*number);
    }
    if (const DynamicValue* sound = entry(*apsDictionary, "sound")) {
        if (const std::string* name = sound->text())
            content->setSound(*name);
        else if (const auto* fields = sound->dictionary(); fields && textEntry(*fields, "name"))
            content->setSound(*textEntry(*fields, "name"));
    }
    return content;
}

// The pointer leads into userInfo_, so it holds only while this content lives and its userInfo is
// not replaced.
const DynamicValue* UNNotificationContent::userInfoValue(const DynamicValue& key) const
{
    for (const auto& [entryKey, value] : userInfo_) {
        if (entryKey == key)
            return &value;
    }
    return nullptr;
}

std::shared_ptr<UNMutableNotificationContent> UNNotificationContent::mutableCopy() const
{
    auto copy = std::make_shared<UNMutableNotificationContent>();
    // Assigning through the base reference copies the fields as they are, without another pass
    // through setUserInfo.
    static_cast<UNNotificationContent&>(*copy) = *this;
    return copy;
}

std::shared_ptr<UNNotificationContent> UNNotificationContent::copy() const
{
    // Builds a plain base object even when this one is mutable, so the result has no setters.
    return std::make_shared<UNNotificationContent>(*this);
}

bool UNNotificationContent::operator==(const UNNotificationContent& other) const
{
    // userInfo compares pair by pair in order, and attachments by pointer, so two attachments made
    // separately from one file are unequal.
    return title_ == other.title_ && subtitle_ == other.subtitle_ && body_ == other.body_ &&
           badge_ == other.badge_ && sound_ == other.sound_ && userInfo_ == other.userInfo_ &&
           attachments_ == other.attachments_;
}

void UNMutableNotificationContent::setUserInfo(UserInfo userInfo)
{
    // The first pair of a key wins: keys a, b, a leave the first a, then b.
    UserInfo distinct;
    distinct.reserve(userInfo.size());
    for (auto& [key, value] : userInfo) {
        bool seen = false;
        for (const auto& kept : distinct)
            seen = seen || kept.first == key;
        if (!seen)
            distinct.emplace_back(std::move(key), std::move(value));
    }
    userInfo_ = std::move(distinct);
}

} // namespace platform
