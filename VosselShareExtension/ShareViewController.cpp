/*
 * Collects the shared images of one extension request and ends that request by hand-off or failure
 * report. viewDidLoad counts the image attachments and starts their loads; each completion stages
 * its file outside the lock, then records it and lowers the count under runMutex_. The completion
 * that brings the count to zero stores the list and hands off. runEnded_ lets only the first
 * ending through, and the position kept with each record makes the stored order independent of
 * which load finishes first.
 */
#include "VosselShareExtension/ShareViewController.h"

#include "Platform/ExtensionKit/ExtensionClassRegistry.h"
#include "Platform/ExtensionKit/NSExtensionContext.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/UIKit/UIAlertController.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifndef VOSSEL_DEFAULT_HOST_BUNDLE_ID
#error "VOSSEL_DEFAULT_HOST_BUNDLE_ID must be defined by the build"
#endif

namespace VosselShareExtension {

using platform::Error;
using platform::NSExtensionItem;
using platform::URL;

namespace {

constexpr std::size_t kExtensionSuffixLength = std::string_view(".VosselShareExtension").size();

} // namespace

// The default identifier holds only until initWithCoder replaces it with the one derived from the
// main bundle.
ShareViewController::ShareViewController() : hostAppBundleIdentifier_(VOSSEL_DEFAULT_HOST_BUNDLE_ID) {}

std::string_view ShareViewController::defaultHostAppBundleIdentifier() { return VOSSEL_DEFAULT_HOST_BUNDLE_ID; }

std::string ShareViewController::hostAppBundleIdentifierFor(const std::optional<std::string>& bundleIdentifier)
{
    if (!bundleIdentifier)
        return std::string(defaultHostAppBundleIdentifier());
    // Guards the unsigned subtraction below, which would wrap for a shorter identifier. One of
    // exactly 21 characters gives an empty text too.
    if (bundleIdentifier->size() <= kExtensionSuffixLength)
        return {};
    // For "com.example.app.VosselShareExtension", 36 characters, this keeps the first 36 - 21 =
    // 15: "com.example.app".
    return bundleIdentifier->substr(0, bundleIdentifier->size() - kExtensionSuffixLength);
}

std::shared_ptr<ShareViewController> ShareViewController::initWithCoder(const platform::NSCoder& coder)
{
    // Uses new because the constructor is private and std::make_shared could not reach it.
    std::shared_ptr<ShareViewController> controller(new ShareViewController);
    if (!controller->UIViewController::initWithCoder(coder))
        return nullptr;
    controller->hostAppBundleIdentifier_ =
        hostAppBundleIdentifierFor(platform::NSBundle::mainBundle().bundleIdentifier());
    return controller;
}

std::shared_ptr<ShareViewController> ShareViewController::initWithNibName(const std::optional<std::string>&,
                                                                          const platform::NSBundle*)
{
    // abort does not flush standard output, so buffered diagnostics would be lost without this.
    std::fflush(stdout);
    fmt::print(stderr, "Fatal error: initWithNibName:bundle: has not been implemented for class {}\n", className);
    std::abort();
}

void ShareViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    auto context = extensionContext();
    if (!context || context->inputItems().empty())
        return;
    // The pointer form of any_cast gives null for an item of another type instead of throwing.
    const auto* first = std::any_cast<std::shared_ptr<NSExtensionItem>>(&context->inputItems().front());
    if (first == nullptr || !*first)
        return;
    auto attachments = (*first)->attachments();
    if (!attachments)
        return;

    // Keeps original indexes, not a running count: for image, text, image the positions are 0 and
    // 2 and two loads are pending.
    std::vector<std::size_t> positions;
    for (std::size_t position = 0; position < attachments->size(); ++position) {
        const auto& provider = (*attachments)[position];
        if (provider && provider->hasItemConformingToTypeIdentifier(imageContentType))
            positions.push_back(position);
    }
    // Known before the first load starts, since a completion may arrive before the last one starts.
    {
        std::lock_guard lock(runMutex_);
        pendingLoads_ = positions.size();
    }

