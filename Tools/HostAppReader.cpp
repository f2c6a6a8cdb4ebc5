// vossel-hostapp-reader: reads a group's hand-off store the way the host app does and lists its
// records, so a person (or the demo) can see what a share left behind.
//
//   vossel-hostapp-reader [--device-root DIR] --group ID [--key KEY]
//
// Exit status: 0 the store was read (even an empty list), 1 there is no readable store under
// the key, 2 usage error.
#include "VosselShareExtension/SharedMediaFile.h"
#include "Platform/Foundation/DeviceRoot.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <optional>
#include <string>

namespace {

// Turns a text into one that can stand inside an XML element. Each input character is looked at
// once, so the ampersand that begins an inserted entity is never escaped again.
std::string xmlEscaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string_view typeName(VosselShareExtension::SharedMediaType type)
{
    switch (type) {
    case VosselShareExtension::SharedMediaType::image: return "image";
    case VosselShareExtension::SharedMediaType::video: return "video";
    case VosselShareExtension::SharedMediaType::file: return "file";
    }
    // Reached only by a value outside the three enumerators. With no default case above, a
    // compiler can still warn when a new enumerator is left out.
    return "?";
}

// The host app belongs to the group, as the extension does.
bool installHostAppBundle(const std::string& group)
{
    // The first property list gives the bundle its identifier, the second its entitlements, with
    // the group as the only entry. The group is spliced into XML text, so it is escaped first: a
    // raw "&" or "<" would break the parse.
    auto bundle = platform::NSBundle::fromPropertyLists(
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>vossel-hostapp-reader</string></dict></plist>)",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>com.apple.security.application-groups</key><array><string>" +
            xmlEscaped(group) + "</string></array></dict></plist>");
    if (!bundle)
        return false;
    platform::NSBundle::setMainBundle(std::move(*bundle));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Lists the records of a group's share hand-off store, read as the host app reads them.",
                 "vossel-hostapp-reader"};
    std::optional<std::string> deviceRoot;
    std::string group;
    std::string key = "MediaData";
    app.add_option("--device-root", deviceRoot, "Folder of the simulated device's file system")->type_name("DIR");
    app.add_option("--group", group, "Application group whose store to read, e.g. group.com.example.vossel")
        ->type_name("ID")
        ->required();
    app.add_option("--key", key, "Key of the list in the group's suite")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp derives from ParseError, so it has to be caught first; otherwise --help
        // would end as a usage error with status 2.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fmt::print(stderr, "vossel-hostapp-reader: {} (see --help)\n", e.what());
        return 2;
    }
    // Set before the bundle, the suite and the file checks below, so that they all work under the
    // same root.
    platform::setDeviceRoot(deviceRoot ? std::filesystem::path(*deviceRoot) : platform::defaultDeviceRoot());
    // The path check runs first and short-circuits: a group that is not one path component never
    // reaches the bundle.
    if (!platform::isSafePathComponent(group) || !installHostAppBundle(group)) {
        fmt::print(stderr, "vossel-hostapp-reader: \"{}\" is not a usable group identifier\n", group);
        return 2;
    }

    auto suite = platform::NSUserDefaults::initWithSuiteName(group);
    // A suite that cannot be opened and a key without data end alike, with no bytes and status 1.
    auto bytes = suite ? suite->dataForKey(key) : std::nullopt;
    if (!bytes) {
        fmt::print("{}: nothing stored under \"{}\"\n", group, key);
        return 1;
    }
    // Failure has two levels: bytes that are no list end the run with status 1, while a single bad
    // record is reported in the loop and the status stays 0.
    auto records = VosselShareExtension::SharedMediaFile::decodeList(*bytes);
    if (!records) {
        fmt::print("{}: \"{}\" holds no list of records: {}\n", group, key, records.error().description);
        return 1;
    }
    fmt::print("{}: \"{}\" holds {} record{}\n", group, key, records->size(), records->size() == 1 ? "" : "s");
    for (std::size_t i = 0; i < records->size(); ++i) {
        const auto& record = (*records)[i];
        if (!record) {
            // Unreadable records keep their index, so the numbers match positions in the stored
            // list.
            fmt::print("  [{}] unreadable: {}\n", i, record.error().description);
            continue;
        }
        auto url = platform::URL::withString(record->path);
        // The path is held as URL text. One that does not parse, is no file URL or names no
        // existing file counts as missing; the thumbnail is not checked.
        bool present = url && url->isFileURL() && platform::NSFileManager::defaultManager().fileExistsAtPath(url->path());
        fmt::print("  [{}] {} {}{}{}{}\n", i, typeName(record->type), record->path,
                   record->thumbnail ? fmt::format(" thumbnail={}", *record->thumbnail) : "",
                   record->duration ? fmt::format(" duration={}", *record->duration) : "",
                   present ? "" : " (copy missing)");
    }
    return 0;
}
