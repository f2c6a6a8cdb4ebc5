/*
 * Runs a notification service extension over a batch of payloads and reports what became of each.
 * Payloads are read completely first and either refused, delivered unchanged without running, or
 * marked to run. A separate thread then hands the marked ones to the extension in order, while the
 * calling thread drains the main queue until each is settled by its content handler or its
 * deadline. Both sides settle a notification under its own mutex, and whichever comes first
 * decides the outcome. Reports are written once all are settled and the handing thread has been
 * joined.
 */
#include "Platform/ExtensionKit/NotificationServiceHost.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/ExtensionKit/ExtensionClassRegistry.h"
#include "Platform/ExtensionKit/ExtensionHostCommandLine.h"
#include "Platform/Foundation/DeviceRoot.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/UserNotifications/UNNotificationServiceExtension.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <algorithm>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The platform's limit for a remote notification's payload.
constexpr std::size_t kMaximumPayloadBytes = 4096;

enum class Outcome { attached, unchanged, notRun, refused, timeLimit };

std::string_view outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::attached: return "attached";
    case Outcome::unchanged: return "unchanged";
    case Outcome::notRun: return "not-run";
    case Outcome::refused: return "refused";
    case Outcome::timeLimit: return "time-limit";
    }
    // Reached only by a value outside the enumerators.
    return "unchanged";
}

struct DeliveredAttachment {
    std::string identifier;
    std::string file; // the delivered copy's path; empty when it could not be delivered
    std::string type;
    nlohmann::json options;
};

// One payload on its way through the host. A request that runs is settled by its first timely
// content handler call, or by its time limit; the content handler may run on any thread.
struct Notification {
    std::string identifier;
    // Also set for a payload that does not run; only `runs` decides whether it is handed over.
    std::shared_ptr<const UNNotificationRequest> request; // none when refused
    Outcome outcome = Outcome::unchanged;
    std::string reason;

    // Guards the fields that the handing thread, the content handler and the run loop share.
    // `runs` is written before the threads start and not changed later, so it is read without the
    // lock.
    std::mutex mutex;
    bool runs = false;
    bool handedOver = false;
    // Goes from false to true once. Whoever sets it, the content handler or the time limit, also
    // fills in the end, the outcome and the delivered content.
    bool settled = false;
    // The start and the deadline mean something only once `handedOver` is set, and the end only
    // once `settled` is.
    Clock::time_point start;
    Clock::time_point deadline;
    Clock::time_point end;
    std::shared_ptr<const UNNotificationContent> delivered;
    std::vector<DeliveredAttachment> attachments;
};

struct Intake {
    std::string identifier;
    // At most one byte more than a payload may have, so a huge input is never held whole;
    // none when the file could not be read.
    std::optional<std::string> text;
    std::size_t size = 0; // the whole input's length
    std::string readError;
};

// Reads one line without its "\n", keeping at most `keep` of its bytes; gives the line's whole
// length, or none at the end of the input.
std::optional<std::size_t> readLine(std::istream& in, std::string& kept, std::size_t keep)
{
    kept.clear();
    std::size_t length = 0;
    std::streambuf* buffer = in.rdbuf();
    // Reads past the limit are still counted but not stored: with `keep` 4097, a line of 5000
    // bytes leaves 4097 in `kept` and gives 5000. An empty line gives 0, which differs from none,
    // and a last line without "\n" is still returned.
    for (int c = buffer->sbumpc();; c = buffer->sbumpc()) {
        if (c == std::char_traits<char>::eof())
            return length == 0 ? std::nullopt : std::optional<std::size_t>(length);
        if (c == '\n')
            return length;
        if (length++ < keep)
            kept += static_cast<char>(c);
    }
}

