/*
 * Exercises the UIKit layer without a screen: selector dispatch on responders, presenting and
 * dismissing view controllers, and alerts with their actions. Callbacks write into local variables
 * or into a recording window, and the tests compare those records with the expected order and
 * number of calls. Presentation state is checked from both sides, since presenter and presented
 * controller refer to each other.
 */
#include "Platform/UIKit/UIAlertController.h"
#include "Platform/UIKit/UIResponder.h"
#include "Platform/UIKit/UIViewController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

class PlainController : public UIViewController {
public:
    // The object is owned by a shared pointer before initWithCoder runs, so a failed
    // initialisation destroys it and the caller gets null.
    static std::shared_ptr<PlainController> make(const NSCoder& coder)
    {
        std::shared_ptr<PlainController> controller(new PlainController);
        return controller->initWithCoder(coder) ? controller : nullptr;
    }
};

// A window that writes down what it is told.
struct RecordingWindow {
    std::vector<std::string> events;
    // Both callbacks capture this, so the window must stay in place and outlive any controller
    // that can still call them. The test declares it before the controllers for that reason:
    // locals are destroyed in reverse order.
    UIViewController::PresentationObserver observer()
    {
        return {.didPresent = [this](const auto&, const auto& presented) { events.push_back("present " + name(presented)); },
                .didDismiss = [this](const auto&, const auto& presented) { events.push_back("dismiss " + name(presented)); }};
    }
    // Alerts are told apart by title, with "?" for one without a title; anything that is not an
    // alert becomes "controller".
    static std::string name(const std::shared_ptr<UIViewController>& controller)
    {
        auto alert = std::dynamic_pointer_cast<UIAlertController>(controller);
        return alert ? alert->title().value_or("?") : "controller";
    }
};

} // namespace

TEST(Responder, SelectorsAreAnsweredByNameAlongTheChain)
{
    auto first = std::make_shared<UIResponder>();
    auto last = std::make_shared<UIResponder>();
    first->setNextResponder(last);

    std::vector<std::string> received;
    // The argument arrives type-erased and may be empty. The any_cast needs exactly std::string,
    // so callers wrap their literals; a bare character pointer would make it throw.
    last->addSelectorImplementation(NSSelectorFromString("openURL:"), [&](const std::any& object) {
        received.push_back(object.has_value() ? std::any_cast<std::string>(object) : "(none)");
    });

    // The second name is assembled at run time, so equality has to rest on the text and not on the
    // address of a literal.
    EXPECT_EQ(NSSelectorFromString("openURL:"), NSSelectorFromString(std::string("open") + "URL:"));
    // The query covers the responder itself only: the next one in the chain implements the
    // selector, yet the answer is false.
    EXPECT_FALSE(first->respondsToSelector(NSSelectorFromString("openURL:")));
    EXPECT_TRUE(last->respondsToSelector(NSSelectorFromString("openURL:")));
    // The colon is part of the name, so "openURL" and "openURL:" are different selectors.
    EXPECT_FALSE(last->respondsToSelector(NSSelectorFromString("openURL")));
    EXPECT_EQ(first->nextResponder(), last);
    EXPECT_EQ(last->nextResponder(), nullptr);

    // A responder that does not answer ignores the message.
    first->performSelector(NSSelectorFromString("openURL:"), std::string("ignored"));
    last->performSelector(NSSelectorFromString("openURL:"), std::string("vossel://x"));
    last->performSelector(NSSelectorFromString("openURL:"), std::any());
    // "ignored" is absent, which shows that performSelector does not pass an unanswered message on
    // to the next responder.
    EXPECT_EQ(received, (std::vector<std::string>{"vossel://x", "(none)"}));
}

TEST(ViewController, BaseInitialisationFromCoder)
{
    EXPECT_NE(PlainController::make(NSCoder::forStoredInterface()), nullptr);
    // An undecodable coder makes initWithCoder report failure, which make turns into null.
    EXPECT_EQ(PlainController::make(NSCoder::undecodable()), nullptr);
}

TEST(ViewController, PresentsOneControllerAtATimeAndDismissesIt)
{
    RecordingWindow window;
    auto root = PlainController::make(NSCoder::forStoredInterface());
    root->setPresentationObserver(window.observer());
    auto first = UIAlertController::alertControllerWithTitle("First", std::nullopt, UIAlertControllerStyle::alert);
    auto second = UIAlertController::alertControllerWithTitle("Second", std::nullopt, UIAlertControllerStyle::alert);

    // Shared by the completions below, so each step shows whether its own one ran. The refused
    // second presentation must leave the count at 1.
    int completions = 0;
    root->presentViewController(first, true, [&] { ++completions; });
    root->presentViewController(second, true, [&] { ++completions; });   // already presenting: ignored
    EXPECT_EQ(root->presentedViewController(), first);
    EXPECT_EQ(first->presentingViewController(), root);
    EXPECT_EQ(completions, 1);

    // The presented controller asks its presenter to dismiss it.
    first->dismissViewControllerAnimated(true, [&] { ++completions; });
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(first->presentingViewController(), nullptr);
    // Nothing is presented any more: nothing to dismiss, the completion still runs.
    root->dismissViewControllerAnimated(false, [&] { ++completions; });
    // The earlier refusal leaves no trace on the second alert: it can be presented once the first
    // is gone. Empty completions are accepted here and in the dismissal.
    root->presentViewController(second, false, {});
    root->dismissViewControllerAnimated(false, {});
    // One for presenting the first alert, one for dismissing it and one for the dismissal that
    // found nothing to do. That last one adds no window event, so the list below has only four
    // entries.
    EXPECT_EQ(completions, 3);
    EXPECT_EQ(window.events, (std::vector<std::string>{"present First", "dismiss First", "present Second", "dismiss Second"}));
}

TEST(Alert, KeepsStylesActionsInOrderAndRunsTheHandlerOnTap)
{
    // Pins the numeric values, so reordering the enumerators fails here even though code using
    // their names would still compile.
    EXPECT_EQ(static_cast<int>(UIAlertControllerStyle::alert), 1);
    EXPECT_EQ(static_cast<int>(UIAlertActionStyle::cancel), 1);

    auto alert = UIAlertController::alertControllerWithTitle("Error", "Error loading data", UIAlertControllerStyle::alert);
    // Starts null, so the tap on the action without a handler can be seen to change nothing. The
    // handler later stores the action it is given, which must be the very object that was tapped.
    std::shared_ptr<UIAlertAction> tapped;
    auto cancel = UIAlertAction::actionWithTitle("Error", UIAlertActionStyle::cancel,
                                                 [&](const std::shared_ptr<UIAlertAction>& action) { tapped = action; });
    auto other = UIAlertAction::actionWithTitle("Retry", UIAlertActionStyle::default_, {});
    alert->addAction(cancel);
    alert->addAction(other);

    EXPECT_EQ(alert->title(), "Error");
    EXPECT_EQ(alert->message(), "Error loading data");
    EXPECT_EQ(alert->preferredStyle(), UIAlertControllerStyle::alert);
    // Fatal on a mismatch, because the next lines index into the list.
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0], cancel);
    EXPECT_EQ(alert->actions()[1]->title(), "Retry");

    other->tap();   // no handler: nothing happens
    EXPECT_EQ(tapped, nullptr);
    cancel->tap();
    EXPECT_EQ(tapped, cancel);
}
