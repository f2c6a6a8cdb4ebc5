// NSBundle: the running extension's bundle information, read from its Info.plist and its
// entitlements (XML property lists compiled into the program). The extension host installs the
// main bundle once, before it creates the principal class.
//
//   auto bundle = NSBundle::fromPropertyLists(kInfoPlist, kEntitlements);
//   NSBundle::setMainBundle(*bundle);
//   NSBundle::mainBundle().bundleIdentifier();   // "com.example.vossel.VosselShareExtension"
#pragma once

#include "Platform/Foundation/Error.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class NSBundle {
public:
    // Parses an Info.plist and an entitlements list (empty text: no entitlements). Only the
    // text values of the top-level Info dictionary are kept, plus NSExtension's own texts under
    // "NSExtension.<key>".
    static Result<NSBundle> fromPropertyLists(std::string_view infoPlist, std::string_view entitlements);

    // The main bundle is installed by the host before it starts any other thread, and is only
    // read afterwards; until then it is an empty bundle.
    static const NSBundle& mainBundle();
    static void setMainBundle(NSBundle bundle);

    std::optional<std::string> bundleIdentifier() const;
    // The class the host creates: NSExtension.NSExtensionPrincipalClass.
    std::optional<std::string> principalClass() const;
    std::optional<std::string> objectForInfoDictionaryKey(std::string_view key) const;
    // com.apple.security.application-groups; none when the entitlement is missing.
    const std::optional<std::vector<std::string>>& applicationGroups() const { return applicationGroups_; }

    void setBundleIdentifier(std::optional<std::string> identifier);

private:
    std::map<std::string, std::string, std::less<>> info_;
    std::optional<std::vector<std::string>> applicationGroups_;
};

} // namespace platform
