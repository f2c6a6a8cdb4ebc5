// NSURLSession: makes data tasks and runs them. The session made by `sessionWithConfiguration`
// drives all its transfers from one thread of its own (one curl multi handle), which is also the
// thread that runs every completion handler: handlers of one session never run at the same time.
// It loads only http and https URLs, across redirects too; any other URL fails with
// unsupportedURL (-1002) without being touched.
//
//   auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration());
//   auto task = session->dataTaskWithRequest({url}, [](auto data, auto response, auto error) { ... });
//   task->resume();
//
// Destroying the session cancels what is still running; the cancelled tasks' handlers run on the
// callback thread before the destructor returns (after the current handler, when the session is
// destroyed on the callback thread itself). A task resumed or cancelled after its session has
// ended completes at once, on the calling thread, with the cancelled error. The members
// are virtual so that a test can put a stand-in session behind the same interface.
#pragma once

#include "Platform/Networking/NSURLSessionConfiguration.h"
#include "Platform/Networking/NSURLSessionDataTask.h"

#include <memory>

namespace platform {

class NSURLSession {
public:
    static std::shared_ptr<NSURLSession> sessionWithConfiguration(NSURLSessionConfiguration configuration);

    virtual ~NSURLSession() = default;

    // A copy of the configuration the session was made with.
    virtual NSURLSessionConfiguration configuration() const = 0;
    // A suspended task for `request`; `resume` starts it.
    virtual std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(
        NSURLRequest request, NSURLSessionDataTaskCompletionHandler completionHandler) = 0;
    // True on the thread that runs this session's completion handlers.
    virtual bool isCallbackThread() const { return false; }
};

} // namespace platform
