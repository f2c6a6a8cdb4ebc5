/*
 * Finds type identifiers for file contents, MIME types and file-name extensions, and tests
 * conformance by climbing a table of parents. For contents, the file is opened, libmagic names a
 * MIME type from its bytes, and the MIME table turns that into an identifier. The tables are
 * constant; the one shared mutable state is the libmagic cookie, which a mutex guards.
 */
#include "Platform/ExtensionKit/UTType.h"

#include <magic.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <utility>

namespace platform {
namespace {

struct TypeEntry {
    std::string_view identifier;
    std::string_view parent;
};

// Each type names its nearest parent; the image kinds all lead to public.image.
constexpr std::array kTypes{
    TypeEntry{kUTTypeContent, kUTTypeItem},
    TypeEntry{kUTTypeData, kUTTypeItem},
    TypeEntry{kUTTypeImage, kUTTypeData},
    TypeEntry{kUTTypeJPEG, kUTTypeImage},
    TypeEntry{kUTTypePNG, kUTTypeImage},
    TypeEntry{kUTTypeGIF, kUTTypeImage},
    TypeEntry{kUTTypeHEIC, kUTTypeImage},
    TypeEntry{kUTTypeTIFF, kUTTypeImage},
    TypeEntry{kUTTypeBMP, kUTTypeImage},
    TypeEntry{kUTTypeWebP, kUTTypeImage},
    TypeEntry{kUTTypeText, kUTTypeData},
    TypeEntry{kUTTypePlainText, kUTTypeText},
};

// Names must be lowercase, since queries are lowercased and then compared whole. The size is
// written out: a new row needs it raised, while too large a size would add empty rows that match
// an empty query.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMIMETypes{{
    {"image/jpeg", kUTTypeJPEG},
    {"image/png", kUTTypePNG},
    {"image/gif", kUTTypeGIF},
    {"image/heic", kUTTypeHEIC},
    {"image/heif", kUTTypeHEIC},
    {"image/tiff", kUTTypeTIFF},
    {"image/bmp", kUTTypeBMP},
    {"image/x-ms-bmp", kUTTypeBMP},
    {"image/webp", kUTTypeWebP},
    {"text/plain", kUTTypePlainText},
    {"application/octet-stream", kUTTypeData},
}};

// Extensions are stored without the dot and in lowercase, so JPG matches but .jpg does not.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kExtensions{{
    {"jpg", kUTTypeJPEG},
    {"jpeg", kUTTypeJPEG},
    {"png", kUTTypePNG},
    {"gif", kUTTypeGIF},
    {"heic", kUTTypeHEIC},
    {"tif", kUTTypeTIFF},
    {"tiff", kUTTypeTIFF},
    {"bmp", kUTTypeBMP},
    {"webp", kUTTypeWebP},
    {"txt", kUTTypePlainText},
    {"text", kUTTypePlainText},
}};

// Gives none both for an unknown identifier and for public.item, which appears only as a parent;
// either ends the climb.
std::optional<std::string_view> parentOf(std::string_view type)
{
    for (const auto& entry : kTypes)
        if (entry.identifier == type)
            return entry.parent;
    return std::nullopt;
}

std::string lowercase(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// One libmagic cookie for the process; a cookie is not safe for concurrent use, so calls take turns.
class MagicCookie {
public:
    static constexpr std::size_t kBytesExamined = 64 * 1024;

    // The descriptor stays the caller's to close.
    Result<std::string> mimeTypeOfDescriptor(int fd)
    {
        std::lock_guard lock(mutex_);
        if (!cookie_) {
            // MAGIC_MIME_TYPE asks for the bare type, such as image/png without a charset, which
            // is the form kMIMETypes can match. MAGIC_ERROR makes system errors come back as
            // failures, not as descriptive text.
            cookie_ = magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR);
            if (!cookie_ || magic_load(cookie_, nullptr) != 0)
                return fail(Error{std::string(NSCocoaErrorDomain), 256,
                                  std::string("Cannot load the file type database: ") +
                                      (cookie_ ? magic_error(cookie_) : "out of memory")});
            // Kinds announce themselves in their first bytes; by default libmagic reads up to
            // 7 MiB, which for a share of large photos reads every byte once more.
            std::size_t bytesMax = kBytesExamined;
            magic_setparam(cookie_, MAGIC_PARAM_BYTES_MAX, &bytesMax);
        }
        const char* mime = magic_descriptor(cookie_, fd);
        if (mime == nullptr)
            return fail(Error{std::string(NSCocoaErrorDomain), 256,
                              std::string("Cannot tell the file's type: ") + magic_error(cookie_)});
        // The text belongs to the cookie and the next query may overwrite it, so it is copied
        // while the lock is held.
        return std::string(mime);
    }

private:
    std::mutex mutex_;
    magic_t cookie_ = nullptr;
};

MagicCookie& magicCookie()
{
    // Never destroyed: loads may still ask while the process exits.
    static auto* cookie = new MagicCookie;
    return *cookie;
}

} // namespace

// For public.png against public.data the climb goes public.png, public.image, public.data and
// succeeds. Against public.content it passes public.item and runs out, giving false. The loop ends
// only because the parent table has no cycle.
bool UTTypeConformsTo(std::string_view type, std::string_view conformsTo)
{
    std::optional<std::string_view> current = type;
    while (current) {
        if (*current == conformsTo)
            return true;
        current = parentOf(*current);
    }
    return false;
}

std::string UTTypeIdentifierForMIMEType(std::string_view mimeType)
{
    std::string mime = lowercase(mimeType);
    for (const auto& [name, identifier] : kMIMETypes)
        if (name == mime)
            return std::string(identifier);
    return std::string(kUTTypeData);
}

std::optional<std::string> UTTypeIdentifierForFilenameExtension(std::string_view extension)
{
    std::string lowered = lowercase(extension);
    for (const auto& [name, identifier] : kExtensions)
        if (name == lowered)
            return std::string(identifier);
    return std::nullopt;
}

// A JPEG named a.txt gives image/jpeg and so public.jpeg.
Result<std::string> UTTypeIdentifierOfFileContents(std::string_view path)
{
    // A string_view need not end in a null byte, so open gets a string copy.
    int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(Error::posix(errno, "Cannot open " + std::string(path)));
    // The result is kept until the descriptor is closed, so success and failure both release it.
    auto mime = magicCookie().mimeTypeOfDescriptor(fd);
    ::close(fd);
    if (!mime)
        return fail(mime.error());
    return UTTypeIdentifierForMIMEType(*mime);
}

} // namespace platform
