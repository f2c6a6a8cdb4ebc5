// UNNotificationRequest: one notification as the platform hands it to a service extension, an
// identifier and the content it arrived with. Immutable; any thread may read it.
//
//   auto request = UNNotificationRequest::requestWithIdentifier("42", content);
//   request->content()->userInfo();
#pragma once

#include "Platform/UserNotifications/UNNotificationContent.h"

#include <memory>
#include <string>

namespace platform {

class UNNotificationRequest {
public:
    // `content` must not be null.
    static std::shared_ptr<UNNotificationRequest> requestWithIdentifier(std::string identifier,
                                                                        std::shared_ptr<const UNNotificationContent> content)
    {
        return std::make_shared<UNNotificationRequest>(std::move(identifier), std::move(content));
    }

    UNNotificationRequest(std::string identifier, std::shared_ptr<const UNNotificationContent> content)
        : identifier_(std::move(identifier)), content_(std::move(content))
    {
    }

    const std::string& identifier() const { return identifier_; }
    const std::shared_ptr<const UNNotificationContent>& content() const { return content_; }

private:
    std::string identifier_;
    std::shared_ptr<const UNNotificationContent> content_;
};

} // namespace platform
