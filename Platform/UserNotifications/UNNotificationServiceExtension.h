// UNNotificationServiceExtension: the base class of a notification service. The host creates one
// object of the principal class and hands it every notification request that may be changed
// (its payload's "aps" has "mutable-content" 1), each with a content handler.
//
// The content handler takes the content to deliver. The platform uses only its first call for a
// request, and only one made before the request's time limit; when the service does not call it
// in time, the platform delivers the request's original content. The handler may be called from
// any thread.
//
//   class Service : public UNNotificationServiceExtension {
//       void didReceiveNotificationRequest(std::shared_ptr<const UNNotificationRequest> request,
//                                          ContentHandler contentHandler) override { ... }
//   };
#pragma once

#include "Platform/UserNotifications/UNNotificationContent.h"
#include "Platform/UserNotifications/UNNotificationRequest.h"

#include <functional>
#include <memory>

namespace platform {

class UNNotificationServiceExtension {
public:
    using ContentHandler = std::function<void(std::shared_ptr<const UNNotificationContent>)>;

    UNNotificationServiceExtension() = default;
    virtual ~UNNotificationServiceExtension() = default;
    UNNotificationServiceExtension(const UNNotificationServiceExtension&) = delete;
    UNNotificationServiceExtension& operator=(const UNNotificationServiceExtension&) = delete;

    // Called on a thread of the host's choosing (never the main thread). The base class calls
    // nothing, so the original content is delivered at the time limit.
    virtual void didReceiveNotificationRequest(std::shared_ptr<const UNNotificationRequest> request,
                                               ContentHandler contentHandler);

    // The notice that a request's time limit is about to pass. The base class does nothing.
    virtual void serviceExtensionTimeWillExpire();
};

} // namespace platform
