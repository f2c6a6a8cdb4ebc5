// The notification extension's principal class, the one its Info.plist names and the platform
// creates. All behaviour comes from the service module's NotificationService.
#pragma once

#include "VelkoNotificationService/NotificationService.h"

namespace VosselNotificationExtension {

class NotificationService : public VelkoNotificationService::NotificationService {
public:
    NotificationService() = default;
    ~NotificationService() override = default;
};

} // namespace VosselNotificationExtension
