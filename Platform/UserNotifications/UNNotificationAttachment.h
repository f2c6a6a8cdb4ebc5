// UNNotificationAttachment: a media file that a notification shows, made from a local file after
// the same checks the platform makes:
//   1. the URL is a file URL and a regular file is there (else attachmentInvalidURL);
//   2. its extension, in any letter case, names a supported type (else attachmentUnrecognizedType):
//        image  jpg jpeg png gif                       up to 10 MiB
//        audio  aif aiff wav mp3 m4a                   up to  5 MiB
//        video  mpg mpeg mpeg2 mp4 m4v avi             up to 50 MiB
//   3. its size is within the type's limit (else attachmentInvalidFileSize);
//   4. its content, judged by its bytes (libmagic), is of the type's family: an image, audio or
//      video (else attachmentCorrupt), so an HTML error page saved as .png is refused.
// Every error is in UNErrorDomain (UNError.h) with the code named above.
//
//   auto attachment = UNNotificationAttachment::attachmentWithIdentifier(
//       digest, URL::fileURLWithPath(staged), options);
//   if (!attachment) fmt::print("{}\n", attachment.error().description);
//
// The file is left where it is; whoever delivers the content moves it. Any thread may create
// attachments. An attachment is immutable once made.
#pragma once

#include "Platform/Foundation/DynamicValue.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Options key: the media time (CMTimeCopyAsDictionary form, CMTime.h) of a video's thumbnail.
inline constexpr std::string_view UNNotificationAttachmentOptionsThumbnailTimeKey =
    "UNNotificationAttachmentOptionsThumbnailTimeKey";

class UNNotificationAttachment {
public:
    using Options = DynamicValue::Dictionary;

    // The checked attachment, or the error of the first check that fails. An empty identifier
    // is replaced by a fresh UUID text. No options (none) is not the same as empty options,
    // and both are kept as given.
    static Result<std::shared_ptr<UNNotificationAttachment>> attachmentWithIdentifier(
        std::string identifier, const platform::URL& URL, const std::optional<Options>& options);
    // The platform's out-parameter form: null on failure, with the error written to `error`
    // when it is not null.
    static std::shared_ptr<UNNotificationAttachment> attachmentWithIdentifier(
        std::string identifier, const platform::URL& URL, const std::optional<Options>& options, Error* error);

    const std::string& identifier() const { return identifier_; }
    const platform::URL& URL() const { return url_; }
    // The type identifier the extension names, e.g. "public.png", "public.mpeg-4".
    const std::string& type() const { return type_; }
    const std::optional<Options>& options() const { return options_; }

    // The supported type identifier for a file-name extension, in any letter case.
    static std::optional<std::string_view> typeIdentifierForExtension(std::string_view extension);

private:
    // Only attachmentWithIdentifier makes one, so every attachment has passed the checks.
    struct Checked {
        explicit Checked() = default;
    };

public:
    UNNotificationAttachment(Checked, std::string identifier, platform::URL url, std::string type,
                             std::optional<Options> options)
        : identifier_(std::move(identifier)), url_(std::move(url)), type_(std::move(type)), options_(std::move(options))
    {
    }

private:
    std::string identifier_;
    platform::URL url_;
    std::string type_;
    std::optional<Options> options_;
};

} // namespace platform
