/*
 * Runs asset requests through one table of running tasks, so that requests with an equal key wait
 * on a single transfer. fetch looks the key up and either joins the entry or starts a task. The
 * task's end reaches finishTask, which fills the response cache, hands the result to the waiting
 * handlers and drops the entry. cancelRequest takes out one handler and stops the task when none
 * is left. The table and the task counter are touched only under the lock. getFile and getData
 * differ in the handler they give fetch.
 */
#include "AssetsClient/AssetsClientLive.h"

#include "AssetsClient/FilePlacement.h"
#include "Platform/Networking/NSURLCache.h"
#include "Platform/Networking/NSURLError.h"
#include "Platform/Networking/NSURLResponse.h"
#include "Platform/Networking/NSURLSessionConfiguration.h"
#include "Utils/URLHelpers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

namespace VelkoAssetsClientNotificationService {
namespace {

using platform::NSURLRequestCachePolicy;

constexpr double requestTimeoutInterval = 60.0;

NSURLRequestCachePolicy cachePolicy(const platform::URL& url, FetchPolicy fetchPolicy)
{
    // Tested before the fetch policy, so for such a URL even cacheOnly becomes a reload that skips
    // the caches.
    if (VelkoUtilsNotificationService::ignoresCacheAndPrefetch(url))
        return NSURLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData;
    switch (fetchPolicy) {
    case FetchPolicy::cacheOnly:
        return NSURLRequestCachePolicy::returnCacheDataDontLoad;
    case FetchPolicy::cacheElseLoad:
        return NSURLRequestCachePolicy::returnCacheDataElseLoad;
    case FetchPolicy::standard:
        break;
    }
    return NSURLRequestCachePolicy::useProtocolCachePolicy;
}

// What the waiting requests get when the session reports neither a body with a response nor an
// error, which its contract rules out.
platform::Error unknownSessionError()
{
    return platform::URLError(platform::NSURLErrorCode::unknown);
}

} // namespace

std::size_t AssetsClient::Live::TaskKey::Hash::operator()(const TaskKey& key) const noexcept
{
    std::size_t seed = std::hash<std::string>{}(key.url.absoluteString());
    // Mixes the policy into the URL's hash, so one URL under policies 0, 1 and 2 gives three
    // different values. Equal keys still hash alike, as the map requires.
    return seed ^ (static_cast<std::size_t>(key.fetchPolicy) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

std::size_t AssetsClient::Live::RequestIdentifierHash::operator()(const platform::UUID& identifier) const noexcept
{
    // The bytes are random already; any eight of them are a good hash.
    std::uint64_t value = 0;
    // Copies the first eight bytes; memcpy avoids reading the byte array through a pointer of
    // another type or alignment.
    std::memcpy(&value, identifier.bytes().data(), sizeof value);
    return static_cast<std::size_t>(value);
}

AssetsClient::Live::Live(std::shared_ptr<platform::NSURLSession> session,
                         std::shared_ptr<platform::DispatchQueue> resultQueue)
    : session(std::move(session)), resultQueue(std::move(resultQueue))
{
}

AssetsClient::Cancellation AssetsClient::Live::fetch(const platform::URL& url, Priority priority,
                                                     FetchPolicy fetchPolicy, ResultHandler handler)
{
    // Held for the whole call, so lookup and insertion are one step: two threads asking for the
    // same new key cannot both start a task.
    std::lock_guard guard(lock);
    platform::UUID requestIdentifier;
    TaskKey key{url, fetchPolicy};

    if (auto found = inFlight.find(key); found != inFlight.end()) {
        InFlightEntry& entry = found->second;
        // A task at 0.5 joined by a userInitiated request goes to 1.0; a task at 1.0 joined by a
        // background request stays there.
        entry.task->setPriority(std::max(entry.task->priority(), rawValue(priority)));
        entry.metadata.emplace(requestIdentifier, std::move(handler));
    } else {
        platform::NSURLRequest request{url, cachePolicy(url, fetchPolicy), requestTimeoutInterval};
        // Numbers start at 1, so the default 0 of an entry never matches a real task.
        std::uint64_t taskNumber = ++tasksMade;
        // The session's callback must not keep Live alive, so it gets a weak reference and
        // finishTask does nothing once Live is gone.
        std::weak_ptr<Live> weakSelf = weak_from_this();
        // The request is captured too, because finishTask looks up and stores the cached response
        // under the very request that was sent.
        auto task = session->dataTaskWithRequest(
            request, [weakSelf, key, request, taskNumber](std::optional<platform::Data> body,
                                                          std::shared_ptr<const platform::NSURLResponse> response,
                                                          std::optional<platform::Error> error) {
                finishTask(weakSelf, key, request, taskNumber, std::move(body), std::move(response), std::move(error));
            });
        task->setPriority(rawValue(priority));
        InFlightEntry entry{task, {}, taskNumber};
        // The first handler goes in before the entry is stored, which keeps the rule that a stored
        // entry has at least one.
        entry.metadata.emplace(requestIdentifier, std::move(handler));
        inFlight.insert_or_assign(key, std::move(entry));
        // Only now: a task that ends at once must find its entry.
        task->resume();
    }

    // The key alone would not do, since several requests can share it; the identifier picks out
    // this request's handler.
    return [weakSelf = weak_from_this(), key, requestIdentifier] { cancelRequest(weakSelf, key, requestIdentifier); };
}

void AssetsClient::Live::finishTask(const std::weak_ptr<Live>& weakSelf, const TaskKey& key,
                                    const platform::NSURLRequest& request, std::uint64_t taskNumber,
                                    std::optional<platform::Data> body,
                                    std::shared_ptr<const platform::NSURLResponse> response,
                                    std::optional<platform::Error> error)
{
    // Declared before the guard, so the lock is released before this reference goes. Erasing the
    // entry drops the handlers' references to Live, and this one may then be the last.
    std::shared_ptr<Live> self = weakSelf.lock();
    if (!self)
        return;
    std::lock_guard guard(self->lock);

    auto found = self->inFlight.find(key);
    // No entry: its last request was withdrawn. Another task's entry: a newer request started
    // afresh after this task was cancelled, and this late report is not for it.
    if (found == self->inFlight.end() || found->second.taskNumber != taskNumber)
        return;
    // Starts as a failure and is replaced only when both body and response are there. A body
    // without a response therefore fails, and a full pair wins even if an error came with it.
    DownloadResult result = platform::fail(error.value_or(unknownSessionError()));
    if (body && response) {
        if (auto cache = self->session->configuration().URLCache) {
            // A response already held for the request is kept, not overwritten by the one just
            // received.
            if (!cache->cachedResponseForRequest(request))
                cache->storeCachedResponse(platform::NSCachedURLResponse::initWithResponse(response, *body), request);
        }
        result = Download{*body, response};
    }
    // The handlers run in the map's order, which is unspecified, not in the order of the requests.
    for (auto& [identifier, handler] : found->second.metadata)
        handler(result);
    // This also ends the ownership circle in which Live holds the entry, the entry its handlers
    // and the handlers Live.
    self->inFlight.erase(key);
}

void AssetsClient::Live::cancelRequest(const std::weak_ptr<Live>& weakSelf, const TaskKey& key,
                                       const platform::UUID& requestIdentifier)
{
    std::shared_ptr<Live> self = weakSelf.lock();
    if (!self)
        return;
    std::lock_guard guard(self->lock);

    auto found = self->inFlight.find(key);
    if (found == self->inFlight.end())
        return;
    InFlightEntry& entry = found->second;
    // Erasing an unknown identifier changes nothing. If request A is withdrawn, request B then
    // starts a new task under the same key and A's function is called again, B's handler stays and
    // its task runs on.
    entry.metadata.erase(requestIdentifier);
    if (entry.metadata.empty()) {
        // Moved out first because erasing destroys the entry. The entry is gone before cancel, so
        // a report made during cancel finds nothing to deliver to.
        auto task = std::move(entry.task);
        self->inFlight.erase(found);
        task->cancel();
    }
}

AssetsClient::Cancellation AssetsClient::Live::getFile(const platform::URL& url, const platform::URL& destinationURL,
                                                       Priority priority, FetchPolicy fetchPolicy,
                                                       FileCompletion completion)
{
    return fetch(url, priority, fetchPolicy,
                 [self = shared_from_this(), url, destinationURL, completion = std::move(completion)](
                     const DownloadResult& result) {
                     // Runs on the thread that called finishTask, before anything is posted. A
                     // failed download passes through writeFile, so the completion gets the
                     // original error.
                     FileResult written = writeFile(result, url, destinationURL);
                     self->resultQueue->async([completion, written = std::move(written)] { completion(written); });
                 });
}

AssetsClient::Cancellation AssetsClient::Live::getData(const platform::URL& url, Priority priority,
                                                       FetchPolicy fetchPolicy, DataCompletion completion)
{
    return fetch(url, priority, fetchPolicy,
                 [self = shared_from_this(), completion = std::move(completion)](const DownloadResult& result) {
                     // Each data request gets its own result object, made from the shared download
                     // or its error.
                     DataResult body = result ? DataResult(result->body) : platform::fail(result.error());
                     self->resultQueue->async([completion, body = std::move(body)] { completion(body); });
                 });
}

void AssetsClient::Live::remove(const platform::URL& url)
{
    auto cache = session->configuration().URLCache;
    if (!cache)
        return;
    // The request only names the URL to the cache.
    cache->removeCachedResponseForRequest(platform::NSURLRequest{
        url, NSURLRequestCachePolicy::useProtocolCachePolicy, requestTimeoutInterval});
}

void AssetsClient::Live::removeAll()
{
    if (auto cache = session->configuration().URLCache)
        cache->removeAllCachedResponses();
}

AssetsClient AssetsClient::live(std::shared_ptr<platform::NSURLSession> session,
                                std::shared_ptr<platform::DispatchQueue> resultQueue)
{
    // Must be owned by a shared_ptr, because getFile and getData call shared_from_this. The four
    // functions below share this one object and keep it alive as long as any copy of them exists.
    auto live = std::make_shared<Live>(std::move(session), std::move(resultQueue));
    return AssetsClient(
        [live](const platform::URL& url, const platform::URL& destinationURL, Priority priority,
               FetchPolicy fetchPolicy, FileCompletion completion) {
            return live->getFile(url, destinationURL, priority, fetchPolicy, std::move(completion));
        },
        [live](const platform::URL& url, Priority priority, FetchPolicy fetchPolicy, DataCompletion completion) {
            return live->getData(url, priority, fetchPolicy, std::move(completion));
        },
        [live](const platform::URL& url) { live->remove(url); }, [live] { live->removeAll(); });
}

} // namespace VelkoAssetsClientNotificationService
