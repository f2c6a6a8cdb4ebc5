// UNNotificationContent: what a notification shows (title, subtitle, body, badge, sound, media
// attachments) and the custom payload it carries (`userInfo`). Immutable; `mutableCopy` gives an
// independent UNMutableNotificationContent to change.
//
//   auto content = UNNotificationContent::contentWithRemotePayload(payload);
//   std::shared_ptr<UNMutableNotificationContent> copy = content->mutableCopy();
//   if (copy) copy->setAttachments({attachment});
//
// `userInfo` is a dictionary whose keys need not be texts (the platform's keys are any objects),
// held as key-value pairs in order, keys distinct. Contents are values behind shared pointers:
// share them freely between threads once made; a mutable content belongs to one thread at a time.
#pragma once

#include "Platform/Foundation/DynamicValue.h"
#include "Platform/UserNotifications/UNNotificationAttachment.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class UNMutableNotificationContent;

class UNNotificationContent {
public:
    using UserInfo = std::vector<std::pair<DynamicValue, DynamicValue>>;
    using Attachments = std::vector<std::shared_ptr<const UNNotificationAttachment>>;

    UNNotificationContent() = default;
    UNNotificationContent(const UNNotificationContent&) = default;
    UNNotificationContent& operator=(const UNNotificationContent&) = default;
    virtual ~UNNotificationContent() = default;

    // The content of a remote notification's payload, as the platform makes it: "aps" "alert"
    // (a text is the body; a dictionary gives "title", "subtitle", "body"), "aps" "badge" (an
    // integer), "aps" "sound" (a text, or a dictionary's "name"); `userInfo` is the whole payload.
    // Entries of unexpected kinds are ignored.
    static std::shared_ptr<UNNotificationContent> contentWithRemotePayload(const DynamicValue::Dictionary& payload);

    const std::string& title() const { return title_; }
    const std::string& subtitle() const { return subtitle_; }
    const std::string& body() const { return body_; }
    const std::optional<std::int64_t>& badge() const { return badge_; }
    // The sound's name; "default" is the platform's default sound, none is silence.
    const std::optional<std::string>& sound() const { return sound_; }
    const UserInfo& userInfo() const { return userInfo_; }
    const Attachments& attachments() const { return attachments_; }

    // The entry under `key` (compared by DynamicValue equality), or none.
    const DynamicValue* userInfoValue(const DynamicValue& key) const;

    // An independent mutable copy. Ours always give one; a content type that cannot be changed
    // may give null, and callers must handle that.
    virtual std::shared_ptr<UNMutableNotificationContent> mutableCopy() const;
    // An independent immutable copy.
    std::shared_ptr<UNNotificationContent> copy() const;

    bool operator==(const UNNotificationContent& other) const;

protected:
    std::string title_;
    std::string subtitle_;
    std::string body_;
    std::optional<std::int64_t> badge_;
    std::optional<std::string> sound_;
    UserInfo userInfo_;
    Attachments attachments_;
};

} // namespace platform
