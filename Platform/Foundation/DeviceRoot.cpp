/*
 * Keeps one process-wide root path, set by setDeviceRoot or filled from the environment on first
 * read. No lock guards it, so settle it before other threads call in.
 */
#include "Platform/Foundation/DeviceRoot.h"

#include <cstdlib>
#include <optional>

namespace platform {
namespace {

std::optional<std::filesystem::path>& chosenRoot()
{
    static std::optional<std::filesystem::path> root;
    return root;
}

} // namespace

std::filesystem::path defaultDeviceRoot()
{
    // A variable set to empty text counts as unset.
    if (const char* env = std::getenv("VOSSEL_DEVICE_ROOT"); env && *env)
        return env;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::filesystem::path(state) / "vossel" / "device";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state" / "vossel" / "device";
}

std::filesystem::path deviceRoot()
{
    auto& root = chosenRoot();
    // The default is kept once computed; later environment changes have no effect.
    if (!root)
        root = defaultDeviceRoot();
    return *root;
}

// Resolved against the current directory now, so a later directory change can't move the root.
void setDeviceRoot(std::filesystem::path root) { chosenRoot() = std::filesystem::absolute(root); }

} // namespace platform
