/*
 * Turns a notification request into one content delivery. The receive operation tries velkoHandle
 * first and falls back to the request's own content when that gives false. velkoHandle makes its
 * checks in order, starts one download on the process-wide client and leaves the delivery to the
 * completion it passes along. The two paths share the content handler, so the returned bool
 * decides which of them may call it.
 */
#include "VelkoNotificationService/NotificationService.h"

#include "AssetsClient/SessionFactories.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Networking/NSURLSessionConfiguration.h"
#include "Platform/UserNotifications/UNMutableNotificationContent.h"
#include "VelkoNotificationService/Attachment.h"

#include <fmt/core.h>

#include <atomic>
#include <cstdio>

namespace VelkoNotificationService {
namespace {

using VelkoAssetsClientNotificationService::AssetsClient;
using VelkoAssetsClientNotificationService::FetchPolicy;
using VelkoAssetsClientNotificationService::Priority;

std::atomic<bool> clientIsMade{false};

// Diagnostics are single lines on standard output, written whole so lines of concurrent
// requests never interleave.
void writeDiagnostic(const platform::Error& error)
{
    // The text goes out as data for a fixed format, so braces in an error description are printed
    // literally.
    fmt::print(stdout, "{}\n", error.description);
    std::fflush(stdout);
}

} // namespace

const AssetsClient& sharedAssetsClient()
{
    // The initialiser of a function-local static runs once and makes concurrent first callers
    // wait. The flag is raised inside it, so later calls leave it untouched.
    static const AssetsClient client = [] {
        auto configuration = platform::NSURLSessionConfiguration::defaultSessionConfiguration();
        AssetsClient made = AssetsClient::live(VelkoAssetsClientNotificationService::uncached(configuration),
                                               platform::DispatchQueue::main());
        clientIsMade = true;
        return made;
    }();
    return client;
}

// Reads a separate flag, because asking through sharedAssetsClient would itself create the client.
bool sharedAssetsClientIsMade() { return clientIsMade; }

void NotificationService::didReceiveNotificationRequest(std::shared_ptr<const platform::UNNotificationRequest> request,
                                                        ContentHandler contentHandler)
{
    // Captures a copy of the handler, which leaves the original usable for the fallback below.
    auto deliver = [contentHandler](std::shared_ptr<const platform::UNNotificationContent> content) {
        contentHandler(std::move(content));
    };
    if (!velkoHandle(request, deliver))
        contentHandler(request->content());
}

bool velkoHandle(const std::shared_ptr<const platform::UNNotificationRequest>& request, ContentHandler contentHandler)
{
    std::optional<Attachment> attachment = parse(*request);
    if (!attachment)
        return false;
    std::shared_ptr<platform::UNMutableNotificationContent> content = request->content()->mutableCopy();
    if (!content)
        return false;

    // Fetched before the staging lookup, so the client exists even when that lookup fails and
    // false is returned.
    const AssetsClient& client = sharedAssetsClient();

    // Without a caches directory there is nowhere to stage the media; the content goes out as it is.
    platform::Result<platform::URL> destination = attachment->stagingFileURL();
    if (!destination) {
        writeDiagnostic(destination.error());
        return false;
    }

    // Runs after velkoHandle has returned, so it owns copies of the attachment and handler and a
    // share of the content. Each branch must call the handler once and then end.
    auto completion = [attachment = *attachment, content, contentHandler](AssetsClient::FileResult downloaded) {
        if (!downloaded) {
            writeDiagnostic(downloaded.error());
            contentHandler(content);
            return;
        }
        auto made = createAttachment(attachment.digest(), *downloaded, attachment.attachmentOptions());
        if (!made) {
            writeDiagnostic(made.error());
            contentHandler(content);
            return;
        }
        // Replaces the whole attachment list with this single one.
        content->setAttachments({*made});
        contentHandler(content);
    };
    // The entry never withdraws a download it has started.
    (void)client.file(attachment->url, *destination, Priority::userInitiated, FetchPolicy::standard,
                      std::move(completion));
    return true;
}

} // namespace VelkoNotificationService
