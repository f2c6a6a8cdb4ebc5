/*
 * Makes alerts and their buttons through static factories and runs a button's handler when it is
 * tapped. Title, message and style are fixed at construction, so they are read without a lock; the
 * action list can still grow and is guarded by its own mutex. Tapping runs only the handler and
 * does not dismiss the alert.
 */
#include "Platform/UIKit/UIAlertController.h"

namespace platform {

std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle(std::optional<std::string> title,
                                                              UIAlertActionStyle style, Handler handler)
{
    // The constructor is private, which std::make_shared cannot reach, hence the plain new. Shared
    // ownership from birth is what lets tap use shared_from_this.
    return std::shared_ptr<UIAlertAction>(new UIAlertAction(std::move(title), style, std::move(handler)));
}

UIAlertAction::UIAlertAction(std::optional<std::string> title, UIAlertActionStyle style, Handler handler)
    : title_(std::move(title)), style_(style), handler_(std::move(handler))
{
}

void UIAlertAction::tap()
{
    // Calling an empty std::function throws, so a button without a handler is skipped here.
    if (handler_)
        handler_(shared_from_this());
}

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::optional<std::string> title,
                                                                               std::optional<std::string> message,
                                                                               UIAlertControllerStyle preferredStyle)
{
    return std::shared_ptr<UIAlertController>(
        new UIAlertController(std::move(title), std::move(message), preferredStyle));
}

UIAlertController::UIAlertController(std::optional<std::string> title, std::optional<std::string> message,
                                     UIAlertControllerStyle preferredStyle)
    : title_(std::move(title)), message_(std::move(message)), preferredStyle_(preferredStyle)
{
}

void UIAlertController::addAction(std::shared_ptr<UIAlertAction> action)
{
    // Null is dropped, so readers of the list need no null check.
    if (!action)
        return;
    std::lock_guard lock(actionsMutex_);
    actions_.push_back(std::move(action));
}

std::vector<std::shared_ptr<UIAlertAction>> UIAlertController::actions() const
{
    std::lock_guard lock(actionsMutex_);
    // Returns a copy made under the lock, so a caller can iterate while another thread adds
    // actions.
    return actions_;
}

} // namespace platform
