/*
 * Turns a file URL into a notification attachment once the file has passed a series of checks. In
 * order, it must be a regular file, have a supported extension, fit the size limit of its media
 * family and start with bytes that libmagic assigns to that family; the first check that fails
 * decides the error. The extension's table row supplies the limit, the expected content and the
 * type identifier. The libmagic state is shared by the whole process behind a mutex.
 */
#include "Platform/UserNotifications/UNNotificationAttachment.h"
#include "Platform/Foundation/FileDescriptor.h"

#include "Platform/Foundation/UUID.h"
#include "Platform/UserNotifications/UNError.h"

#include <fcntl.h>
#include <magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

namespace platform {
namespace {

enum class Family { image, audio, video };

// One accepted extension. The family selects both the size limit and the MIME prefix the content
// must have.
struct SupportedType {
    std::string_view extension;
    std::string_view identifier;
    Family family;
};

// Extensions must be lower case and without a dot, because supportedType lowers only its input
// before comparing. Several extensions may share one identifier.
constexpr std::array supportedTypes{
    SupportedType{"jpg", "public.jpeg", Family::image},
    SupportedType{"jpeg", "public.jpeg", Family::image},
    SupportedType{"png", "public.png", Family::image},
    SupportedType{"gif", "com.compuserve.gif", Family::image},
    SupportedType{"aif", "public.aiff-audio", Family::audio},
    SupportedType{"aiff", "public.aiff-audio", Family::audio},
    SupportedType{"wav", "com.microsoft.waveform-audio", Family::audio},
    SupportedType{"mp3", "public.mp3", Family::audio},
    SupportedType{"m4a", "com.apple.m4a-audio", Family::audio},
    SupportedType{"mpg", "public.mpeg", Family::video},
    SupportedType{"mpeg", "public.mpeg", Family::video},
    SupportedType{"mpeg2", "public.mpeg-2-video", Family::video},
    SupportedType{"mp4", "public.mpeg-4", Family::video},
    SupportedType{"m4v", "com.apple.m4v-video", Family::video},
    SupportedType{"avi", "public.avi", Family::video},
};

constexpr std::int64_t mebibyte = 1024 * 1024;

// Largest accepted size in bytes, itself still allowed: an image of exactly 10485760 bytes passes
// and one byte more fails.
std::int64_t sizeLimit(Family family)
{
    switch (family) {
    case Family::image:
        return 10 * mebibyte;
    case Family::audio:
        return 5 * mebibyte;
    case Family::video:
        return 50 * mebibyte;
    }
    return 0;
}

// Finds the table row for an extension, ignoring ASCII case: "PNG" is lowered letter by letter and
// matches "png". The pointer refers to the constant table, so it stays valid; null means
// unsupported.
const SupportedType* supportedType(std::string_view extension)
{
    for (const auto& type : supportedTypes) {
        // Equal lengths keep the index below within both strings and stop "mp" from matching
        // "mp3".
        if (type.extension.size() != extension.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < extension.size() && same; ++i) {
            char c = extension[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            same = c == type.extension[i];
        }
        if (same)
            return &type;
    }
    return nullptr;
}

Error attachmentError(UNErrorCode code, std::string description)
{
    return Error{std::string(UNErrorDomain), static_cast<std::int64_t>(code), std::move(description)};
}

// libmagic judges from the first bytes; the media formats here all announce themselves early.
constexpr std::size_t sniffLength = 64 * 1024;

// One libmagic cookie for the process, loaded on first use; a cookie is not safe for concurrent
// use, so calls take turns.
Result<std::string> mimeTypeOfBytes(std::string_view bytes)
{
    static std::mutex mutex;
    static magic_t cookie = nullptr;
    static std::string loadError;
    std::lock_guard lock(mutex);
    // Loading is tried once. A failure leaves its text in loadError, and later calls report that
    // text without trying again.
    if (cookie == nullptr && loadError.empty()) {
        magic_t opened = magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR);
        if (opened == nullptr) {
            loadError = "out of memory";
        } else if (magic_load(opened, nullptr) != 0) {
            // The message belongs to the cookie, so it is copied before magic_close frees it.
            loadError = magic_error(opened) ? magic_error(opened) : "cannot load the magic database";
            magic_close(opened);
        } else {
            cookie = opened;
        }
    }
    if (cookie == nullptr)
        return fail(attachmentError(UNErrorCode::attachmentCorrupt, "Cannot check the attachment's content: " + loadError));
    const char* mime = magic_buffer(cookie, bytes.data(), bytes.size());
    // A failure of libmagic itself also carries attachmentCorrupt; only the description tells it
    // from a real mismatch.
    if (mime == nullptr) {
        const char* why = magic_error(cookie);
        return fail(attachmentError(UNErrorCode::attachmentCorrupt,
                                    std::string("Cannot check the attachment's content: ") + (why ? why : "unknown")));
    }
    // The text lives in the cookie and the next call overwrites it, so it is copied while the lock
    // is still held.
    return std::string(mime);
}

// Compares families, not exact formats: PNG data in a file named .jpg passes, since "image/png"
// starts with "image/", while "text/html" does not.
bool contentMatches(std::string_view mime, const SupportedType& type)
{
    switch (type.family) {
    case Family::image:
        return mime.starts_with("image/");
    case Family::audio:
        // An M4A file is an MPEG-4 container, which the content alone may name as video.
        return mime.starts_with("audio/") || (type.extension == "m4a" && mime == "video/mp4");
    case Family::video:
        return mime.starts_with("video/");
    }
    return false;
}

} // namespace

std::optional<std::string_view> UNNotificationAttachment::typeIdentifierForExtension(std::string_view extension)
{
    if (const auto* type = supportedType(extension))
        return type->identifier;
    return std::nullopt;
}

Result<std::shared_ptr<UNNotificationAttachment>> UNNotificationAttachment::attachmentWithIdentifier(
    std::string identifier, const platform::URL& URL, const std::optional<Options>& options)
{
    auto invalidURL = [] { return fail(attachmentError(UNErrorCode::attachmentInvalidURL, "Invalid attachment file URL")); };
    if (!URL.isFileURL())
        return invalidURL();
    std::string path = URL.path();
    // One descriptor for every check, so the file judged is the file measured.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO; S_ISREG then rejects FIFOs,
    // directories and devices alike.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return invalidURL();

    // The type comes before the size because the limit depends on the family.
    const SupportedType* type = supportedType(URL.pathExtension());
    if (type == nullptr)
        return fail(attachmentError(UNErrorCode::attachmentUnrecognizedType, "Unrecognized attachment file type"));
    if (status.st_size > sizeLimit(type->family))
        return fail(attachmentError(UNErrorCode::attachmentInvalidFileSize, "Invalid attachment file size"));

    // Reads no more than needed: a 200000-byte file gives a 65536-byte buffer, a 300-byte file one
    // of 300.
    std::string head(std::min<std::size_t>(sniffLength, static_cast<std::size_t>(status.st_size)), '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        // A read may return fewer bytes than asked for, so each pass continues at offset got until
        // the buffer is full.
        ssize_t n = ::pread(file.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        // Read errors are built from errno rather than a UNErrorCode, so callers can meet both
        // kinds.
        if (n < 0)
            return fail(Error::posix(errno, "Cannot read the attachment file"));
        // The file became shorter after fstat; the resize below drops the unread zero bytes so
        // libmagic does not judge them.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    auto mime = mimeTypeOfBytes(head);
    if (!mime)
        return fail(mime.error());
    if (!contentMatches(*mime, *type))
        return fail(attachmentError(UNErrorCode::attachmentCorrupt, "Attachment content does not match its file type"));

    // An empty identifier asks for a generated one, made only after the checks have passed.
    if (identifier.empty())
        identifier = UUID().uuidString();
    return std::make_shared<UNNotificationAttachment>(Checked{}, std::move(identifier), URL, std::string(type->identifier), options);
}

std::shared_ptr<UNNotificationAttachment> UNNotificationAttachment::attachmentWithIdentifier(
    std::string identifier, const platform::URL& URL, const std::optional<Options>& options, Error* error)
{
    // Three arguments select the overload returning a Result; this one only translates it to a
    // pointer and an optional error. On success *error is left untouched.
    auto attachment = attachmentWithIdentifier(std::move(identifier), URL, options);
    if (attachment)
        return *attachment;
    if (error != nullptr)
        *error = attachment.error();
    return nullptr;
}

} // namespace platform
