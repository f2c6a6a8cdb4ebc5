// Fuzzes the payload road of a notification: JSON bytes -> content -> parse(request:) ->
// staging name and options. Aborts when a parsed attachment would be staged outside the staging
// directory or named by anything but a 64-digit digest.
#include "Platform/Foundation/DeviceRoot.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/UserNotifications/UNNotificationRequest.h"
#include "VelkoNotificationService/Attachment.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace {

// The platform's JSON reader refuses deeper documents; so does this one, before building values.
constexpr int maximumDepth = 512;

const std::filesystem::path& stagingDirectory()
{
    static const std::filesystem::path directory = [] {
        std::filesystem::path root = std::filesystem::temp_directory_path() / "vossel-fuzz-device";
        platform::setDeviceRoot(root);
        auto bundle = platform::NSBundle::mainBundle();
        bundle.setBundleIdentifier("com.example.vossel.VosselNotificationExtension");
        platform::NSBundle::setMainBundle(bundle);
        return root / "Containers/Data/com.example.vossel.VosselNotificationExtension/Library/Caches" /
               std::string(VelkoNotificationService::stagingDirectoryName());
    }();
    return directory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform;
    const std::filesystem::path& expectedDirectory = stagingDirectory();
    bool tooDeep = false;
    auto json = nlohmann::json::parse(
        data, data + size,
        [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            tooDeep = tooDeep || depth > maximumDepth;
            return !tooDeep;
        },
        false);
    if (tooDeep || json.is_discarded() || !json.is_object())
        return 0;
    DynamicValue payload = DynamicValue::fromJSON(json);
    auto request = UNNotificationRequest::requestWithIdentifier(
        "fuzz", UNNotificationContent::contentWithRemotePayload(*payload.dictionary()));
    auto attachment = VelkoNotificationService::parse(*request);
    if (!attachment)
        return 0;

    std::string digest = attachment->digest();
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
        std::abort();
    auto staged = attachment->stagingFileURL();
    if (!staged)
        std::abort();
    std::filesystem::path file = staged->path();
    if (file.parent_path() != expectedDirectory || !file.filename().string().starts_with(digest))
        std::abort();
    auto options = attachment->attachmentOptions();
    if (options && options->size() != 1)
        std::abort();
    return 0;
}
