#include "Platform/Networking/NSURLSession.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Networking/NSURLError.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

// Interim session until the transfer engine lands: every task ends with an error.
class PendingSession;

class PendingTask : public NSURLSessionDataTask {
public:
    PendingTask(std::shared_ptr<DispatchQueue> queue, NSURLRequest request, NSURLSessionDataTaskCompletionHandler handler)
        : queue_(std::move(queue)), request_(std::move(request)), handler_(std::move(handler))
    {
    }
    float priority() const override { return priority_.load(); }
    void setPriority(float priority) override { priority_ = priority; }
    void resume() override { finish(URLError(NSURLErrorCode::unknown, "loading is not available yet")); }
    void cancel() override { finish(URLError(NSURLErrorCode::cancelled)); }
    const NSURLRequest& originalRequest() const override { return request_; }

private:
    void finish(Error error)
    {
        std::lock_guard lock(mutex_);
        if (!handler_)
            return;
        queue_->async([handler = std::move(handler_), error] { handler(std::nullopt, nullptr, error); });
        handler_ = nullptr;
    }
    std::shared_ptr<DispatchQueue> queue_;
    NSURLRequest request_;
    std::mutex mutex_;
    NSURLSessionDataTaskCompletionHandler handler_;
    std::atomic<float> priority_ = NSURLSessionTaskPriorityDefault;
};

class PendingSession : public NSURLSession {
public:
    explicit PendingSession(NSURLSessionConfiguration configuration)
        : configuration_(std::move(configuration)), queue_(DispatchQueue::serial("NSURLSession"))
    {
    }
    NSURLSessionConfiguration configuration() const override { return configuration_; }
    std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(NSURLRequest request,
                                                              NSURLSessionDataTaskCompletionHandler handler) override
    {
        return std::make_shared<PendingTask>(queue_, std::move(request), std::move(handler));
    }
    bool isCallbackThread() const override { return queue_->isCurrent(); }

private:
    NSURLSessionConfiguration configuration_;
    std::shared_ptr<DispatchQueue> queue_;
};

} // namespace

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration configuration)
{
    return std::make_shared<PendingSession>(std::move(configuration));
}

} // namespace platform
