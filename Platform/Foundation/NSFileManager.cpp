#include "Platform/Foundation/NSFileManager.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/DeviceRoot.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace platform {

bool isSafePathComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

NSFileManager& NSFileManager::defaultManager()
{
    static NSFileManager manager;
    return manager;
}

Result<URL> NSFileManager::URLForDirectory(SearchPathDirectory directory, SearchPathDomainMask,
                                         const std::optional<URL>&, bool create) const
{
    auto identifier = NSBundle::mainBundle().bundleIdentifier();
    if (!identifier || !isSafePathComponent(*identifier))
        return fail(Error{std::string(NSCocoaErrorDomain), 4,
                          "The requested directory could not be found because the bundle has no usable identifier."});
    std::filesystem::path path = deviceRoot() / "Containers" / "Data" / *identifier / "Library" /
                                 (directory == SearchPathDirectory::caches ? "Caches" : "Application Support");
    URL url = URL::fileURLWithPath(path.string(), true);
    if (create) {
        if (auto made = createDirectoryAtURL(url, true); !made)
            return fail(made.error());
    }
    return url;
}

bool NSFileManager::fileExistsAtPath(std::string_view path) const
{
    bool isDirectory = false;
    return fileExistsAtPath(path, isDirectory);
}

bool NSFileManager::fileExistsAtPath(std::string_view path, bool& isDirectory) const
{
    struct stat info {};
    if (::stat(std::string(path).c_str(), &info) != 0)
        return false;
    isDirectory = S_ISDIR(info.st_mode);
    return true;
}

Result<void> NSFileManager::createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const
{
    std::filesystem::path path = url.path();
    std::error_code error;
    if (withIntermediateDirectories) {
        std::filesystem::create_directories(path, error);
    } else if (!std::filesystem::create_directory(path, error) && !error) {
        error = std::make_error_code(std::errc::file_exists);
    }
    if (error)
        return fail(Error::posix(error.value(), "Cannot create directory " + path.string()));
    return {};
}

} // namespace platform
