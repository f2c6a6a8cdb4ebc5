// UNMutableNotificationContent: a notification content that can be changed before it is
// delivered, as a notification service extension does with the copy it hands back.
//
//   auto copy = request->content()->mutableCopy();
//   copy->setAttachments({attachment});   // replaces the whole list
#pragma once

#include "Platform/UserNotifications/UNNotificationContent.h"

namespace platform {

class UNMutableNotificationContent : public UNNotificationContent {
public:
    UNMutableNotificationContent() = default;

    void setTitle(std::string title) { title_ = std::move(title); }
    void setSubtitle(std::string subtitle) { subtitle_ = std::move(subtitle); }
    void setBody(std::string body) { body_ = std::move(body); }
    void setBadge(std::optional<std::int64_t> badge) { badge_ = badge; }
    void setSound(std::optional<std::string> sound) { sound_ = std::move(sound); }
    // Keys must be distinct; a later duplicate is dropped.
    void setUserInfo(UserInfo userInfo);
    void setAttachments(Attachments attachments) { attachments_ = std::move(attachments); }
};

} // namespace platform
