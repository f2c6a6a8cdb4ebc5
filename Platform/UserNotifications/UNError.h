// The error domain and codes of the user-notification framework.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr std::string_view UNErrorDomain = "UNErrorDomain";

enum class UNErrorCode : std::int64_t {
    // Not a file URL, or no regular file there (a missing file included).
    attachmentInvalidURL = 100,
    // The file-name extension names no supported media type.
    attachmentUnrecognizedType = 101,
    // The file is larger than its type's limit.
    attachmentInvalidFileSize = 102,
    // The content is not of the media family its extension names (an HTML page named .png).
    attachmentCorrupt = 105,
};

} // namespace platform
