/*
 * Registers the notification service class under its text name, with a factory that makes a new
 * shared instance.
 */
#include "VosselNotificationExtension/NotificationService.h"

#include "Platform/ExtensionKit/ExtensionClassRegistry.h"

VOSSEL_REGISTER_EXTENSION_CLASS(platform::UNNotificationServiceExtension, "VosselNotificationExtension.NotificationService",
                                [] { return std::make_shared<VosselNotificationExtension::NotificationService>(); });
