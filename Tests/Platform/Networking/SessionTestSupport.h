// Helpers of the URL session tests: a recorder of completion handler calls.
#pragma once

#include "Platform/Networking/NSHTTPURLResponse.h"
#include "Platform/Networking/NSURLSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace session_tests {

struct Outcome {
    std::optional<platform::Data> data;
    std::shared_ptr<const platform::NSURLResponse> response;
    std::optional<platform::Error> error;
    bool onCallbackThread = false;

    std::shared_ptr<const platform::NSHTTPURLResponse> http() const
    {
        return std::dynamic_pointer_cast<const platform::NSHTTPURLResponse>(response);
    }
    std::int64_t errorCode() const { return error ? error->code : 0; }
};

// Records every call of the handlers it makes, and whether each ran on the session's callback
// thread.
class Recorder {
public:
    platform::NSURLSessionDataTaskCompletionHandler handler(const std::shared_ptr<platform::NSURLSession>& session)
    {
        std::weak_ptr<platform::NSURLSession> weak = session;
        return [this, weak](std::optional<platform::Data> data, std::shared_ptr<const platform::NSURLResponse> response,
                            std::optional<platform::Error> error) {
            auto session = weak.lock();
            bool onThread = session && session->isCallbackThread();
            std::lock_guard lock(mutex_);
            outcomes_.push_back({std::move(data), std::move(response), std::move(error), onThread});
            changed_.notify_all();
        };
    }

    // Waits for `count` calls; fails the test if they do not come within a generous limit.
    std::vector<Outcome> waitFor(std::size_t count = 1)
    {
        std::unique_lock lock(mutex_);
        bool arrived = changed_.wait_for(lock, std::chrono::seconds(60), [&] { return outcomes_.size() >= count; });
        EXPECT_TRUE(arrived) << "only " << outcomes_.size() << " of " << count << " completions arrived";
        return outcomes_;
    }
    Outcome first() { return waitFor(1).at(0); }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return outcomes_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
};

} // namespace session_tests
