// RedirectType: what the hand-off address tells the host app to pick up, and the address itself.
//
//   handOffAddress("vossel", "MediaData", RedirectType::media);   // "vossel://dataUrl=MediaData#media"
#pragma once

#include <string>
#include <string_view>

namespace VosselShareExtension {

enum class RedirectType { media, text, file };

// The case name, "media", "text" or "file": the fragment of the hand-off address.
constexpr std::string_view caseName(RedirectType kind)
{
    switch (kind) {
    case RedirectType::media: return "media";
    case RedirectType::text: return "text";
    case RedirectType::file: return "file";
    }
    return "media";
}

// scheme + "://dataUrl=" + key + "#" + the kind's case name; nothing is percent-encoded.
inline std::string handOffAddress(std::string_view scheme, std::string_view key, RedirectType kind)
{
    std::string address;
    address.append(scheme).append("://dataUrl=").append(key).append("#").append(caseName(kind));
    return address;
}

} // namespace VosselShareExtension
