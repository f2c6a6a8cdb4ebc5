// The RFC 3986 character classes and percent-encoding that URL and URLComponents share.
//
//   percentEncode("a b", isPathChar, Escapes::encode);   // "a%20b"
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline bool isAlphaChar(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isDigitChar(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isHexChar(unsigned char c) { return isDigitChar(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool isUnreservedChar(unsigned char c)
{
    return isAlphaChar(c) || isDigitChar(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
inline bool isSubDelimChar(unsigned char c)
{
    return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}
// pchar: what one path segment may hold as it is.
inline bool isPathChar(unsigned char c) { return isUnreservedChar(c) || isSubDelimChar(c) || c == ':' || c == '@'; }

// What to do with a "%" that already starts a valid escape: encode it as any other byte (the
// text is raw, a file name say), or keep it (the text may be partly encoded already).
enum class Escapes { encode, keep };

// Percent-encodes every byte that `allowed` refuses, in upper-case hex.
template <class Allowed>
std::string percentEncode(std::string_view text, Allowed allowed, Escapes escapes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool validEscape = c == '%' && i + 2 < text.size() && isHexChar(static_cast<unsigned char>(text[i + 1])) &&
                           isHexChar(static_cast<unsigned char>(text[i + 2]));
        bool keep = c == '%' ? escapes == Escapes::keep && validEscape : allowed(c);
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

} // namespace platform
