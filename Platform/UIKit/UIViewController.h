// UIViewController: a controller in the responder chain that can present another controller
// (an alert) and knows the extension context it serves.
//
// A subclass is made by a static factory that runs the base initialisation and gives null when
// it fails:
//
//   auto controller = std::shared_ptr<MyController>(new MyController);
//   if (!controller->initWithCoder(coder)) return nullptr;
//
// Presentation: there is no screen; the window that shows a controller is its
// `PresentationObserver`, told of each presentation and dismissal. Presenting and dismissing
// finish within the call (no animation runs), then call the completion, if any, on the calling
// thread. Any thread may present and dismiss; the controller serialises them.
#pragma once

#include "Platform/UIKit/NSCoder.h"
#include "Platform/UIKit/UIResponder.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class NSBundle;
class NSExtensionContext;

class UIViewController : public UIResponder {
public:
    using PresentationCompletion = std::function<void()>;
    // The window's side of presentation: `presenter` shows or stops showing `presented`.
    struct PresentationObserver {
        std::function<void(const std::shared_ptr<UIViewController>& presenter,
                           const std::shared_ptr<UIViewController>& presented)> didPresent;
        std::function<void(const std::shared_ptr<UIViewController>& presenter,
                           const std::shared_ptr<UIViewController>& presented)> didDismiss;
    };

    ~UIViewController() override = default;

    // Called once the controller's view is loaded. The base does nothing.
    virtual void viewDidLoad() {}

    // The request this controller serves, set by the host before `viewDidLoad`; null for a
    // controller that is not an extension's principal controller.
    std::shared_ptr<NSExtensionContext> extensionContext() const;
    void setExtensionContext(std::shared_ptr<NSExtensionContext> context);

    // Presents `controller` over this one and tells the observer. A controller that already
    // presents another one ignores the call (and its completion), as the platform does.
    void presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                               PresentationCompletion completion);
    // Dismisses the controller this one presents; when it presents none, asks its own presenter
    // to dismiss it. Without either there is nothing to dismiss and the completion still runs.
    void dismissViewControllerAnimated(bool animated, PresentationCompletion completion);

    std::shared_ptr<UIViewController> presentedViewController() const;
    std::shared_ptr<UIViewController> presentingViewController() const;

    // Set by the host for its root controller; presented controllers report through their root.
    void setPresentationObserver(PresentationObserver observer);

protected:
    UIViewController() = default;

    // The base initialisations; false when they give none.
    bool initWithCoder(const NSCoder& coder);
    bool initWithNibName(const std::optional<std::string>& nibName, const NSBundle* bundle);

private:
    PresentationObserver observer() const;

    mutable std::mutex mutex_;
    std::shared_ptr<NSExtensionContext> extensionContext_;
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
    std::optional<PresentationObserver> observer_;
};

} // namespace platform
