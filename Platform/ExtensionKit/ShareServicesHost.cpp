/*
 * Runs one share request from the command line to an exit status. Each named file becomes an item
 * provider, the providers go into one input item, and that item goes into the extension context
 * handed to the principal view controller. The context, responder and presentation observer are
 * attached before viewDidLoad, so that whatever it triggers is recorded. Their callbacks write to
 * one RequestRecord under its mutex. Once the started loads have finished, the record is read to
 * choose the outcome, the printed line and the optional report.
 */
#include "Platform/ExtensionKit/ShareServicesHost.h"

#include "Platform/ExtensionKit/ExtensionClassRegistry.h"
#include "Platform/ExtensionKit/ExtensionHostCommandLine.h"
#include "Platform/ExtensionKit/NSExtensionContext.h"
#include "Platform/ExtensionKit/NSExtensionItem.h"
#include "Platform/ExtensionKit/NSItemProvider.h"
#include "Platform/ExtensionKit/UTType.h"
#include "Platform/UIKit/UIAlertController.h"
#include "Platform/UIKit/UIViewController.h"

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace platform {
namespace {

// What the host saw of the request; observers on load threads fill it.
struct RequestRecord {
    // Guards every field below; each callback takes it before touching them, and so does the final
    // summary.
    std::mutex mutex;
    // Counts every completion, but only the first decides the outcome; a higher count is just
    // reported on standard error.
    std::size_t completions = 0;
    // Settled at the first completion: an alert presented later does not turn a hand-off into a
    // failure.
    bool alertShownBeforeEnd = false;
    // Holds addresses in the order they were opened, with null for an argument that was not a URL.
    // Starting as arrays makes an empty list print as [] in the report, not null.
    nlohmann::json opened = nlohmann::json::array();
    nlohmann::json alerts = nlohmann::json::array();
};

// The platform's texts for a file that cannot be opened.
Error readError(int errnum, const std::filesystem::path& path)
{
    // Only the last path component enters the message, so /tmp/a/b.jpg is reported as b.jpg.
    std::string name = path.filename().string();
    switch (errnum) {
    case ENOENT:
    case ENOTDIR:
        return {std::string(NSCocoaErrorDomain), 260,
                "The file \u201c" + name + "\u201d couldn\u2019t be opened because there is no such file."};
    case EACCES:
    case EPERM:
        return {std::string(NSCocoaErrorDomain), 257,
                "The file \u201c" + name + "\u201d couldn\u2019t be opened because you don\u2019t have permission to view it."};
    default:
        return {std::string(NSCocoaErrorDomain), 256, "The file \u201c" + name + "\u201d couldn\u2019t be opened."};
    }
}

// Opens `path` as the load would; gives 0 or the errno of the failure.
int openForReading(const std::filesystem::path& path)
{
    // The descriptor is needed only for the check; the load hands out a URL, not an open file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat info {};
    // The result, errno included, is stored before close, which may overwrite errno. Anything but
    // a regular file counts as EISDIR, which readError answers with its default text.
    int result = ::fstat(fd, &info) != 0 ? errno : (S_ISREG(info.st_mode) ? 0 : EISDIR);
    ::close(fd);
    return result;
}

std::shared_ptr<NSItemProvider> fileAttachment(const std::string& argument)
{
    // An absolute path keeps its meaning if the working directory changes before the load; in
    // /tmp, ./a/../b.jpg becomes /tmp/b.jpg.
    std::filesystem::path path = std::filesystem::absolute(argument).lexically_normal();
    URL url = URL::fileURLWithPath(path.string());
    std::string type;
    if (openForReading(path) == 0) {
        if (auto fromContent = UTTypeIdentifierOfFileContents(path.string()))
            type = *fromContent;
    }
    // Without readable content the name is all there is; a nameless kind is offered as an image,
    // so that its load runs and fails the way it does on the device.
    if (type.empty())
        type = UTTypeIdentifierForFilenameExtension(url.pathExtension()).value_or(std::string(kUTTypeImage));

    auto provider = NSItemProvider::init();
    // The file is opened again at load time, so one that vanished after registration still yields
    // a proper error. Path and URL are captured by value because the closure outlives this
    // function.
    provider->registerItemForTypeIdentifier(type, [path, url]() -> Result<std::any> {
        if (int errnum = openForReading(path))
            return fail(readError(errnum, path));
        return std::any(url);
    });
    return provider;
}

// Null keeps an absent text distinct from an empty one in the report.
nlohmann::json optionalText(const std::optional<std::string>& text)
{
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Absent texts print as nothing here, unlike in the report. A cancel-style action titled OK
// appears as [OK (cancel)].
void renderAlert(const UIAlertController& alert, std::string_view program)
{
    std::vector<std::string> actions;
    for (const auto& action : alert.actions())
        actions.push_back(fmt::format("[{}{}]", action->title().value_or(""),
                                      action->style() == UIAlertActionStyle::cancel ? " (cancel)" : ""));
    fmt::print(stderr, "{}: alert \"{}\": {} {}\n", program, alert.title().value_or(""),
               alert.message().value_or(""), fmt::join(actions, " "));
}

nlohmann::json alertJSON(const UIAlertController& alert)
{
    nlohmann::json actions = nlohmann::json::array();
    for (const auto& action : alert.actions())
        actions.push_back(optionalText(action->title()));
    return {{"title", optionalText(alert.title())}, {"message", optionalText(alert.message())}, {"actions", actions}};
}

} // namespace

int runShareServicesHost(int argc, char** argv, NSBundle bundle)
{
    std::string program = bundle.objectForInfoDictionaryKey("CFBundleExecutable").value_or("VosselShareExtension");
    CLI::App app{"Runs the share extension on FILEs, shared as the attachments of one input item.", program};
    ExtensionHostOptions common;
    std::optional<std::string> reportPath;
    std::vector<std::string> files;
    addExtensionHostOptions(app, common, bundle);
    app.add_option("--report", reportPath, "Write the request's report as one JSON object to FILE")->type_name("FILE");
    app.add_option("FILE", files, "Files to share")->required();
    // A status here ends the run; the option variables are filled by this call and must not be
    // read earlier.
    if (auto status = parseExtensionHostCommandLine(app, argc, argv))
        return *status;
    // The bundle is moved away here, so the principal class below is read from the main bundle
    // instead.
    installExtensionHostOptions(common, std::move(bundle));

    auto principal = NSBundle::mainBundle().principalClass().value_or("");
    auto factory = ExtensionClassRegistry<UIViewController, const NSCoder&>::classNamed(principal);
    if (!factory) {
        fmt::print(stderr, "{}: no view controller class named \"{}\"\n", program, principal);
        return kExtensionHostCannotStart;
    }

    NSExtensionItem::Attachments attachments;
    for (const auto& file : files)
        attachments.push_back(fileAttachment(file));
    auto item = NSExtensionItem::init();
    item->setAttachments(std::move(attachments));

    // The callbacks hold this by reference. Declared ahead of the context, responder and
    // controller, it is destroyed after those locals.
    RequestRecord record;
    auto context = NSExtensionContext::initWithInputItems({std::any(item)}, [&record](const std::vector<std::any>&) {
        std::lock_guard lock(record.mutex);
        if (record.completions++ == 0)
            record.alertShownBeforeEnd = !record.alerts.empty();
    });

    auto application = std::make_shared<UIResponder>();
    application->addSelectorImplementation(NSSelectorFromString("openURL:"), [&record](const std::any& object) {
        // The pointer form of any_cast gives null for any other type instead of throwing; that
        // call is still recorded, as null.
        const URL* url = std::any_cast<URL>(&object);
        std::lock_guard lock(record.mutex);
        record.opened.push_back(url ? nlohmann::json(url->absoluteString()) : nlohmann::json(nullptr));
    });

    auto controller = factory(NSCoder::forStoredInterface());
    if (!controller) {
        fmt::print(stderr, "{}: creating \"{}\" from the stored interface gave none\n", program, principal);
        return kExtensionHostCannotStart;
    }
    controller->setNextResponder(application);
    controller->setExtensionContext(context);
    controller->setPresentationObserver({
        .didPresent =
            [&record, &program](const auto&, const std::shared_ptr<UIViewController>& presented) {
                auto alert = std::dynamic_pointer_cast<UIAlertController>(presented);
                if (!alert)
                    return;
                // Printing and recording under one lock keeps both in the same order.
                std::lock_guard lock(record.mutex);
                renderAlert(*alert, program);
                record.alerts.push_back(alertJSON(*alert));
            },
        .didDismiss = {},
    });

    auto start = std::chrono::steady_clock::now();
    controller->viewDidLoad();
    // Loads drive everything that can end the request, so once they have all returned the
    // outcome is final; waiting for them also keeps a copy from being cut off half-written.
    NSItemProvider::waitForStartedLoads();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    std::lock_guard lock(record.mutex);
    // This line and the next test the same conditions and must change together. No completion
    // means left-open even if an alert was shown; with a completion, an earlier alert means
    // failed, otherwise handed-off.
    std::string_view outcome = record.completions == 0 ? "left-open" : record.alertShownBeforeEnd ? "failed" : "handed-off";
    int status = record.completions == 0 ? kShareLeftOpen : record.alertShownBeforeEnd ? kShareFailed : kShareHandedOff;

    std::vector<std::string> opened;
    for (const auto& address : record.opened)
        opened.push_back(address.is_string() ? address.get<std::string>() : "(none)");
    fmt::print(stderr, "{}: {}; opened {}; {} ms\n", program, outcome,
               opened.empty() ? std::string("nothing") : fmt::format("{}", fmt::join(opened, ", ")), elapsed.count());
    if (record.completions > 1)
        fmt::print(stderr, "{}: the request was completed {} times\n", program, record.completions);

    if (reportPath) {
        nlohmann::json report{{"outcome", outcome},
                              {"opened", record.opened},
                              {"alerts", record.alerts},
                              {"elapsed_ms", elapsed.count()}};
        // An existing report is replaced. Closing before the check lets a failed flush show in the
        // stream state; a failure is printed but leaves the exit status unchanged.
        std::ofstream out(*reportPath, std::ios::binary | std::ios::trunc);
        out << report.dump() << '\n';
        out.close();
        if (!out)
            fmt::print(stderr, "{}: cannot write the report to {}\n", program, *reportPath);
    }
    std::fflush(stdout);
    return status;
}

} // namespace platform
