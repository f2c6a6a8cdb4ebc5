// UIResponder: one link of the responder chain. Each responder answers the selectors in its own
// table; the chain runs from a responder to its `nextResponder` until there is none.
//
//   auto host = std::make_shared<UIResponder>();
//   host->addSelectorImplementation(NSSelectorFromString("openURL:"),
//                                   [](const std::any& url) { /* open it */ });
//   controller->setNextResponder(host);
//
// Thread safety: any thread may ask, perform and register. An implementation runs on the calling
// thread, outside the responder's lock, so it may itself walk the chain.
#pragma once

#include "Platform/UIKit/SEL.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class UIResponder : public std::enable_shared_from_this<UIResponder> {
public:
    // Receives the object passed with the message; an empty std::any stands for none (nil).
    using SelectorImplementation = std::function<void(const std::any& object)>;

    UIResponder() = default;
    virtual ~UIResponder() = default;
    UIResponder(const UIResponder&) = delete;
    UIResponder& operator=(const UIResponder&) = delete;

    bool respondsToSelector(const SEL& selector) const;
    // Sends `selector` with `object`. A responder that does not answer the selector ignores it.
    void performSelector(const SEL& selector, const std::any& object);
    // Replaces any earlier implementation of `selector` on this responder.
    void addSelectorImplementation(const SEL& selector, SelectorImplementation implementation);

    std::shared_ptr<UIResponder> nextResponder() const;
    void setNextResponder(std::shared_ptr<UIResponder> next);

private:
    mutable std::mutex mutex_;
    std::map<SEL, SelectorImplementation> selectors_;
    std::shared_ptr<UIResponder> next_;
};

} // namespace platform
