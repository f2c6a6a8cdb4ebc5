// UIAlertController: an alert with a title, a message and its actions, shown by presenting it
// from another controller. The host renders what it shows; nothing here draws.
//
//   auto alert = UIAlertController::alertControllerWithTitle("Error", "Error loading data",
//                                                            UIAlertControllerStyle::alert);
//   alert->addAction(UIAlertAction::actionWithTitle("Error", UIAlertActionStyle::cancel, {}));
//   controller->presentViewController(alert, true, {});
#pragma once

#include "Platform/UIKit/UIAlertAction.h"
#include "Platform/UIKit/UIViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class UIAlertControllerStyle : int { actionSheet = 0, alert = 1 };

class UIAlertController : public UIViewController {
public:
    static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                       std::optional<std::string> message,
                                                                       UIAlertControllerStyle preferredStyle);

    // Adds `action` after those added before; the actions are shown in that order.
    void addAction(std::shared_ptr<UIAlertAction> action);
    std::vector<std::shared_ptr<UIAlertAction>> actions() const;

    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& message() const { return message_; }
    UIAlertControllerStyle preferredStyle() const { return preferredStyle_; }

private:
    UIAlertController(std::optional<std::string> title, std::optional<std::string> message,
                      UIAlertControllerStyle preferredStyle);

    const std::optional<std::string> title_;
    const std::optional<std::string> message_;
    const UIAlertControllerStyle preferredStyle_;
    mutable std::mutex actionsMutex_;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
};

} // namespace platform
