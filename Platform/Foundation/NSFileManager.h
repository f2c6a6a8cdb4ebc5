// NSFileManager: file operations on the simulated device. Standard directories come from the
// device root (DeviceRoot.h) and the main bundle's identifier. Operations report the system's
// own message in the error's description.
//
//   auto caches = NSFileManager::defaultManager().URLForDirectory(
//       SearchPathDirectory::caches, SearchPathDomainMask::user, std::nullopt, false);
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class SearchPathDirectory { caches = 13, applicationSupport = 14 };
enum class SearchPathDomainMask { user = 1 };

class NSFileManager {
public:
    // The shared manager. It holds no state of its own, so any thread may use it.
    static NSFileManager& defaultManager();

    // <device root>/Containers/Data/<bundle id>/Library/<directory>. Fails when the main bundle
    // has no identifier, or when `create` is true and the directory cannot be made.
    Result<URL> URLForDirectory(SearchPathDirectory directory, SearchPathDomainMask domain,
                                const std::optional<URL>& appropriateForURL, bool create) const;

    bool fileExistsAtPath(std::string_view path) const;
    bool fileExistsAtPath(std::string_view path, bool& isDirectory) const;
    Result<void> createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const;

    // <device root>/Containers/Shared/AppGroup/<group>/ as a directory file URL, created when
    // missing. None unless `group` is one safe path component and one of the main bundle's
    // application groups (applicationGroupsOfMainBundle), or when the directory cannot be made.
    std::optional<URL> containerURLForSecurityApplicationGroupIdentifier(std::string_view group) const;

    // Removes the file, link or whole directory tree at `url`. Fails when nothing is there.
    Result<void> removeItemAtURL(const URL& url) const;

    // Copies the file, symbolic link or directory tree at `source` to `destination`, which must
    // not exist yet. A regular file is cloned where the file system can share its blocks, else
    // copied in the kernel; its permission bits are kept. The copy is written under a temporary
    // name beside the destination and moved into place without replacing anything, so a failed
    // or interrupted copy never leaves a partial destination. Errors are in NSPOSIXErrorDomain
    // with the system's message as the description ("No such file or directory", "File exists").
    Result<void> copyItemAtURL(const URL& source, const URL& destination) const;
};

// The application groups the running extension may use: the main bundle's application-groups
// entitlement when it has one (even an empty list); otherwise the group its bundle identifier
// implies, "group." + the identifier without its last dot-separated component
// ("com.example.vossel.VosselShareExtension" implies "group.com.example.vossel"); none when
// the identifier is missing or has no dot.
std::vector<std::string> applicationGroupsOfMainBundle();

// True for a text that names exactly one directory entry: not empty, not "." or "..", no "/"
// and no NUL. Identifiers from outside pass this before they become part of a path.
bool isSafePathComponent(std::string_view name);

} // namespace platform
