// The host of a share extension ("com.apple.share-services"), run by NSExtensionMain:
//
//   VosselShareExtension [--device-root DIR] [--bundle-id ID] [--report FILE] FILE...
//
// Each FILE becomes an attachment of the one input item, registered under the type identifier
// its content implies and loaded as a file URL; a FILE that does not exist or cannot be read is
// an attachment whose load fails. The host creates the principal view controller from the
// stored interface, puts its own responder (answering "openURL:") last in the chain, renders a
// presented alert on standard error and calls viewDidLoad. It returns once the request has ended
// and every started load's completion has returned:
//   0 the request ended through the hand-off (completed, no alert shown)
//   1 it ended with the failure alert
//   3 the extension left the request open
//   2 usage error; 4 the principal class could not be created
// Standard error gets one line per request; --report FILE gets it as one JSON object:
//   {"outcome": "handed-off" | "failed" | "left-open", "opened": [addresses],
//    "alerts": [{"title", "message", "actions"}], "elapsed_ms": N}
#pragma once

#include "Platform/Foundation/NSBundle.h"

#include <string_view>

namespace platform {

inline constexpr std::string_view kShareServicesExtensionPoint = "com.apple.share-services";

inline constexpr int kShareHandedOff = 0;
inline constexpr int kShareFailed = 1;
inline constexpr int kShareLeftOpen = 3;

int runShareServicesHost(int argc, char** argv, NSBundle bundle);

} // namespace platform
