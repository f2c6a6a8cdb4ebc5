/*
 * Takes URL text apart into optional, still-encoded components and joins them again. withString is
 * the lenient way in: it splits the text, encodes what each component may not hold, then has the
 * strict URL parser check the joined result. withURL copies the components of an existing URL
 * without encoding them. The accessors decode on the way out, and those that cut a component
 * further do so before decoding, so an escaped delimiter is never taken for a real one.
 */
#include "Platform/Foundation/URLComponents.h"

#include "Platform/Foundation/PercentEncoding.h"

#include <charconv>

namespace platform {
namespace {

bool userInfoAllowed(unsigned char c) { return isUnreservedChar(c) || isSubDelimChar(c) || c == ':'; }
// ":" is left out because in an authority it would read as the start of the port; bracketed IPv6
// hosts bypass this set.
bool hostAllowed(unsigned char c) { return isUnreservedChar(c) || isSubDelimChar(c); }
bool pathAllowed(unsigned char c) { return isPathChar(c) || c == '/'; }
// Serves fragments as well. "#" is refused, so a second one in the text, as in "#a#b", becomes
// "%23".
bool queryAllowed(unsigned char c) { return pathAllowed(c) || c == '?'; }

// Percent-encodes every byte `allowed` refuses; a "%" that starts a valid escape is kept.
template <class Allowed>
std::string encode(std::string_view text, Allowed allowed)
{
    return percentEncode(text, allowed, Escapes::keep);
}

bool isScheme(std::string_view text)
{
    if (text.empty() || !isAlphaChar(static_cast<unsigned char>(text.front())))
        return false;
    for (unsigned char c : text)
        if (!isAlphaChar(c) && !isDigitChar(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// The RFC 3986 appendix B split: scheme, authority, path, query, fragment.
struct Split {
    std::optional<std::string_view> scheme, authority, query, fragment;
    std::string_view path;
};

Split split(std::string_view text)
{
    Split parts;
    std::size_t stop = text.find_first_of(":/?#");
    if (stop != std::string_view::npos && stop > 0 && text[stop] == ':') {
        parts.scheme = text.substr(0, stop);
        text.remove_prefix(stop + 1);
    }
    if (text.starts_with("//")) {
        std::size_t end = text.find_first_of("/?#", 2);
        parts.authority = text.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    // The fragment is cut off before the query is sought, since a "?" after "#" belongs to the
    // fragment: "a#b?c" has the fragment "b?c" and no query.
    std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    parts.path = text;
    return parts;
}

struct Authority {
    std::optional<std::string_view> userInfo;
    std::string_view host;
    std::optional<std::string_view> port;
};

// Gives none for an unclosed "[", for anything but ":" after "]", and for a port that is not all
// digits. An empty port, as in "h:", is accepted and kept.
std::optional<Authority> splitAuthority(std::string_view authority)
{
    Authority parts;
    // The last "@" ends the user information, so "a@b@h" has the host "h"; withString then encodes
    // the earlier one as "%40".
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        parts.userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    std::size_t portColon = std::string_view::npos;
    // The colons of an IPv6 literal are not port separators, so the port is looked for only behind
    // the bracket: "[::1]:80" gives the host "[::1]" and the port "80".
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::nullopt;
            portColon = close + 1;
        }
    } else {
        portColon = authority.rfind(':');
    }
    if (portColon != std::string_view::npos) {
        parts.port = authority.substr(portColon + 1);
        authority = authority.substr(0, portColon);
        for (unsigned char c : *parts.port)
            if (!isDigitChar(c))
                return std::nullopt;
    }
    parts.host = authority;
    return parts;
}

std::optional<std::string> decoded(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return percentDecode(*text);
}

} // namespace

std::optional<URLComponents> URLComponents::withString(std::string_view text)
{
    Split parts = split(text);
    URLComponents components;
    if (parts.scheme) {
        if (!isScheme(*parts.scheme))
            return std::nullopt;
        components.scheme_ = std::string(*parts.scheme);
    }
    if (parts.authority) {
        auto authority = splitAuthority(*parts.authority);
        if (!authority)
            return std::nullopt;
        if (authority->userInfo)
            components.userInfo_ = encode(*authority->userInfo, userInfoAllowed);
        // A bracketed literal is copied as it is, because encoding would turn its brackets and
        // colons into escapes.
        if (authority->host.starts_with('['))
            components.host_ = std::string(authority->host);
        else
            components.host_ = encode(authority->host, hostAllowed);
        if (authority->port)
            components.port_ = std::string(*authority->port);
    }
    components.path_ = encode(parts.path, pathAllowed);
    if (parts.query)
        components.query_ = encode(*parts.query, queryAllowed);
    if (parts.fragment)
        components.fragment_ = encode(*parts.fragment, queryAllowed);
    // What encoding cannot mend, such as a ":" in a relative text's first segment or a bad
    // IPv6 literal, the strict parser still refuses.
    std::string joined = components.string();
    // Empty text is a valid set of components though URL::withString refuses it, so the check is
    // skipped; url() then gives none.
    if (!joined.empty() && !URL::withString(joined))
        return std::nullopt;
    return components;
}

// No encoding and no second strict check, so string() gives back the URL's own text as long as the
// components are unchanged.
std::optional<URLComponents> URLComponents::withURL(const URL& url, bool)
{
    Split parts = split(url.absoluteString());
    URLComponents components;
    if (parts.scheme)
        components.scheme_ = std::string(*parts.scheme);
    if (parts.authority) {
        auto authority = splitAuthority(*parts.authority);
        if (!authority)
            return std::nullopt;
        if (authority->userInfo)
            components.userInfo_ = std::string(*authority->userInfo);
        components.host_ = std::string(authority->host);
        if (authority->port)
            components.port_ = std::string(*authority->port);
    }
    components.path_ = std::string(parts.path);
    if (parts.query)
        components.query_ = std::string(*parts.query);
    if (parts.fragment)
        components.fragment_ = std::string(*parts.fragment);
    return components;
}

std::string URLComponents::string() const
{
    std::string text;
    if (scheme_)
        text += *scheme_ + ':';
    if (host_) {
        text += "//";
        if (userInfo_)
            text += *userInfo_ + '@';
        text += *host_;
        if (port_)
            text += ':' + *port_;
    }
    text += path_;
    if (query_)
        text += '?' + *query_;
    if (fragment_)
        text += '#' + *fragment_;
    return text;
}

std::optional<URL> URLComponents::url() const { return URL::withString(string()); }

std::optional<std::string> URLComponents::user() const
{
    if (!userInfo_)
        return std::nullopt;
    // Only the first ":" separates: "a:b:c" is the user "a" with the password "b:c". Without a
    // colon, find gives npos and the whole text is the user.
    return percentDecode(userInfo_->substr(0, userInfo_->find(':')));
}

std::optional<std::string> URLComponents::password() const
{
    if (!userInfo_)
        return std::nullopt;
    std::size_t colon = userInfo_->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return percentDecode(userInfo_->substr(colon + 1));
}

std::optional<std::string> URLComponents::host() const
{
    if (!host_)
        return std::nullopt;
    // The brackets belong to the URL syntax, not to the address: "[::1]" is returned as "::1".
    if (host_->size() >= 2 && host_->front() == '[' && host_->back() == ']')
        return host_->substr(1, host_->size() - 2);
    return percentDecode(*host_);
}

std::optional<int> URLComponents::port() const
{
    if (!port_ || port_->empty())
        return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(port_->data(), port_->data() + port_->size(), value);
    // The digits may still exceed an int, as "99999999999" does; from_chars then reports an error
    // and the result is none.
    if (error != std::errc() || end != port_->data() + port_->size())
        return std::nullopt;
    return value;
}

// Unlike URL::path(), this keeps a trailing slash.
std::string URLComponents::path() const { return percentDecode(path_); }
std::optional<std::string> URLComponents::query() const { return decoded(query_); }
std::optional<std::string> URLComponents::fragment() const { return decoded(fragment_); }

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const
{
    if (!query_)
        return std::nullopt;
    std::vector<URLQueryItem> items;
    // An empty query gives an empty list, whereas no query at all gives none.
    if (query_->empty())
        return items;
    std::string_view rest = *query_;
    for (;;) {
        std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        // The first "=" ends the name, and a missing one leaves the value none: "a=1&b&c=" gives
        // "1", none and an empty value. A "+" stays a plus, since only percent escapes are
        // decoded.
        std::size_t equals = piece.find('=');
        URLQueryItem item{percentDecode(piece.substr(0, equals)), std::nullopt};
        if (equals != std::string_view::npos)
            item.value = percentDecode(piece.substr(equals + 1));
        items.push_back(std::move(item));
        // Checked after the push, so the last piece is kept even when empty: "a&" gives two items,
        // the second with an empty name.
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

} // namespace platform
