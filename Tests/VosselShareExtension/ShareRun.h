// ShareRun: one share request played in-process against a ShareViewController, in a fresh
// device root, with a host that records what the extension does (responder calls, alerts,
// request completions). Loads can be held back by gates to order their completions.
#pragma once

#include "VosselShareExtension/ShareViewController.h"
#include "Platform/ExtensionKit/NSExtensionContext.h"
#include "Platform/ExtensionKit/NSExtensionItem.h"
#include "Platform/ExtensionKit/NSItemProvider.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace share_testing {

inline constexpr std::string_view kExtensionBundleID = "com.example.vossel.VosselShareExtension";
inline constexpr std::string_view kGroup = "group.com.example.vossel";

// Holds a load until the test opens it.
class Gate {
public:
    void open() { promise_.set_value(); }
    void wait() const { future_.wait(); }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
};

class ShareRun {
public:
    // `entitlementGroups`: the extension's application groups; none uses the group its bundle
    // identifier implies.
    explicit ShareRun(std::optional<std::string> bundleIdentifier = std::string(kExtensionBundleID),
                      std::optional<std::vector<std::string>> entitlementGroups = std::nullopt);
    ~ShareRun();

    const std::filesystem::path& root() const { return root_.path(); }

    // A file outside the group container, as another app would share it.
    std::filesystem::path sharedFile(const std::string& name, std::string_view contents = "image bytes") const;
    // An attachment of type `type` that delivers the file URL of `path` once `gate` (if any) opens.
    std::shared_ptr<platform::NSItemProvider> add(const std::filesystem::path& path, std::string type = "public.png",
                                                  std::shared_ptr<Gate> gate = nullptr);
    // An attachment whose load delivers `result` once `gate` (if any) opens.
    std::shared_ptr<platform::NSItemProvider> addLoading(platform::Result<std::any> result,
                                                         std::string type = "public.jpeg",
                                                         std::shared_ptr<Gate> gate = nullptr);
    // Sets the input item's attachment list, replacing what `add` collected (none: absent).
    void setAttachments(std::optional<platform::NSExtensionItem::Attachments> attachments);

    // Creates the controller from the stored interface and loads its view.
    void start();
    // Waits until every started load's completion has returned.
    void finish() const { platform::NSItemProvider::waitForStartedLoads(); }
    // Waits (bounded) until `condition` holds; false when it never did.
    static bool eventually(const std::function<bool()>& condition);

    std::shared_ptr<VosselShareExtension::ShareViewController>& controller() { return controller_; }
    const std::shared_ptr<platform::NSExtensionContext>& context() const { return context_; }

    int completions() const;
    std::vector<std::string> opened() const;
    std::vector<std::string> alerts() const;
    // The JSON text under "MediaData" in the group's suite; none when nothing is stored.
    std::optional<std::string> store() const;
    // The names of the copies in the group container.
    std::vector<std::string> copies() const;
    std::filesystem::path container() const;

private:
    testing_support::TemporaryDeviceRoot root_;
    std::shared_ptr<platform::NSExtensionItem> item_ = platform::NSExtensionItem::init();
    platform::NSExtensionItem::Attachments attachments_;
    std::shared_ptr<platform::NSExtensionContext> context_;
    std::shared_ptr<platform::UIResponder> application_ = std::make_shared<platform::UIResponder>();
    std::shared_ptr<VosselShareExtension::ShareViewController> controller_;

    mutable std::mutex mutex_;
    int completions_ = 0;
    std::vector<std::string> opened_;
    std::vector<std::string> alerts_;
};

} // namespace share_testing