// Files come first, in argument order. "-" merely sets a flag, so standard input is read once,
// after the files, however often "-" is given.
std::vector<Intake> readPayloads(const std::vector<std::string>& arguments, std::istream& standardInput)
{
    std::vector<Intake> intakes;
    std::set<std::string> taken;
    // The identifier names the report entry and the attachment folder, so duplicates get a number:
    // a/push.json and b/push.apns become "push" and "push-2".
    auto uniqueIdentifier = [&](std::string identifier) {
        std::string candidate = identifier;
        for (int n = 2; !taken.insert(candidate).second; ++n)
            candidate = fmt::format("{}-{}", identifier, n);
        return candidate;
    };
    bool readStandardInput = arguments.empty();
    for (const auto& argument : arguments) {
        if (argument == "-") {
            readStandardInput = true;
            continue;
        }
        std::filesystem::path path(argument);
        Intake intake{uniqueIdentifier(path.stem().string()), std::nullopt, 0, {}};
        std::ifstream in(path, std::ios::binary);
        std::error_code error;
        // Opening a directory for reading can succeed on POSIX systems, so it is tested for
        // separately; errno may then be 0, and EISDIR supplies the text.
        if (!in || std::filesystem::is_directory(path, error)) {
            intake.readError = fmt::format("cannot read {}: {}", argument, std::strerror(errno ? errno : EISDIR));
        } else {
            std::string text(kMaximumPayloadBytes + 1, '\0');
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            // A file shorter than the buffer makes the read fail at its end, so gcount, not the
            // stream's state, tells how much arrived.
            text.resize(static_cast<std::size_t>(in.gcount()));
            auto size = std::filesystem::file_size(path, error);
            // When the file system gives no length, the bytes read stand in for it; 4097 of them
            // are already enough for a refusal.
            intake.size = error ? text.size() : static_cast<std::size_t>(size);
            intake.text = std::move(text);
        }
        intakes.push_back(std::move(intake));
    }
    if (readStandardInput) {
        std::string line;
        for (int number = 1;; ++number) {
            auto length = readLine(standardInput, line, kMaximumPayloadBytes + 1);
            if (!length)
                break;
            // Blank lines are skipped but still numbered, so "line-3" is the third line of the
            // input even when the second is blank.
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            intakes.push_back({uniqueIdentifier(fmt::format("line-{}", number)), line, *length, {}});
        }
    }
    return intakes;
}

// Fills in the request, or why there is none.
void admit(Notification& notification, const Intake& intake)
{
    auto refuse = [&](std::string reason) {
        notification.outcome = Outcome::refused;
        notification.reason = std::move(reason);
    };
    if (!intake.text)
        return refuse(intake.readError);
    // Both lengths are checked because the reported size can be smaller than what was read. A
    // payload of 4096 bytes passes, one of 4097 is refused.
    if (intake.size > kMaximumPayloadBytes || intake.text->size() > kMaximumPayloadBytes)
        return refuse(fmt::format("the payload is {} bytes, more than the {} a notification may carry",
                                  std::max(intake.size, intake.text->size()), kMaximumPayloadBytes));
    // With exceptions switched off, bad JSON comes back as a discarded value, which is tested
    // next.
    nlohmann::json json = nlohmann::json::parse(*intake.text, nullptr, false);
    if (json.is_discarded())
        return refuse("the payload is not JSON");
    if (!json.is_object())
        return refuse("the payload is not a JSON object");
    auto aps = json.find("aps");
    if (aps == json.end() || !aps->is_object())
        return refuse("the payload has no \"aps\" dictionary");

    DynamicValue payload = DynamicValue::fromJSON(json);
    auto content = UNNotificationContent::contentWithRemotePayload(*payload.dictionary());
    notification.request = UNNotificationRequest::requestWithIdentifier(notification.identifier, content);

    auto mutableContent = aps->find("mutable-content");
    // The number 1 runs the extension, and so does 1.0; true and "1" do not, since neither is a
    // JSON number.
    notification.runs = mutableContent != aps->end() && mutableContent->is_number() && *mutableContent == 1;
    if (!notification.runs) {
        notification.outcome = Outcome::notRun;
        notification.reason = "\"aps\" has no \"mutable-content\": 1, so the extension does not run";
        notification.delivered = content;
    }
}

// Gives the delivered copy's path, or an error text.
std::expected<std::filesystem::path, std::string> deliverAttachmentFile(const std::string& requestIdentifier,
                                                                        const URL& staged)
{
    std::filesystem::path directory = deviceRoot() / "Notifications" / "Attachments" / requestIdentifier;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return std::unexpected(fmt::format("cannot create {}: {}", directory.string(), error.message()));
    std::filesystem::path target = directory / std::filesystem::path(staged.path()).filename();
    // link fails when the target exists, so a copy left by an earlier run is removed first. A
    // target that is not there is no error.
    std::filesystem::remove(target, error);
    // A hard link delivers the file without copying its bytes. It fails, for instance, across file
    // systems, and the copy below takes over.
    if (::link(staged.path().c_str(), target.c_str()) == 0)
        return target;
    auto copied = NSFileManager::defaultManager().copyItemAtURL(staged, URL::fileURLWithPath(target.string()));
    if (!copied)
        return std::unexpected(fmt::format("cannot deliver {}: {}", staged.path(), copied.error().description));
    return target;
}

