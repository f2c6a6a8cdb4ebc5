// TemporaryDeviceRoot: a fresh, empty device root for one test, installed as the process's device
// root and removed with everything under it when the test ends.
//
//   TemporaryDeviceRoot root;                 // also sets the main bundle's identifier
//   auto file = root.path() / "Containers";
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

class TemporaryDeviceRoot {
public:
    explicit TemporaryDeviceRoot(std::string_view bundleIdentifier = "com.example.vossel.Tests");
    ~TemporaryDeviceRoot();
    TemporaryDeviceRoot(const TemporaryDeviceRoot&) = delete;
    TemporaryDeviceRoot& operator=(const TemporaryDeviceRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `contents` to `relative` under the root, making parent folders; gives the full path.
    std::filesystem::path writeFile(const std::filesystem::path& relative, std::string_view contents) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file, or an empty text when it cannot be read.
std::string readFile(const std::filesystem::path& path);

} // namespace testing_support
