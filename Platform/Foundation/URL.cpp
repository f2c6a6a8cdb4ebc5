/*
 * Keeps a URL as one string plus two offsets that mark its path, and answers questions by slicing
 * or parsing that string. Text given to withString is checked by uriparser, while file URLs and
 * edited paths are assembled here and go straight to the private constructor, which runs split()
 * to set the offsets. scheme() and host() parse the text again on each call; the path, query and
 * fragment accessors rely on the offsets instead. Path edits leave the object alone and rebuild
 * the text through withPath.
 */
#include "Platform/Foundation/URL.h"

#include "Platform/Foundation/PercentEncoding.h"

#include <uriparser/Uri.h>

#include <cctype>
#include <filesystem>

namespace platform {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The RFC 3986 text of one URI, parsed; frees itself.
struct ParsedUri {
    UriUriA uri{};
    bool ok = false;
    explicit ParsedUri(std::string_view text)
    {
        const char* error = nullptr;
        ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) == URI_SUCCESS;
    }
    ~ParsedUri() { uriFreeUriMembersA(&uri); }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
};

std::optional<std::string> rangeText(const UriTextRangeA& range)
{
    // A null start means the component is absent, which differs from one that is present but
    // empty.
    if (range.first == nullptr)
        return std::nullopt;
    return std::string(range.first, range.afterLast);
}

} // namespace

std::string percentEncodePath(std::string_view text, bool keepSlash)
{
    return percentEncode(text, [keepSlash](unsigned char c) { return isPathChar(c) || (keepSlash && c == '/'); },
                         Escapes::encode);
}

std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // One pass, so decoded bytes are not decoded again: "%2541" gives "%41". A "%" without two
        // hex digits after it is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

URL::URL(std::string text) : text_(std::move(text)) { split(); }

void URL::split()
{
    // scheme ":" then "//" authority, then the path up to "?" or "#".
    std::string_view text = text_;
    std::size_t i = 0;
    // The first delimiter decides: in "a/b:c" it is the slash, so the colon belongs to the path
    // and there is no scheme.
    std::size_t colon = text.find_first_of(":/?#");
    if (colon != std::string_view::npos && text[colon] == ':' && colon > 0)
        i = colon + 1;
    if (text.substr(i, 2) == "//") {
        std::size_t end = text.find_first_of("/?#", i + 2);
        i = end == std::string_view::npos ? text.size() : end;
    }
    pathBegin_ = i;
    std::size_t end = text.find_first_of("?#", i);
    pathEnd_ = end == std::string_view::npos ? text.size() : end;
}

std::optional<URL> URL::withString(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    ParsedUri parsed(text);
    if (!parsed.ok)
        return std::nullopt;
    return URL(std::string(text));
}

URL URL::fileURLWithPath(std::string_view path, bool isDirectory)
{
    std::filesystem::path absolute = std::filesystem::path(path);
    if (absolute.is_relative())
        absolute = std::filesystem::current_path() / absolute;
    // A "%" in a file name is plain data here, so it is encoded too: "50%25" becomes "50%2525".
    std::string text = "file://" + percentEncodePath(absolute.string());
    if (isDirectory && text.back() != '/')
        text += '/';
    return URL(std::move(text));
}

std::optional<std::string> URL::scheme() const
{
    ParsedUri parsed(text_);
    return parsed.ok ? rangeText(parsed.uri.scheme) : std::nullopt;
}

std::optional<std::string> URL::host() const
{
    ParsedUri parsed(text_);
    if (!parsed.ok)
        return std::nullopt;
    // uriparser's host range holds neither user information nor port, nor an IPv6 host's brackets.
    return rangeText(parsed.uri.hostText);
}

bool URL::isFileURL() const
{
    auto s = scheme();
    if (!s)
        return false;
    std::string lower = *s;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "file";
}

std::string_view URL::encodedPath() const
{
    return std::string_view(text_).substr(pathBegin_, pathEnd_ - pathBegin_);
}

// The view points into text_, so it must not outlive this URL. A "?" with nothing after it gives
// an empty query, not none.
std::optional<std::string_view> URL::query() const
{
    std::string_view text = text_;
    if (pathEnd_ >= text.size() || text[pathEnd_] != '?')
        return std::nullopt;
    std::size_t end = text.find('#', pathEnd_);
    return text.substr(pathEnd_ + 1, (end == std::string_view::npos ? text.size() : end) - pathEnd_ - 1);
}

std::optional<std::string_view> URL::fragment() const
{
    std::size_t hash = text_.find('#', pathBegin_);
    if (hash == std::string::npos)
        return std::nullopt;
    return std::string_view(text_).substr(hash + 1);
}

std::string URL::path() const
{
    std::string decoded = percentDecode(encodedPath());
    while (decoded.size() > 1 && decoded.back() == '/')
        decoded.pop_back();
    return decoded;
}

bool URL::hasDirectoryPath() const
{
    std::string_view p = encodedPath();
    return !p.empty() && p.back() == '/';
}

std::string URL::lastPathComponent() const
{
    std::string p = path();
    if (p == "/" || p.empty())
        return p;
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string URL::pathExtension() const
{
    std::string last = lastPathComponent();
    std::size_t dot = last.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".profile" gives "", while "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0 || last == "/")
        return {};
    return last.substr(dot + 1);
}

URL URL::withPath(std::string_view encodedPath) const
{
    std::string text = text_.substr(0, pathBegin_);
    text += encodedPath;
    text += text_.substr(pathEnd_);
    return URL(std::move(text));
}

URL URL::appendingPathComponent(std::string_view component) const
{
    std::string p(encodedPath());
    if (p.empty() || p.back() != '/')
        p += '/';
    std::string encoded = percentEncodePath(component);
    // The separator is already in `p`, so "/a" plus "/b" gives "/a/b" and not "/a//b".
    if (!encoded.empty() && encoded.front() == '/')
        encoded.erase(0, 1);
    p += encoded;
    return withPath(p);
}

URL URL::appendingPathExtension(std::string_view extension) const
{
    if (extension.empty() || extension.find('/') != std::string_view::npos ||
        extension.find('\0') != std::string_view::npos)
        return *this;
    std::string p(encodedPath());
    // The slash is set aside so that the extension joins the name: "/a/b/" with "png" gives
    // "/a/b.png/".
    bool trailingSlash = p.size() > 1 && p.back() == '/';
    if (trailingSlash)
        p.pop_back();
    if (p.empty() || p.back() == '/')
        return *this;
    p += '.';
    p += percentEncodePath(extension, false);
    if (trailingSlash)
        p += '/';
    return withPath(p);
}

URL URL::deletingLastPathComponent() const
{
    std::string p(encodedPath());
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return withPath("");
    // The parent keeps its slash: "/a/b/" gives "/a/", "/a" gives "/", and "/" stays "/".
    return withPath(p.substr(0, slash + 1));
}

} // namespace platform