// The content handler of one request: the first call before the time limit delivers.
UNNotificationServiceExtension::ContentHandler contentHandlerFor(std::shared_ptr<Notification> notification)
{
    // The closure shares ownership of the notification, so a call that comes very late still finds
    // it alive.
    return [notification](std::shared_ptr<const UNNotificationContent> content) {
        // Held until the attachments are delivered, so the run loop cannot declare a time-out
        // halfway through; its check waits for this lock instead.
        std::lock_guard lock(notification->mutex);
        Clock::time_point now = Clock::now();
        if (notification->settled || now > notification->deadline)
            return;
        notification->settled = true;
        notification->end = now;
        // A null content means the original one is delivered.
        if (!content)
            content = notification->request->content();
        notification->delivered = content;
        for (const auto& attachment : content->attachments()) {
            DeliveredAttachment delivered{attachment->identifier(), {}, attachment->type(), nullptr};
            if (attachment->options())
                delivered.options = DynamicValue(*attachment->options()).toJSON().value_or(nullptr);
            // A failed delivery does not stop the others: the attachment stays in the report
            // without a file, and the reason keeps the last failure.
            auto file = deliverAttachmentFile(notification->identifier, attachment->URL());
            if (file)
                delivered.file = file->string();
            else
                notification->reason = file.error();
            notification->attachments.push_back(std::move(delivered));
        }
        // Judged by the attachments the content carries, not by whether their files could be
        // delivered.
        notification->outcome = content->attachments().empty() ? Outcome::unchanged : Outcome::attached;
    };
}

nlohmann::json contentJSON(const UNNotificationContent* content)
{
    // A refused payload has no delivered content and is reported as null.
    if (!content)
        return nullptr;
    return {{"title", content->title()},
            {"subtitle", content->subtitle()},
            {"body", content->body()},
            {"badge", content->badge() ? nlohmann::json(*content->badge()) : nlohmann::json(nullptr)},
            {"sound", content->sound() ? nlohmann::json(*content->sound()) : nlohmann::json(nullptr)}};
}

long long elapsedMilliseconds(const Notification& notification)
{
    // Without a hand-over neither time was set. After a time-out the end is the deadline, so the
    // result is the limit itself, 30000 for 30 s.
    if (!notification.handedOver)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(notification.end - notification.start).count();
}

// Call it with the notification's mutex held, as it reads the fields a content handler may write.
// Empty texts become null, so a reader of the report can tell "none" from a value.
nlohmann::json reportJSON(const Notification& notification)
{
    nlohmann::json attachments = nlohmann::json::array();
    for (const auto& attachment : notification.attachments)
        attachments.push_back({{"identifier", attachment.identifier},
                               {"file", attachment.file.empty() ? nlohmann::json(nullptr) : nlohmann::json(attachment.file)},
                               {"type", attachment.type},
                               {"options", attachment.options}});
    return {{"id", notification.identifier},
            {"outcome", outcomeName(notification.outcome)},
            {"reason", notification.reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(notification.reason)},
            {"elapsed_ms", elapsedMilliseconds(notification)},
            {"content", contentJSON(notification.delivered.get())},
            {"attachments", attachments}};
}

std::string reportLine(const std::string& program, const Notification& notification)
{
    std::string line = fmt::format("{}: {}: {}", program, notification.identifier, outcomeName(notification.outcome));
    if (notification.handedOver)
        line += fmt::format(" in {} ms", elapsedMilliseconds(notification));
    for (const auto& attachment : notification.attachments)
        line += fmt::format(", {} {}", attachment.type, attachment.file.empty() ? "(not delivered)" : attachment.file);
    if (!notification.reason.empty())
        line += ": " + notification.reason;
    return line;
}

} // namespace

