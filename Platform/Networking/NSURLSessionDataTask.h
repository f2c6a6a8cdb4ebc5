// NSURLSessionDataTask: one load of one request, made suspended by a session's
// `dataTaskWithRequest` and started by `resume`.
//
// Its completion handler runs exactly once, on the session's callback thread, never inside a call
// on the task: with the body and the response, or with an error and neither. Any HTTP status is
// a response, 404 included. `cancel` before or during the load ends it with the cancelled error
// (-999); after the end it changes nothing. (Once the session itself has ended, `resume` and
// `cancel` complete the task at once with the cancelled error; see NSURLSession.) All members
// may be called from any thread.
//
// The members are virtual so that a test can put a stand-in behind the same interface.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Networking/NSURLRequest.h"
#include "Platform/Networking/NSURLResponse.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform {

using NSURLSessionDataTaskCompletionHandler = std::function<void(
    std::optional<Data> data, std::shared_ptr<const NSURLResponse> response, std::optional<Error> error)>;

inline constexpr float NSURLSessionTaskPriorityLow = 0.25f;
inline constexpr float NSURLSessionTaskPriorityDefault = 0.5f;
inline constexpr float NSURLSessionTaskPriorityHigh = 0.75f;

class NSURLSessionDataTask {
public:
    virtual ~NSURLSessionDataTask() = default;

    // 0.0 to 1.0, NSURLSessionTaskPriorityDefault at first. Tasks waiting for a connection start
    // highest priority first; on HTTP/2 it is also the stream's weight. Raising it on a running
    // task updates the running stream. Values outside 0.0 to 1.0 are clamped.
    virtual float priority() const = 0;
    virtual void setPriority(float priority) = 0;
    // Starts the load; a second call does nothing.
    virtual void resume() = 0;
    virtual void cancel() = 0;

    virtual const NSURLRequest& originalRequest() const = 0;
};

} // namespace platform
