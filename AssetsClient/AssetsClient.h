// AssetsClient: the one way the notification service fetches remote assets. It is a record of
// four function objects, so callers depend on the record alone and tests can build one from any
// four functions of the right shapes.
//
//   AssetsClient client = AssetsClient::live(uncached(configuration), DispatchQueue::main());
//   AssetsClient::Cancellation cancel = client.file(url, destination, Priority::userInitiated,
//       FetchPolicy::standard, [](AssetsClient::FileResult written) { ... });
//
// The record is a value: copies hold the same function objects, and replacing a field in one copy
// leaves the others alone. What it promises is whatever its functions do; for the live record
// (AssetsClientLive.h) every completion runs exactly once on the result queue unless its request
// was withdrawn, and never for a withdrawn one.
#pragma once

#include "AssetsClient/FetchPolicy.h"
#include "AssetsClient/Priority.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

#include <functional>
#include <memory>
#include <string_view>

namespace platform {
class NSURLSession;
class DispatchQueue;
} // namespace platform

namespace VelkoAssetsClientNotificationService {

struct AssetsClient {
    // The client's own error. The live client never produces it: a cache-only miss arrives as the
    // URL session's own error. Carried in a result through toError().
    enum class Error { noCacheData = 0 };

    // Success with the URL of the written file.
    using FileResult = platform::Result<platform::URL>;
    // Success with the body bytes.
    using DataResult = platform::Result<platform::Data>;
    using FileCompletion = std::function<void(FileResult)>;
    using DataCompletion = std::function<void(DataResult)>;
    // Withdraws the one request it was returned for. Calling it again, or after the completion
    // ran, does nothing; dropping it withdraws nothing.
    using Cancellation = std::function<void()>;

    // `destinationURL` is a file URL naming a directory (its path ends in "/") or a file.
    using GetFile = std::function<Cancellation(const platform::URL& url, const platform::URL& destinationURL,
                                               Priority priority, FetchPolicy fetchPolicy,
                                               FileCompletion completion)>;
    using GetData = std::function<Cancellation(const platform::URL& url, Priority priority,
                                               FetchPolicy fetchPolicy, DataCompletion completion)>;
    using Remove = std::function<void(const platform::URL& url)>;
    using RemoveAll = std::function<void()>;

    class Live;

    GetFile getFile;
    GetData getData;
    Remove remove;
    RemoveAll removeAll;

    AssetsClient(GetFile getFile, GetData getData, Remove remove, RemoveAll removeAll);

    // Calls getFile with the same arguments and returns its cancellation function.
    Cancellation file(const platform::URL& url, const platform::URL& destinationURL, Priority priority,
                      FetchPolicy fetchPolicy, FileCompletion completion) const;
    // Calls getData with the same arguments and returns its cancellation function.
    Cancellation data(const platform::URL& url, Priority priority, FetchPolicy fetchPolicy,
                      DataCompletion completion) const;

    // The live client on `session`, posting every completion to `resultQueue`. Each call makes an
    // independent client; copies of the returned record share one.
    static AssetsClient live(std::shared_ptr<platform::NSURLSession> session,
                             std::shared_ptr<platform::DispatchQueue> resultQueue);
};

inline constexpr std::string_view assetsClientErrorDomain = "_VelkoAssetsClientNotificationService.AssetsClient.Error";

// The error-object form: the module-qualified type name as domain, the case's number as code.
platform::Error toError(AssetsClient::Error error);

} // namespace VelkoAssetsClientNotificationService