    // A strong capture would keep the controller alive for as long as a load holds its completion.
    std::weak_ptr<ShareViewController> weakSelf = std::static_pointer_cast<ShareViewController>(shared_from_this());
    for (std::size_t position : positions) {
        (*attachments)[position]->loadItemForTypeIdentifier(
            imageContentType, std::nullopt,
            [weakSelf, position, inputItem = *first](std::any item, std::optional<Error> error) {
                handleLoadedImage(weakSelf, item, error, position, inputItem);
            });
    }
}

void ShareViewController::handOffToHost(RedirectType kind)
{
    auto address = URL::withString(handOffAddress(shareProtocol, sharedKey, kind));
    // An address that does not parse becomes an empty any, which is still offered to the
    // responders.
    std::any object = address ? std::any(*address) : std::any();
    auto openURL = platform::NSSelectorFromString("openURL:");
    // Starts at the controller itself and does not stop at the first responder that answers. On
    // the hand-off path the caller holds runMutex_, so nothing called here may lock it again on
    // the same thread.
    for (std::shared_ptr<platform::UIResponder> responder = shared_from_this(); responder;
         responder = responder->nextResponder()) {
        if (responder->respondsToSelector(openURL))
            responder->performSelector(openURL, object);
    }
    if (auto context = extensionContext())
        context->completeRequestReturningItems({}, {});
}

void ShareViewController::reportLoadFailure(const std::weak_ptr<ShareViewController>& controller)
{
    fmt::print("[ERROR] Error loading data!\n");
    auto alert = platform::UIAlertController::alertControllerWithTitle("Error", "Error loading data",
                                                                       platform::UIAlertControllerStyle::alert);
    // The handler holds the controller weakly, so the alert does not keep it alive.
    alert->addAction(platform::UIAlertAction::actionWithTitle(
        "Error", platform::UIAlertActionStyle::cancel, [controller](const std::shared_ptr<platform::UIAlertAction>&) {
            if (auto self = controller.lock())
                self->dismissViewControllerAnimated(true, {});
        }));
    auto self = controller.lock();
    if (!self)
        return;
    self->presentViewController(alert, true, {});
    if (auto context = self->extensionContext())
        context->completeRequestReturningItems({}, {});
}

bool ShareViewController::hasRunEnded() const
{
    std::lock_guard lock(runMutex_);
    return runEnded_;
}

void ShareViewController::failRun(const std::weak_ptr<ShareViewController>& controller)
{
    auto self = controller.lock();
    if (!self) {
        reportLoadFailure(controller);
        return;
    }
    // Declared after self, so the lock is released before what may be the last reference to the
    // controller, and with it the mutex, goes away.
    std::lock_guard lock(self->runMutex_);
    if (self->runEnded_)
        return;
    // Set before reporting, so completions waiting for the lock find the run ended and do not
    // report again.
    self->runEnded_ = true;
    reportLoadFailure(controller);
}