int runNotificationServiceHost(int argc, char** argv, NSBundle bundle)
{
    std::string program =
        bundle.objectForInfoDictionaryKey("CFBundleExecutable").value_or("VosselNotificationExtension");
    CLI::App app{"Runs the notification service extension on push payloads, each one notification request.", program};
    ExtensionHostOptions common;
    addExtensionHostOptions(app, common, bundle);
    double timeLimitSeconds = 30.0;
    std::optional<std::string> reportPath;
    std::vector<std::string> payloadPaths;
    app.add_option("--time-limit", timeLimitSeconds, "Seconds each request may take before its original content is delivered")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    app.add_option("--report", reportPath, "Also write the report as JSON lines, one per request")->type_name("FILE");
    app.add_option("PAYLOAD", payloadPaths, ".apns or .json payload files; - or none reads one payload per line from standard input");
    if (auto status = parseExtensionHostCommandLine(app, argc, argv))
        return *status;

    // Opened before any payload is read, so a bad path ends the program as a usage error before
    // the extension has done any work.
    std::ofstream report;
    if (reportPath) {
        report.open(*reportPath, std::ios::trunc);
        if (!report) {
            fmt::print(stderr, "{}: cannot write the report to {}: {} (see --help)\n", program, *reportPath,
                       std::strerror(errno));
            return kExtensionHostUsageError;
        }
    }

    // Read before the bundle is moved away on the next line.
    std::optional<std::string> principal = bundle.principalClass();
    // Comes before the factory call, so that the extension's own initialisation already finds the
    // device root and the main bundle in place.
    installExtensionHostOptions(common, std::move(bundle));
    auto factory = ExtensionClassRegistry<UNNotificationServiceExtension>::classNamed(principal.value_or(""));
    std::shared_ptr<UNNotificationServiceExtension> extension = factory ? factory() : nullptr;
    if (!extension) {
        fmt::print(stderr, "{}: cannot create the principal class \"{}\"\n", program, principal.value_or(""));
        return kExtensionHostCannotStart;
    }

    std::vector<std::shared_ptr<Notification>> notifications;
    // Standard input is read to its end before the first request is handed over. The list is
    // complete before the second thread starts and does not change size while both threads walk
    // it.
    for (const Intake& intake : readPayloads(payloadPaths, std::cin)) {
        auto notification = std::make_shared<Notification>();
        notification->identifier = intake.identifier;
        admit(*notification, intake);
        notifications.push_back(std::move(notification));
    }

    auto timeLimit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeLimitSeconds));
    // Plays the platform's side: it hands requests over one after another, the next one only when
    // the extension's call has returned, not when the previous request is settled.
    std::thread platformThread([&] {
        for (const auto& notification : notifications) {
            if (!notification->runs)
                continue;
            {
                // The lock ends before the extension is called, because the extension may call the
                // content handler at once, and that takes the same non-recursive mutex. The
                // deadline must be set by then, since the handler compares against it.
                std::lock_guard lock(notification->mutex);
                notification->handedOver = true;
                notification->start = Clock::now();
                notification->deadline = notification->start + timeLimit;
            }
            extension->didReceiveNotificationRequest(notification->request, contentHandlerFor(notification));
        }
    });

    // The run loop: the main queue is drained until every request that runs is settled, by its
    // content handler or by its time limit. The check runs after every item on the main queue, so
    // it must not walk every request each time: requests are handed over in order under one time
    // limit, so their deadlines come in that order too, and a settled request stays settled. The
    // check therefore starts at the first unsettled request and stops at the first one still
    // within its time.
    bool anyTimedOut = false;
    std::size_t firstUnsettled = 0;
    auto everyRequestSettled = [&] {
        Clock::time_point now = Clock::now();
        for (; firstUnsettled < notifications.size(); ++firstUnsettled) {
            Notification& notification = *notifications[firstUnsettled];
            if (!notification.runs)
                continue;
            std::lock_guard lock(notification.mutex);
            if (notification.settled)
                continue;
            // A request not yet handed over has no deadline and keeps the loop waiting. A time
            // equal to the deadline still counts as in time, just as in the content handler.
            if (!notification.handedOver || now <= notification.deadline)
                return false;
            // From here on a late content handler call finds the request settled and returns
            // without touching the result.
            notification.settled = true;
            notification.end = notification.deadline;
            notification.outcome = Outcome::timeLimit;
            notification.reason = fmt::format("the extension did not answer within {} s; the original content was delivered",
                                              timeLimitSeconds);
            notification.delivered = notification.request->content();
            anyTimedOut = true;
        }
        return true;
    };
    // The 500 ms only bound one round. The wait as a whole ends when each handed-over request has
    // been answered or has passed its deadline.
    while (!runMainQueueUntil(everyRequestSettled, std::chrono::milliseconds(500))) {
    }
    // The thread uses the extension and the list by reference, so it must have ended before either
    // goes away. It may still be inside its last call to the extension.
    platformThread.join();

    bool anyRefused = false;
    for (const auto& notification : notifications) {
        std::lock_guard lock(notification->mutex);
        anyRefused = anyRefused || notification->outcome == Outcome::refused;
        fmt::print(stderr, "{}\n", reportLine(program, *notification));
        if (report)
            report << reportJSON(*notification).dump() << '\n';
    }
    // Closed by hand because _Exit below runs no destructors, and fflush writes out C streams but
    // not this one.
    report.close();
    // One refused payload decides the status of the whole run; a time-out does not change it.
    int status = anyRefused ? kNotificationRefused : kNotificationsDelivered;

    // Downloads that outlived their time limit may still be running on the session's thread;
    // the process ends without tearing down what they use, as the platform ends an extension.
    if (anyTimedOut) {
        // _Exit flushes nothing reliably by itself and skips static destructors and exit handlers,
        // so the C streams are written out first.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace platform
