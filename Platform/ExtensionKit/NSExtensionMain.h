// NSExtensionMain: the entry of every extension program. It reads the bundle information
// compiled into the program, picks the host for the Info.plist's NSExtensionPointIdentifier,
// and that host creates the principal class and plays the platform's part until the request
// has ended. Gives the process's exit status.
//
//   int main(int argc, char** argv) { return platform::NSExtensionMain(argc, argv, kInfoPlist, kEntitlements); }
#pragma once

#include <string_view>

namespace platform {

int NSExtensionMain(int argc, char** argv, std::string_view infoPlist, std::string_view entitlements);

} // namespace platform
