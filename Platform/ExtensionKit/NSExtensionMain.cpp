/*
 * Starts an extension program: parses the two embedded property lists into a bundle, looks up the
 * extension point it names in a fixed table, and hands the command line and the bundle to the
 * matching host. The host's result becomes the exit status; a bundle that does not parse or an
 * extension point without a host ends the program before any host runs.
 */
#include "Platform/ExtensionKit/NSExtensionMain.h"

#include "Platform/ExtensionKit/ExtensionHostCommandLine.h"
#include "Platform/ExtensionKit/NotificationServiceHost.h"
#include "Platform/ExtensionKit/ShareServicesHost.h"
#include "Platform/Foundation/NSBundle.h"

#include <fmt/core.h>

#include <array>
#include <cstdio>
#include <utility>

namespace platform {
namespace {

using ExtensionPointHost = int (*)(int argc, char** argv, NSBundle bundle);

// One host per extension point the platform stand-in can run.
constexpr std::array<std::pair<std::string_view, ExtensionPointHost>, 2> kHosts{{
    {kShareServicesExtensionPoint, runShareServicesHost},
    {kNotificationServiceExtensionPoint, runNotificationServiceHost},
}};

} // namespace

int NSExtensionMain(int argc, char** argv, std::string_view infoPlist, std::string_view entitlements)
{
    // Diagnostic lines go out as they are written, even when standard output is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto bundle = NSBundle::fromPropertyLists(infoPlist, entitlements);
    if (!bundle) {
        fmt::print(stderr, "{}: {}\n", argc > 0 ? argv[0] : "extension", bundle.error().description);
        return kExtensionHostCannotStart;
    }
    // A missing key becomes the empty string, which matches no entry of kHosts and so ends in the
    // message below the loop.
    auto point = bundle->objectForInfoDictionaryKey("NSExtension.NSExtensionPointIdentifier").value_or("");
    for (const auto& [identifier, host] : kHosts)
        if (identifier == point)
            return host(argc, argv, std::move(*bundle));
    fmt::print(stderr, "{}: no host for the extension point \"{}\"\n", argc > 0 ? argv[0] : "extension", point);
    return kExtensionHostCannotStart;
}

} // namespace platform
