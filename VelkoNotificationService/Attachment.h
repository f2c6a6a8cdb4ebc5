// Attachment: the media a push payload names, where it is staged, and the platform attachment
// made from the staged file.
//
// Payload format: the content's userInfo holds "qx" -> "att" -> {"url": text, "type": text},
// reached by the key paths of Attachment::Keys. "url" is the media's address, percent-encoded or
// not; "type" its file-name extension, used exactly as given.
//
//   std::optional<Attachment> attachment = parse(*request);            // platform's thread
//   Result<URL> staged = attachment->stagingFileURL();                 // where to download to
//   ... later, on the main queue, once the file is there:
//   auto made = createAttachment(attachment->digest(), fileURL, attachment->attachmentOptions());
//
// The staging file is <caches>/<stagingDirectoryName()>/<digest>.<type>, the digest being the
// sha256 of url.absoluteString(): equal addresses share one file name (a later download replaces
// the file), and the digest also identifies the platform attachment. Nothing here creates,
// moves or deletes files. No state, no locks: any thread may call these.
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"
#include "Platform/UserNotifications/UNNotificationAttachment.h"
#include "Platform/UserNotifications/UNNotificationRequest.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace VelkoNotificationService {

struct Attachment {
    // Key paths into the payload; each one's text form is rawValue(key).
    enum class Keys { attachmentURL, attachmentType };

    platform::URL url;
    // The file-name extension, exactly as the payload gives it (no case change).
    std::string type;

    // sha256 of url.absoluteString(): 64 lowercase hexadecimal digits.
    std::string digest() const;

    // The file URL the media is staged at. The caches directory is looked up without creating
    // it; a failed lookup gives the file manager's error unchanged, never a process stop. A type
    // holding "/" or a NUL, or an empty type, adds no extension: the name is the bare digest.
    platform::Result<platform::URL> stagingFileURL() const;

    // For the video types "mpg", "mpeg", "mpeg2", "mp4" and "avi" (exact, case-sensitive), one
    // entry: UNNotificationAttachmentOptionsThumbnailTimeKey -> media time zero in dictionary
    // form, so the thumbnail is the first frame. For every other type none (not an empty
    // dictionary).
    std::optional<platform::UNNotificationAttachment::Options> attachmentOptions() const;

    bool operator==(const Attachment&) const = default;
};

// "qx.att.url" for attachmentURL, "qx.att.type" for attachmentType.
std::string_view rawValue(Attachment::Keys key);
// The key whose raw value is exactly `rawValue`; none for any other text.
std::optional<Attachment::Keys> keysFromRawValue(std::string_view rawValue);

// The reverse-DNS name of the staging directory under the caches directory, a build setting
// (VOSSEL_STAGING_DIRECTORY).
std::string_view stagingDirectoryName();

// The attachment the request's payload names, or none. Only the text-keyed entries of userInfo
// count; "qx.att.url" and "qx.att.type" must both be texts, and the address must become a URL
// through withPercentEncoding. Neither scheme, host nor type is judged further.
std::optional<Attachment> parse(const platform::UNNotificationRequest& request);

// The platform attachment for a staged file: identifier (the digest), the local file URL and the
// options or none, passed to attachmentWithIdentifier. Gives the platform's error unchanged when
// it refuses the file.
platform::Result<std::shared_ptr<platform::UNNotificationAttachment>> createAttachment(
    std::string identifier, const platform::URL& fileURL,
    const std::optional<platform::UNNotificationAttachment::Options>& options);

} // namespace VelkoNotificationService
