// The command line every extension host shares: --device-root, --bundle-id, --help, --version,
// and exit status 2 with a one-line reason for a usage error. Each host adds its own options
// and arguments to the same CLI::App.
//
//   CLI::App app{"...", "VosselShareExtension"};
//   ExtensionHostOptions common;
//   addExtensionHostOptions(app, common, bundle);
//   app.add_option("FILE", files)->required();
//   if (auto status = parseExtensionHostCommandLine(app, argc, argv)) return *status;
//   installExtensionHostOptions(common, bundle);
#pragma once

#include "Platform/Foundation/NSBundle.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace platform {

inline constexpr int kExtensionHostUsageError = 2;
// The principal class is unknown or its creation gives none.
inline constexpr int kExtensionHostCannotStart = 4;

struct ExtensionHostOptions {
    std::optional<std::string> deviceRoot;
    std::optional<std::string> bundleIdentifier;
};

// Adds the common options; --version prints the bundle's CFBundleShortVersionString.
void addExtensionHostOptions(CLI::App& app, ExtensionHostOptions& options, const NSBundle& bundle);

// Parses the command line. Gives the exit status when the program must stop at once: 0 after
// --help or --version (printed on standard output), 2 after a usage error (one line on standard
// error). Gives none when the host should go on.
std::optional<int> parseExtensionHostCommandLine(CLI::App& app, int argc, char** argv);

// Installs the device root (--device-root, else VOSSEL_DEVICE_ROOT, else the default) and the
// main bundle with any --bundle-id override. Call before any other thread starts.
void installExtensionHostOptions(const ExtensionHostOptions& options, NSBundle bundle);

} // namespace platform
