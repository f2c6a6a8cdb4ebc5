/*
 * Gives the service base class its defaults: neither method acts, and the content handler is
 * dropped without being called.
 */
#include "Platform/UserNotifications/UNNotificationServiceExtension.h"

namespace platform {

void UNNotificationServiceExtension::didReceiveNotificationRequest(std::shared_ptr<const UNNotificationRequest>,
                                                                   ContentHandler)
{
}

void UNNotificationServiceExtension::serviceExtensionTimeWillExpire() {}

} // namespace platform
