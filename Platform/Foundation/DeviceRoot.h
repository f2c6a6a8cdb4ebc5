// DeviceRoot: the folder that stands for the simulated device's file system. Every directory the
// file manager hands out lies under it:
//   Containers/Data/<bundle id>/Library/Caches        the extension's caches directory
//   Containers/Shared/AppGroup/<group id>/            application group containers
//   Notifications/Attachments/                        delivered notification attachments
// It is chosen once by the host (--device-root, else VOSSEL_DEVICE_ROOT, else a folder under the
// user's state directory) before other threads start.
#pragma once

#include <filesystem>

namespace platform {

std::filesystem::path deviceRoot();
void setDeviceRoot(std::filesystem::path root);

// VOSSEL_DEVICE_ROOT, else $XDG_STATE_HOME/vossel/device, else ~/.local/state/vossel/device.
std::filesystem::path defaultDeviceRoot();

} // namespace platform
