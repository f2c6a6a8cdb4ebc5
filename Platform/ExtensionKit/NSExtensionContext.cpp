/*
 * Carries one request's input items to the extension and reports each completion call to the
 * host's observer, while an atomic flag lets a single call count as the completion.
 */
#include "Platform/ExtensionKit/NSExtensionContext.h"

namespace platform {

std::shared_ptr<NSExtensionContext> NSExtensionContext::initWithInputItems(std::vector<std::any> inputItems,
                                                                           RequestObserver observer)
{
    return std::shared_ptr<NSExtensionContext>(new NSExtensionContext(std::move(inputItems), std::move(observer)));
}

NSExtensionContext::NSExtensionContext(std::vector<std::any> inputItems, RequestObserver observer)
    : inputItems_(std::move(inputItems)), observer_(std::move(observer))
{
}

void NSExtensionContext::completeRequestReturningItems(std::vector<std::any> items, CompletionHandler completionHandler)
{
    // exchange gives the old value, so of several racing calls just one sees false and may run its
    // completion handler.
    bool first = !completed_.exchange(true);
    if (observer_)
        observer_(items);
    if (first && completionHandler)
        completionHandler(false);
}

} // namespace platform
