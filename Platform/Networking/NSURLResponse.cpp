/*
 * Derives a response's MIME type and length from its HTTP header fields. The HTTP constructor
 * parses both once, while the base class is built, so later reads need no parsing. An absent or
 * malformed value becomes none or -1 instead of an error.
 */
#include "Platform/Networking/NSHTTPURLResponse.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform {
namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> mimeTypeOf(const HTTPHeaderFields& fields)
{
    auto found = fields.find(std::string_view("Content-Type"));
    if (found == fields.end())
        return std::nullopt;
    // Without a ';', find gives npos and substr keeps the whole value; "Text/HTML ; charset=utf-8"
    // ends as "text/html".
    std::string_view type = trim(std::string_view(found->second).substr(0, found->second.find(';')));
    if (type.empty())
        return std::nullopt;
    std::string lower(type);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

std::int64_t lengthOf(const HTTPHeaderFields& fields)
{
    auto found = fields.find(std::string_view("Content-Length"));
    if (found == fields.end())
        return -1;
    std::string_view text = trim(found->second);
    std::int64_t length = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The digits must fill the whole value: "12, 12", "-5" and a number too large for std::int64_t
    // all give -1, the unknown length.
    if (error != std::errc() || end != text.data() + text.size() || length < 0)
        return -1;
    return length;
}

} // namespace

NSURLResponse::NSURLResponse(platform::URL url, std::optional<std::string> MIMEType, std::int64_t expectedContentLength)
    : url_(std::move(url)), mimeType_(std::move(MIMEType)), expectedContentLength_(expectedContentLength)
{
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const
{
    // tolower is undefined for negative values, hence the unsigned char parameters.
    return std::ranges::lexicographical_compare(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

// The base class is initialised before the members, so both helpers read headerFields before it is
// moved from.
NSHTTPURLResponse::NSHTTPURLResponse(platform::URL url, int statusCode, HTTPHeaderFields headerFields)
    : NSURLResponse(std::move(url), mimeTypeOf(headerFields), lengthOf(headerFields)),
      statusCode_(statusCode),
      headerFields_(std::move(headerFields))
{
}

std::optional<std::string> NSHTTPURLResponse::valueForHTTPHeaderField(std::string_view name) const
{
    auto found = headerFields_.find(name);
    if (found == headerFields_.end())
        return std::nullopt;
    return found->second;
}

} // namespace platform
