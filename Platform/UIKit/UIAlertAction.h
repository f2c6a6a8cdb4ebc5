// UIAlertAction: one button of an alert, with its style and the handler a tap runs.
//
//   auto ok = UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::cancel,
//                                            [](const auto& action) { /* tapped */ });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class UIAlertActionStyle : int { default_ = 0, cancel = 1, destructive = 2 };

class UIAlertAction : public std::enable_shared_from_this<UIAlertAction> {
public:
    using Handler = std::function<void(const std::shared_ptr<UIAlertAction>& action)>;

    // `handler` may be empty: the tap then does nothing beyond what the alert itself does.
    static std::shared_ptr<UIAlertAction> actionWithTitle(std::optional<std::string> title, UIAlertActionStyle style,
                                                          Handler handler);

    const std::optional<std::string>& title() const { return title_; }
    UIAlertActionStyle style() const { return style_; }

    // What the user's tap does: runs the handler on the calling thread. Whoever plays the user
    // (the host, a test) calls it.
    void tap();

private:
    UIAlertAction(std::optional<std::string> title, UIAlertActionStyle style, Handler handler);

    std::optional<std::string> title_;
    UIAlertActionStyle style_;
    Handler handler_;
};

} // namespace platform
