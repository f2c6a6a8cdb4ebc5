/*
 * Checks how notification content is built from a remote payload and copied, and how a media time
 * converts to and from a dictionary. Content passes from payload or setters through an immutable
 * copy into a request, and changes to a later mutable copy must not reach back. Malformed input is
 * expected to give absent or invalid values.
 */
#include "Platform/UserNotifications/CMTime.h"
#include "Platform/UserNotifications/UNMutableNotificationContent.h"
#include "Platform/UserNotifications/UNNotificationRequest.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace platform;

TEST(UNNotificationContent, FromARemotePayload)
{
    auto payload = DynamicValue::fromJSON(nlohmann::json::parse(R"({
        "aps": {"alert": {"title": "T", "subtitle": "S", "body": "B"}, "badge": 3, "sound": "default",
                "mutable-content": 1},
        "qx": {"att": {"url": "https://h/a.png", "type": "png"}}})"));
    auto content = UNNotificationContent::contentWithRemotePayload(*payload.dictionary());
    EXPECT_EQ(content->title(), "T");
    EXPECT_EQ(content->subtitle(), "S");
    EXPECT_EQ(content->body(), "B");
    EXPECT_EQ(content->badge(), 3);
    EXPECT_EQ(content->sound(), "default");
    // The whole payload is kept as user info, "aps" included, hence two entries.
    ASSERT_EQ(content->userInfo().size(), 2u);
    ASSERT_TRUE(content->userInfoValue("qx"));
    EXPECT_EQ(*content->userInfoValue("qx"), payload.dictionary()->at("qx"));

    // An alert may also be a bare string, which becomes the body. A badge that is not a number is
    // dropped without failing the rest.
    auto plain = UNNotificationContent::contentWithRemotePayload(
        {{"aps", DynamicValue::Dictionary{{"alert", "Hello"}, {"badge", "x"}}}});
    EXPECT_EQ(plain->body(), "Hello");
    EXPECT_FALSE(plain->badge());
    EXPECT_FALSE(plain->sound());
}

TEST(UNNotificationContent, MutableCopyIsIndependent)
{
    auto original = std::make_shared<UNMutableNotificationContent>();
    original->setBody("B");
    // The key 7 occurs twice and the first entry wins, leaving two entries with "seven" under 7.
    original->setUserInfo({{DynamicValue(7), "seven"}, {DynamicValue("k"), "v"}, {DynamicValue(7), "again"}});
    ASSERT_EQ(original->userInfo().size(), 2u);
    EXPECT_EQ(*original->userInfoValue(DynamicValue(7)), DynamicValue("seven"));

    std::shared_ptr<const UNNotificationContent> content = original->copy();
    auto request = UNNotificationRequest::requestWithIdentifier("r1", content);
    auto copy = request->content()->mutableCopy();
    ASSERT_TRUE(copy);
    // Equality compares content, since these are separate objects.
    EXPECT_EQ(*copy, *content);
    copy->setBody("changed");
    copy->setAttachments({});
    EXPECT_EQ(request->content()->body(), "B");
    EXPECT_EQ(request->identifier(), "r1");
}

TEST(CMTime, DictionaryFormRoundTrips)
{
    auto zero = CMTimeCopyAsDictionary(kCMTimeZero, kCFAllocatorDefault);
    // Zero is stored as 0 over a timescale of 1; the flags value 1 marks the time as valid.
    EXPECT_EQ(zero.at(std::string(kCMTimeValueKey)), DynamicValue(0));
    EXPECT_EQ(zero.at(std::string(kCMTimeScaleKey)), DynamicValue(1));
    EXPECT_EQ(zero.at(std::string(kCMTimeFlagsKey)), DynamicValue(1));
    EXPECT_EQ(CMTimeMakeFromDictionary(&zero), kCMTimeZero);
    auto half = CMTimeCopyAsDictionary(CMTimeMake(1, 2), kCFAllocatorDefault);
    EXPECT_EQ(CMTimeMakeFromDictionary(&half), CMTimeMake(1, 2));

    EXPECT_EQ(CMTimeMakeFromDictionary(nullptr), kCMTimeInvalid);
    // Taking out one key from a dictionary that converted correctly above shows that the epoch is
    // required, not defaulted to zero.
    zero.erase(std::string(kCMTimeEpochKey));
    EXPECT_EQ(CMTimeMakeFromDictionary(&zero), kCMTimeInvalid);
}
