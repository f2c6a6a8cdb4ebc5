/*
 * Reads an attachment's address and type from a notification request, and derives from them where
 * its file is staged and which options it is shown with. parse yields an Attachment only when both
 * texts are present and the address gives a URL. The staged file's name comes from the digest of
 * that URL and its extension from the type, so equal attachments map to the same path.
 */
#include "VelkoNotificationService/Attachment.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/UserNotifications/CMTime.h"
#include "Utils/DictionaryKeyPaths.h"
#include "Utils/SHA256.h"
#include "Utils/URLHelpers.h"

#include <array>

namespace VelkoNotificationService {
namespace {

using platform::DynamicValue;
using platform::URL;

constexpr std::string_view stagingDirectory = VOSSEL_STAGING_DIRECTORY;

// Evaluated at compile time by the assertion below: a build whose directory name is empty, "." or
// "..", or holds a "/", does not compile.
constexpr bool isOnePathComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}
static_assert(isOnePathComponent(stagingDirectory), "VOSSEL_STAGING_DIRECTORY must name one directory");

constexpr std::array videoTypes{std::string_view("mpg"), std::string_view("mpeg"), std::string_view("mpeg2"),
                                std::string_view("mp4"), std::string_view("avi")};

std::optional<std::string> textAt(const VelkoUtilsNotificationService::Dictionary& userInfo, Attachment::Keys key)
{
    auto value = VelkoUtilsNotificationService::dig(userInfo, key);
    if (!value)
        return std::nullopt;
    // dig returned its own copy, so the text can be moved out without touching the payload. A
    // value of another kind gives none.
    if (std::string* text = value->get<std::string>())
        return std::move(*text);
    return std::nullopt;
}

} // namespace

std::string_view rawValue(Attachment::Keys key)
{
    switch (key) {
    case Attachment::Keys::attachmentURL:
        return "qx.att.url";
    case Attachment::Keys::attachmentType:
        return "qx.att.type";
    }
    return {};
}

// Inverts rawValue by trying each key in the list, so a new enumerator must be added here as well
// as to the switch.
std::optional<Attachment::Keys> keysFromRawValue(std::string_view text)
{
    for (auto key : {Attachment::Keys::attachmentURL, Attachment::Keys::attachmentType}) {
        if (rawValue(key) == text)
            return key;
    }
    return std::nullopt;
}

std::string_view stagingDirectoryName() { return stagingDirectory; }

std::string Attachment::digest() const { return VelkoUtilsNotificationService::sha256(url.absoluteString()); }

platform::Result<URL> Attachment::stagingFileURL() const
{
    using namespace platform;
    auto caches = NSFileManager::defaultManager().URLForDirectory(SearchPathDirectory::caches,
                                                                  SearchPathDomainMask::user, std::nullopt, false);
    if (!caches)
        return fail(caches.error());
    // For type "png" the path is the caches folder, the staging directory, then 64 hexadecimal
    // digits and ".png". The false above asks that the caches folder not be created by the lookup.
    return caches->appendingPathComponent(stagingDirectory).appendingPathComponent(digest()).appendingPathExtension(type);
}

std::optional<platform::UNNotificationAttachment::Options> Attachment::attachmentOptions() const
{
    using namespace platform;
    for (std::string_view video : videoTypes) {
        // Exact match: "mp4" gets a thumbnail taken at time zero, while "MP4" or "png" gets no
        // options.
        if (type == video) {
            return UNNotificationAttachment::Options{
                {std::string(UNNotificationAttachmentOptionsThumbnailTimeKey),
                 CMTimeCopyAsDictionary(kCMTimeZero, kCFAllocatorDefault)}};
        }
    }
    return std::nullopt;
}

std::optional<Attachment> parse(const platform::UNNotificationRequest& request)
{
    if (!request.content())
        return std::nullopt;
    VelkoUtilsNotificationService::Dictionary userInfo;
    for (const auto& [key, value] : request.content()->userInfo()) {
        // Payload keys need not be texts, but key paths match only texts, so other top-level
        // entries are left out.
        if (const std::string* text = key.text())
            userInfo.emplace(*text, value);
    }
    auto address = textAt(userInfo, Attachment::Keys::attachmentURL);
    if (!address)
        return std::nullopt;
    auto url = VelkoUtilsNotificationService::withPercentEncoding(*address);
    if (!url)
        return std::nullopt;
    auto type = textAt(userInfo, Attachment::Keys::attachmentType);
    if (!type)
        return std::nullopt;
    return Attachment{std::move(*url), std::move(*type)};
}

platform::Result<std::shared_ptr<platform::UNNotificationAttachment>> createAttachment(
    std::string identifier, const platform::URL& fileURL,
    const std::optional<platform::UNNotificationAttachment::Options>& options)
{
    return platform::UNNotificationAttachment::attachmentWithIdentifier(std::move(identifier), fileURL, options);
}

} // namespace VelkoNotificationService