void ShareViewController::handleLoadedImage(const std::weak_ptr<ShareViewController>& controller, const std::any& item,
                                            const std::optional<Error>& error, std::size_t position,
                                            const std::shared_ptr<NSExtensionItem>&)
{
    // An error wins over any item delivered with it. Without an error the item must hold exactly a
    // URL; an empty any or another type fails the run.
    const URL* url = error ? nullptr : std::any_cast<URL>(&item);
    if (url == nullptr) {
        failRun(controller);
        return;
    }
    auto self = controller.lock();
    if (!self) {
        reportLoadFailure(controller);
        return;
    }
    // An early check that spares a needless copy; it does not replace the one made under the lock
    // after copying.
    if (self->hasRunEnded())
        return;

    std::string extension = stagedFileExtension(*url, SharedMediaType::image);
    // A fresh name per copy keeps two attachments with the same file name apart; only the
    // extension is taken over.
    std::string name = platform::UUID().uuidString();
    auto container = platform::NSFileManager::defaultManager().containerURLForSecurityApplicationGroupIdentifier(
        self->groupIdentifier());
    if (!container) {
        failRun(controller);
        return;
    }
    URL destination = container->appendingPathComponent(name + "." + extension);
    bool staged = stageFile(*url, destination);

    std::lock_guard lock(self->runMutex_);
    // Another completion may have ended the run while this one was copying without the lock.
    if (self->runEnded_)
        return;
    // A failed copy adds no record but still counts as a finished load, so the remaining images
    // are handed off.
    if (staged) {
        // Inserts by position: if load 2 finishes before load 0, the list holds 2, then 0 is
        // placed in front of it.
        auto at = std::ranges::upper_bound(self->sharedMedia_, position, {}, [](const auto& entry) { return entry.first; });
        self->sharedMedia_.insert(at, {position, SharedMediaFile{destination.absoluteString(), std::nullopt,
                                                                 std::nullopt, SharedMediaType::image}});
    }
    if (self->pendingLoads_ > 0)
        --self->pendingLoads_;
    if (self->pendingLoads_ > 0)
        return;
    self->runEnded_ = true;
    self->storeAndHandOff();
}

void ShareViewController::storeAndHandOff()
{
    // Reads sharedMedia_ directly, since sharedMedia() would lock the mutex the caller already
    // holds. Positions served only for ordering and are dropped here.
    std::vector<SharedMediaFile> records;
    for (const auto& [position, record] : sharedMedia_)
        records.push_back(record);
    // A suite that cannot be opened or a list that cannot be encoded skips the write, yet the
    // hand-off still follows. If every copy failed, an empty list is stored.
    if (auto suite = platform::NSUserDefaults::initWithSuiteName(groupIdentifier())) {
        if (auto bytes = platform::JSONEncoder().encode(records))
            (void)suite->setObject(platform::PropertyListValue(*bytes), sharedKey);
        suite->synchronize();
    }
    handOffToHost(RedirectType::media);
}

std::vector<ShareViewController::SharedMediaFile> ShareViewController::sharedMedia() const
{
    std::lock_guard lock(runMutex_);
    std::vector<SharedMediaFile> records;
    for (const auto& [position, record] : sharedMedia_)
        records.push_back(record);
    return records;
}

std::string ShareViewController::stagedFileExtension(const URL& of, SharedMediaType kind)
{
    std::string name = of.lastPathComponent();
    // "a.b.jpg" gives "jpg" and "photo." gives an empty text; the default applies only when the
    // name has no dot at all.
    if (auto dot = name.rfind('.'); dot != std::string::npos)
        return name.substr(dot + 1);
    switch (kind) {
    case SharedMediaType::video: return "MP4";
    case SharedMediaType::file: return "TXT";
    case SharedMediaType::image: break;
    }
    return "PNG";
}

bool ShareViewController::stageFile(const URL& from, const URL& to)
{
    auto& manager = platform::NSFileManager::defaultManager();
    std::optional<Error> failure;
    // Copying does not overwrite an existing file, so an old one has to go first. If its removal
    // fails, the copy is not tried and that error is reported.
    if (manager.fileExistsAtPath(to.path())) {
        if (auto removed = manager.removeItemAtURL(to); !removed)
            failure = removed.error();
    }
    if (!failure) {
        auto copied = manager.copyItemAtURL(from, to);
        if (copied)
            return true;
        failure = copied.error();
    }
    fmt::print("Cannot copy item at {} to {}: {}\n", from.description(), to.description(), failure->description);
    return false;
}

} // namespace VosselShareExtension

// A null from initWithCoder is passed on to whoever asked for the instance.
VOSSEL_REGISTER_EXTENSION_CLASS(platform::UIViewController, std::string(VosselShareExtension::ShareViewController::className),
                                [](const platform::NSCoder& coder) -> std::shared_ptr<platform::UIViewController> {
                                    return VosselShareExtension::ShareViewController::initWithCoder(coder);
                                },
                                const platform::NSCoder&)
