/*
 * Puts the options shared by every host on a CLI::App, turns the result of parsing into an exit
 * status or a go-ahead, and applies the parsed values to the process-wide device root and main
 * bundle.
 */
#include "Platform/ExtensionKit/ExtensionHostCommandLine.h"

#include "Platform/Foundation/DeviceRoot.h"

#include <fmt/core.h>

namespace platform {

void addExtensionHostOptions(CLI::App& app, ExtensionHostOptions& options, const NSBundle& bundle)
{
    // CLI11 keeps a reference to the target of each option and fills it in during the parse, so
    // `options` must outlive that.
    app.add_option("--device-root", options.deviceRoot,
                   "Folder of the simulated device's file system (default: $VOSSEL_DEVICE_ROOT, else "
                   "a folder under the user's state directory)")
        ->type_name("DIR");
    app.add_option("--bundle-id", options.bundleIdentifier, "Bundle identifier to run under, instead of the Info.plist's")
        ->type_name("ID");
    app.set_version_flag("--version", bundle.objectForInfoDictionaryKey("CFBundleShortVersionString").value_or("0"));
}

std::optional<int> parseExtensionHostCommandLine(CLI::App& app, int argc, char** argv)
{
    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must stand before the last one, which would report them as usage errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fmt::print(stderr, "{}: {} (see --help)\n", app.get_name(), e.what());
        return kExtensionHostUsageError;
    }
    return std::nullopt;
}

void installExtensionHostOptions(const ExtensionHostOptions& options, NSBundle bundle)
{
    setDeviceRoot(options.deviceRoot ? std::filesystem::path(*options.deviceRoot) : defaultDeviceRoot());
    if (options.bundleIdentifier)
        bundle.setBundleIdentifier(*options.bundleIdentifier);
    NSBundle::setMainBundle(std::move(bundle));
}

} // namespace platform
