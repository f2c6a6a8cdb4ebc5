// The notification service: for a request whose payload names a media attachment, downloads the
// media into its staging file, attaches it to a mutable copy of the content and delivers that
// copy; any other request's content is delivered unchanged, at once.
//
//   class MyService : public VelkoNotificationService::NotificationService {};   // principal class
//
//   // or, from any service class's own receive operation:
//   if (!velkoHandle(request, contentHandler)) contentHandler(request->content());
//
// Every request's content handler is called exactly once: by the receive operation, on the
// calling thread before it returns, when velkoHandle gives false; otherwise by the download
// completion, on the main queue, after the download has ended. On a failed download, or when
// the platform refuses the staged file, the error's description goes to standard output as one
// line and the copy is delivered without attachment.
#pragma once

#include "AssetsClient/AssetsClient.h"
#include "Platform/UserNotifications/UNNotificationServiceExtension.h"

#include <memory>

namespace VelkoNotificationService {

using ContentHandler = platform::UNNotificationServiceExtension::ContentHandler;

class NotificationService : public platform::UNNotificationServiceExtension {
public:
    NotificationService() = default;
    ~NotificationService() override = default;

    void didReceiveNotificationRequest(std::shared_ptr<const platform::UNNotificationRequest> request,
                                       ContentHandler contentHandler) override;
};

// Starts the download of the attachment the request names and gives true: the content handler
// is then called exactly once, later, from the download completion, and the caller must not call
// it. Gives false when nothing was started (no usable attachment, no mutable copy, no caches
// directory): the handler has not been called and never will be.
bool velkoHandle(const std::shared_ptr<const platform::UNNotificationRequest>& request, ContentHandler contentHandler);

// The process's one asset client: a live client on an uncached session with the default
// configuration, posting its results to the main queue. Made on first use, once, however many
// threads ask at the same time; it lives until the process ends.
const VelkoAssetsClientNotificationService::AssetsClient& sharedAssetsClient();
// Whether sharedAssetsClient has been made yet.
bool sharedAssetsClientIsMade();

} // namespace VelkoNotificationService
