/*
 * Makes a uniquely named temporary directory the device root and gives the main bundle the
 * requested identifier, then deletes the tree on destruction. Both settings are process-wide, so
 * an instance must exist before the code under test looks up any path. Files are written and read
 * in binary, so sample bytes pass unchanged.
 */
#include "Tests/Support/TemporaryDeviceRoot.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/DeviceRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

TemporaryDeviceRoot::TemporaryDeviceRoot(std::string_view bundleIdentifier)
{
    // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer, which
    // afterwards holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "vossel-device-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    platform::setDeviceRoot(path_);
    auto bundle = platform::NSBundle::mainBundle();
    bundle.setBundleIdentifier(std::string(bundleIdentifier));
    platform::NSBundle::setMainBundle(bundle);
}

TemporaryDeviceRoot::~TemporaryDeviceRoot()
{
    // The error_code overload does not throw on a failed removal; an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TemporaryDeviceRoot::writeFile(const std::filesystem::path& relative, std::string_view contents) const
{
    std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << contents;
    return full;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace testing_support
