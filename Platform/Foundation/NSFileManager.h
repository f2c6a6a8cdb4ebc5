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
#include <string_view>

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
};

// True for a text that names exactly one directory entry: not empty, not "." or "..", no "/"
// and no NUL. Identifiers from outside pass this before they become part of a path.
bool isSafePathComponent(std::string_view name);

} // namespace platform
