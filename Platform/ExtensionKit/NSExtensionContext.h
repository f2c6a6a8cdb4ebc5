// NSExtensionContext: the request an extension serves. The host makes it with the input items
// and learns through its observer when the extension completes the request.
//
//   auto context = NSExtensionContext::initWithInputItems({std::any(item)},
//       [](const std::vector<std::any>& returned) { /* the request has ended */ });
//   controller->setExtensionContext(context);
//
// Completing: the platform accepts one completion per request. A further call is still told to
// the observer (so a host can see the fault) but does not end anything again; its completion
// handler is not called.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

class NSExtensionContext {
public:
    // Called after the request has been completed; `expired` is false here.
    using CompletionHandler = std::function<void(bool expired)>;
    // Told of every completion call, on the calling thread.
    using RequestObserver = std::function<void(const std::vector<std::any>& returnedItems)>;

    static std::shared_ptr<NSExtensionContext> initWithInputItems(std::vector<std::any> inputItems,
                                                                  RequestObserver observer = {});

    // The shared items; an element is usually a std::shared_ptr<NSExtensionItem>.
    const std::vector<std::any>& inputItems() const { return inputItems_; }

    // Ends the request, handing back `items` (empty for a share). `completionHandler` may be empty.
    void completeRequestReturningItems(std::vector<std::any> items, CompletionHandler completionHandler);

    bool isRequestCompleted() const { return completed_.load(); }

private:
    NSExtensionContext(std::vector<std::any> inputItems, RequestObserver observer);

    const std::vector<std::any> inputItems_;
    const RequestObserver observer_;
    std::atomic<bool> completed_{false};
};

} // namespace platform
