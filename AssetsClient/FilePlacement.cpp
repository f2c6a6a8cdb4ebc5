/*
 * Turns a finished download into a file at its final path. writeFile settles the directory and
 * makes it, works out the file name, writes the bytes under a temporary name and renames that file
 * into place. fileExtension serves only destinations that name a directory, where the name has to
 * be made up. Each failing step returns its own error.
 */
#include "AssetsClient/FilePlacement.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Networking/NSURLResponse.h"
#include "Utils/SHA256.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

namespace VelkoAssetsClientNotificationService {
namespace {

constexpr std::pair<std::string_view, std::string_view> extensionsByMIMEType[] = {
    {"image/gif", "gif"},        {"image/jpeg", "jpg"},         {"image/png", "png"},
    {"image/svg+xml", "svg"},    {"text/javascript", "js"},     {"text/css", "css"},
    {"text/html", "html"},       {"font/otf", "otf"},           {"font/ttf", "ttf"},
    {"font/woff", "woff"},       {"font/woff2", "woff2"},       {"application/json", "json"},
    {"application/zip", "zip"},
};

// Ignores the outcome: the file may not exist, and the caller already has the error worth
// reporting.
void removeQuietly(const platform::URL& file)
{
    std::remove(file.path().c_str());
}

} // namespace

std::string fileExtension(const platform::URL& source, const std::shared_ptr<const platform::NSURLResponse>& response)
{
    if (std::string fromPath = source.pathExtension(); !fromPath.empty())
        return fromPath;
    if (!response)
        return {};
    auto mimeType = response->MIMEType();
    if (!mimeType)
        return {};
    // A type with parameters, such as "text/css; charset=utf-8", equals no entry and gives no
    // extension.
    for (auto [type, extension] : extensionsByMIMEType)
        if (*mimeType == type)
            return std::string(extension);
    return {};
}

platform::Result<platform::URL> writeFile(const DownloadResult& result, const platform::URL& source,
                                          const platform::URL& destination)
{
    if (!result)
        return platform::fail(result.error());

    bool namesDirectory = destination.hasDirectoryPath();
    platform::URL directory = namesDirectory ? destination : destination.deletingLastPathComponent();
    if (auto made = platform::NSFileManager::defaultManager().createDirectoryAtURL(directory, true); !made)
        return platform::fail(made.error());

    platform::URL file = destination;
    // The name depends on the source URL, so fetching a URL again into the same directory replaces
    // its file as long as the extension is the same. A source ending in "logo.png" gives the
    // digest followed by ".png".
    if (namesDirectory) {
        file = destination.appendingPathComponent(VelkoUtilsNotificationService::sha256(source.absoluteString()));
        if (std::string extension = fileExtension(source, result->response); !extension.empty())
            file = file.appendingPathExtension(extension);
    }

    // A fixed-length hidden name in the same directory: the rename stays on one file system, and
    // the name fits however long the target's name is.
    platform::URL temporary = directory.appendingPathComponent(".vossel-" + platform::UUID().uuidString() + ".part");
    // A failed write can leave part of the file behind, hence the removal.
    if (auto written = result->body.writeToURL(temporary); !written) {
        removeQuietly(temporary);
        return platform::fail(written.error());
    }
    if (std::rename(temporary.path().c_str(), file.path().c_str()) != 0) {
        // Saved at once, because the removal below may set errno itself.
        int error = errno;
        removeQuietly(temporary);
        return platform::fail(platform::Error::posix(error, "Cannot move the downloaded file to " + file.path()));
    }
    return file;
}

} // namespace VelkoAssetsClientNotificationService
