// AssetsClient::Live: the implementation behind AssetsClient::live(session:resultQueue:).
//
// Requests for the same URL and fetch policy (a TaskKey) share one data task of the URL session;
// a request joining a running task raises its priority to the highest asked for, never lowers it.
// When the session's configuration has a response cache, a successful response the cache does not
// hold yet is stored there. Any response with a body is a success, whatever its HTTP status.
//
// Threads and order:
// - getFile, getData and the cancellation functions may be called from any thread.
// - The task's end is handled on the URL session's callback thread under `lock`: each waiting
//   getFile request writes its own file there (FilePlacement.h), one after another.
// - Every completion is posted to `resultQueue`, one post per request, so it never runs inside
//   getFile or getData and never under the lock. It runs exactly once for a request that is not
//   withdrawn, and never for a withdrawn one.
// - Withdrawing the last request of a task cancels the task. The cancelled task's late report
//   reaches nothing, not even a newer entry that a later request made under the same key.
//
// Lifetime: the record's functions and every pending request hold Live strongly; the task's
// completion and the cancellation functions hold it weakly and do nothing once it is gone.
// Destroying Live cancels no task and calls no completion.
#pragma once

#include "AssetsClient/AssetsClient.h"
#include "AssetsClient/Download.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSRecursiveLock.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Networking/NSURLRequest.h"
#include "Platform/Networking/NSURLSession.h"
#include "Platform/Networking/NSURLSessionDataTask.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace VelkoAssetsClientNotificationService {

class AssetsClient::Live : public std::enable_shared_from_this<AssetsClient::Live> {
public:
    struct TaskKey {
        platform::URL url;
        FetchPolicy fetchPolicy;

        bool operator==(const TaskKey&) const = default;
        struct Hash {
            std::size_t operator()(const TaskKey& key) const noexcept;
        };
    };

    // Takes one download result; stored per request until the task ends or the request is withdrawn.
    using ResultHandler = std::function<void(const DownloadResult&)>;

    struct RequestIdentifierHash {
        std::size_t operator()(const platform::UUID& identifier) const noexcept;
    };

    struct InFlightEntry {
        std::shared_ptr<platform::NSURLSessionDataTask> task;
        // Request identifier -> handler; never empty while stored.
        std::unordered_map<platform::UUID, ResultHandler, RequestIdentifierHash> metadata;
        // Tells this entry's task from an earlier, cancelled one of the same key.
        std::uint64_t taskNumber = 0;
    };

    Cancellation getFile(const platform::URL& url, const platform::URL& destinationURL, Priority priority,
                         FetchPolicy fetchPolicy, FileCompletion completion);
    Cancellation getData(const platform::URL& url, Priority priority, FetchPolicy fetchPolicy,
                         DataCompletion completion);
    // Drop the cached response for `url` / every cached response. No lock, no effect on tasks;
    // nothing happens without a response cache.
    void remove(const platform::URL& url);
    void removeAll();

    // Held by std::shared_ptr only (AssetsClient::live makes it): requests take references to it.
    Live(std::shared_ptr<platform::NSURLSession> session, std::shared_ptr<platform::DispatchQueue> resultQueue);
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;

private:
    Cancellation fetch(const platform::URL& url, Priority priority, FetchPolicy fetchPolicy, ResultHandler handler);
    static void finishTask(const std::weak_ptr<Live>& weakSelf, const TaskKey& key,
                           const platform::NSURLRequest& request, std::uint64_t taskNumber,
                           std::optional<platform::Data> body,
                           std::shared_ptr<const platform::NSURLResponse> response,
                           std::optional<platform::Error> error);
    static void cancelRequest(const std::weak_ptr<Live>& weakSelf, const TaskKey& key,
                              const platform::UUID& requestIdentifier);

    std::unordered_map<TaskKey, InFlightEntry, TaskKey::Hash> inFlight;
    platform::NSRecursiveLock lock;
    const std::shared_ptr<platform::NSURLSession> session;
    const std::shared_ptr<platform::DispatchQueue> resultQueue;
    std::uint64_t tasksMade = 0;
};

} // namespace VelkoAssetsClientNotificationService
