// The host of a notification service extension ("com.apple.usernotifications.service"), run by
// NSExtensionMain:
//
//   VosselNotificationExtension [--device-root DIR] [--bundle-id ID] [--time-limit S]
//                               [--report FILE] [PAYLOAD ...]
//
// Each PAYLOAD is a push payload file (.apns or .json: an "aps" dictionary plus custom keys);
// "-", or no PAYLOAD, reads one JSON payload per line from standard input. Each becomes one
// notification request, identified by the file name without its extension, or "line-N" for the
// N-th line. Its content comes from "aps" ("alert" text or title/subtitle/body, "badge",
// "sound") and the whole payload is its userInfo. A payload over 4096 bytes, not a JSON object,
// or without an "aps" dictionary is refused; one whose "aps" lacks "mutable-content": 1 is
// delivered as it is, without running the extension.
//
// One object of the principal class serves every request, called from a thread other than the
// main thread while the main thread drains the main queue. A request's content handler counts
// only the first time, and only before the request's time limit (--time-limit, default 30 s)
// has passed since it was handed over; after it, the original content is delivered. Every
// delivered attachment's file is linked (copied where a link is impossible) into
// Notifications/Attachments/<request id>/ under the device root, so each delivery owns its file.
//
// Standard error gets one line per request; --report FILE gets one JSON object per line:
//   {"id", "outcome": "attached" | "unchanged" | "not-run" | "refused" | "time-limit", "reason",
//    "elapsed_ms", "content": {"title", "subtitle", "body", "badge", "sound"},
//    "attachments": [{"identifier", "file", "type", "options"}]}
// Exit status: 0 when every payload was delivered, 1 when any was refused, 2 usage error,
// 4 the principal class could not be created.
#pragma once

#include "Platform/Foundation/NSBundle.h"

#include <string_view>

namespace platform {

inline constexpr std::string_view kNotificationServiceExtensionPoint = "com.apple.usernotifications.service";

inline constexpr int kNotificationsDelivered = 0;
inline constexpr int kNotificationRefused = 1;

int runNotificationServiceHost(int argc, char** argv, NSBundle bundle);

} // namespace platform
