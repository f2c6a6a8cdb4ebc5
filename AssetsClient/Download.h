// Download: what one finished transfer hands to every request waiting on it.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"

#include <memory>

namespace platform {
class NSURLResponse;
}

namespace VelkoAssetsClientNotificationService {

struct Download {
    platform::Data body;
    // Never null in a successful download.
    std::shared_ptr<const platform::NSURLResponse> response;
};

using DownloadResult = platform::Result<Download>;

} // namespace VelkoAssetsClientNotificationService
