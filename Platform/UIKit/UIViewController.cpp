/*
 * Keeps the links between presenting and presented controllers and reports each change to an
 * observer. A presenter owns what it presents, while the link back is weak, so the pair forms no
 * ownership cycle. Links change under the controllers' own mutexes, and the observer and then the
 * completion are called with no lock held, so either may present or dismiss again.
 */
#include "Platform/UIKit/UIViewController.h"

namespace platform {

bool UIViewController::initWithCoder(const NSCoder& coder) { return coder.canDecodeViewController(); }

bool UIViewController::initWithNibName(const std::optional<std::string>&, const NSBundle*) { return true; }

std::shared_ptr<NSExtensionContext> UIViewController::extensionContext() const
{
    std::lock_guard lock(mutex_);
    return extensionContext_;
}

void UIViewController::setExtensionContext(std::shared_ptr<NSExtensionContext> context)
{
    std::lock_guard lock(mutex_);
    extensionContext_ = std::move(context);
}

void UIViewController::setPresentationObserver(PresentationObserver observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// Climbs the presenting links until a controller has an observer of its own, so the nearest one
// wins; without any, the result has empty callbacks.
UIViewController::PresentationObserver UIViewController::observer() const
{
    std::shared_ptr<UIViewController> presenter;
    {
        std::lock_guard lock(mutex_);
        if (observer_)
            return *observer_;
        // The presenter is held strongly and asked after unlocking, so the climb holds one
        // controller's lock at a time.
        presenter = presenting_.lock();
    }
    return presenter ? presenter->observer() : PresentationObserver{};
}

void UIViewController::presentViewController(std::shared_ptr<UIViewController> controller, bool,
                                             PresentationCompletion completion)
{
    if (!controller)
        return;
    auto self = std::static_pointer_cast<UIViewController>(shared_from_this());
    {
        // Both ends of the link change together. scoped_lock takes the two mutexes without
        // deadlock even if another thread locks the same pair in the opposite order.
        std::scoped_lock lock(mutex_, controller->mutex_);
        // A controller presents at most one other and has at most one living presenter; if either
        // place is taken, nothing changes and the completion is not run.
        if (presented_ || !controller->presenting_.expired())
            return;
        presented_ = controller;
        controller->presenting_ = self;
    }
    if (auto window = observer(); window.didPresent)
        window.didPresent(self, controller);
    if (completion)
        completion();
}

void UIViewController::dismissViewControllerAnimated(bool animated, PresentationCompletion completion)
{
    std::shared_ptr<UIViewController> presented;
    std::shared_ptr<UIViewController> presenter;
    {
        std::lock_guard lock(mutex_);
        // Taking the pointer under the lock means that of two simultaneous dismissals only one
        // gets the controller and reports it.
        presented = std::move(presented_);
        presented_.reset();
        if (!presented)
            presenter = presenting_.lock();
    }
    if (!presented) {
        // If A presents B and B presents nothing, dismissing B lands here and calls A, which then
        // clears the link and reports A as presenter and B as presented.
        if (presenter)
            presenter->dismissViewControllerAnimated(animated, std::move(completion));
        else if (completion)
            completion();
        return;
    }
    {
        std::lock_guard lock(presented->mutex_);
        presented->presenting_.reset();
    }
    if (auto window = observer(); window.didDismiss)
        window.didDismiss(std::static_pointer_cast<UIViewController>(shared_from_this()), presented);
    if (completion)
        completion();
}

std::shared_ptr<UIViewController> UIViewController::presentedViewController() const
{
    std::lock_guard lock(mutex_);
    return presented_;
}

std::shared_ptr<UIViewController> UIViewController::presentingViewController() const
{
    std::lock_guard lock(mutex_);
    return presenting_.lock();
}

} // namespace platform
