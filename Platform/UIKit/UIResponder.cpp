/*
 * Keeps each responder's selector table and its link to the next responder under one mutex. Lookup
 * and sending consult this responder only; walking the chain is left to the caller.
 */
#include "Platform/UIKit/UIResponder.h"

namespace platform {

bool UIResponder::respondsToSelector(const SEL& selector) const
{
    std::lock_guard lock(mutex_);
    return selectors_.contains(selector);
}

void UIResponder::performSelector(const SEL& selector, const std::any& object)
{
    // Copied out so the call happens after unlocking: the mutex is not recursive, and an
    // implementation that used this responder again would deadlock.
    SelectorImplementation implementation;
    {
        std::lock_guard lock(mutex_);
        auto it = selectors_.find(selector);
        if (it == selectors_.end())
            return;
        implementation = it->second;
    }
    implementation(object);
}

void UIResponder::addSelectorImplementation(const SEL& selector, SelectorImplementation implementation)
{
    std::lock_guard lock(mutex_);
    selectors_[selector] = std::move(implementation);
}

std::shared_ptr<UIResponder> UIResponder::nextResponder() const
{
    std::lock_guard lock(mutex_);
    return next_;
}

void UIResponder::setNextResponder(std::shared_ptr<UIResponder> next)
{
    std::lock_guard lock(mutex_);
    next_ = std::move(next);
}

} // namespace platform
