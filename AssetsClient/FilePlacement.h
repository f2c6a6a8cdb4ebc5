// Where a downloaded body lands on disk, and how it gets there.
//
//   writeFile(download, source, URL::fileURLWithPath("/…/Caches/assets/", true));
//       // -> "/…/Caches/assets/<sha256 of source>.<extension>"
//   writeFile(download, source, URL::fileURLWithPath("/…/staging/photo.jpg"));
//       // -> exactly that path
#pragma once

#include "AssetsClient/Download.h"
#include "Platform/Foundation/URL.h"

#include <memory>
#include <string>

namespace VelkoAssetsClientNotificationService {

// Writes a successful download to `destination` and gives the written file's URL.
// A destination whose path ends in "/" is a directory: the file in it is named by the SHA-256
// digest of the source's absolute text plus fileExtension(). Any other destination is the file
// itself. Missing directories are made. The bytes go to a temporary file beside the target, which
// is then renamed over it, so a reader never sees a half-written file and concurrent writers of one
// path leave one whole file; on failure the temporary file is removed and an earlier file stays.
// A failed download comes back unchanged and nothing is touched.
platform::Result<platform::URL> writeFile(const DownloadResult& result, const platform::URL& source,
                                          const platform::URL& destination);

// The source URL's path extension when it has one, exactly as written; else the extension of a
// few known MIME types of the response (exact, case-sensitive match); else "".
std::string fileExtension(const platform::URL& source, const std::shared_ptr<const platform::NSURLResponse>& response);

} // namespace VelkoAssetsClientNotificationService
