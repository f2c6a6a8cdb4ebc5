/*
 * Plays one share request in-process. The constructor installs a main bundle, add() and
 * addLoading() queue attachments on one input item, and start() wires up the context, responder
 * and observer before loading the controller's view. Their callbacks write a counter and two lists
 * under mutex_, and the accessors copy those out under the same lock, so a test can read them
 * while loads still run on other threads.
 */
#include "Tests/VosselShareExtension/ShareRun.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/UIKit/UIAlertController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace share_testing {

using namespace platform;

ShareRun::ShareRun(std::optional<std::string> bundleIdentifier, std::optional<std::vector<std::string>> entitlementGroups)
{
    std::string info = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)";
    if (bundleIdentifier)
        info += "<key>CFBundleIdentifier</key><string>" + *bundleIdentifier + "</string>";
    info += "</dict></plist>";
    std::string entitlements;
    // A list that is present but empty still writes the application-groups key with an empty
    // array, which is not the same as passing none.
    if (entitlementGroups) {
        entitlements = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                       "<key>com.apple.security.application-groups</key><array>";
        for (const auto& group : *entitlementGroups)
            entitlements += "<string>" + group + "</string>";
        entitlements += "</array></dict></plist>";
    }
    auto bundle = NSBundle::fromPropertyLists(info, entitlements);
    EXPECT_TRUE(bundle);
    NSBundle::setMainBundle(*bundle);
}

// Callbacks capture this, so started loads are waited for before the members they touch go away. A
// gate that is still closed would block here for good.
ShareRun::~ShareRun() { finish(); }

std::filesystem::path ShareRun::sharedFile(const std::string& name, std::string_view contents) const
{
    return root_.writeFile(std::filesystem::path("Elsewhere") / name, contents);
}

std::shared_ptr<NSItemProvider> ShareRun::add(const std::filesystem::path& path, std::string type, std::shared_ptr<Gate> gate)
{
    return addLoading(std::any(URL::fileURLWithPath(path.string())), std::move(type), std::move(gate));
}

std::shared_ptr<NSItemProvider> ShareRun::addLoading(Result<std::any> result, std::string type, std::shared_ptr<Gate> gate)
{
    auto provider = NSItemProvider::init();
    // The wait happens inside the load handler, so a closed gate holds back that load while
    // start() can still return. The captured copies keep the gate and the result alive.
    provider->registerItemForTypeIdentifier(std::move(type), [result, gate] {
        if (gate)
            gate->wait();
        return result;
    });
    attachments_.push_back(provider);
    // The item gets the full collected list again after each addition, so a list given to
    // setAttachments() is replaced by the next add.
    item_->setAttachments(attachments_);
    return provider;
}

void ShareRun::setAttachments(std::optional<NSExtensionItem::Attachments> attachments)
{
    item_->setAttachments(std::move(attachments));
}

void ShareRun::start()
{
    context_ = NSExtensionContext::initWithInputItems({std::any(item_)}, [this](const std::vector<std::any>&) {
        std::lock_guard lock(mutex_);
        ++completions_;
    });
    application_->addSelectorImplementation(NSSelectorFromString("openURL:"), [this](const std::any& object) {
        // The pointer form of any_cast gives null for another type, which is recorded as "(none)"
        // instead of throwing.
        const URL* url = std::any_cast<URL>(&object);
        std::lock_guard lock(mutex_);
        opened_.push_back(url ? url->absoluteString() : "(none)");
    });
    controller_ = VosselShareExtension::ShareViewController::initWithCoder(NSCoder::forStoredInterface());
    ASSERT_NE(controller_, nullptr);
    // Responder, context and observer are set before viewDidLoad(), because a load without a gate
    // may complete before start() returns.
    controller_->setNextResponder(application_);
    controller_->setExtensionContext(context_);
    controller_->setPresentationObserver({
        .didPresent =
            [this](const auto&, const std::shared_ptr<UIViewController>& presented) {
                auto alert = std::dynamic_pointer_cast<UIAlertController>(presented);
                std::lock_guard lock(mutex_);
                alerts_.push_back(alert ? alert->title().value_or("") : "(not an alert)");
            },
        .didDismiss = {},
    });
    controller_->viewDidLoad();
}

bool ShareRun::eventually(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int ShareRun::completions() const
{
    std::lock_guard lock(mutex_);
    return completions_;
}

std::vector<std::string> ShareRun::opened() const
{
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> ShareRun::alerts() const
{
    std::lock_guard lock(mutex_);
    return alerts_;
}

std::optional<std::string> ShareRun::store() const
{
    auto suite = NSUserDefaults::initWithSuiteName(kGroup);
    if (!suite)
        return std::nullopt;
    auto data = suite->dataForKey("MediaData");
    if (!data)
        return std::nullopt;
    return std::string(data->stringView());
}

std::filesystem::path ShareRun::container() const
{
    return root_.path() / "Containers" / "Shared" / "AppGroup" / kGroup;
}

std::vector<std::string> ShareRun::copies() const
{
    std::vector<std::string> names;
    // With an error code, a container that does not exist yields an empty listing rather than an
    // exception. Directory order is unspecified, hence the sort below.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(container(), ignored))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

} // namespace share_testing
