// URLComponents: a URL taken apart into its RFC 3986 components, each kept percent-encoded, with
// decoded readings beside them.
//
//   auto parts = URLComponents::withString("https://h/a b.png?cache=false&x");
//   parts->url()->absoluteString();   // "https://h/a%20b.png?cache=false&x"
//   parts->queryItems();              // {"cache", "false"}, {"x", none}
//
// `withString` is lenient where URL::withString is strict: component by component, it
// percent-encodes every character that the component may not hold (a space, a non-ASCII byte,
// a "%" that starts no escape, ...), keeping valid escapes as they are. It still gives none
// when the text cannot form a URL that way: an invalid scheme, a port that is not a number, an
// unclosed IPv6 host, a relative text whose first segment holds a ":".
// Values; any thread may use them.
#pragma once

#include "Platform/Foundation/URL.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One name=value pair of a query, decoded. A value is none for a bare "name" and empty for
// "name=".
struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;

    bool operator==(const URLQueryItem&) const = default;
};

class URLComponents {
public:
    // The lenient parse described above.
    static std::optional<URLComponents> withString(std::string_view text);
    // The components of `url`'s own text. There is no base to resolve against here, so
    // `resolvingAgainstBaseURL` changes nothing; it keeps the platform's signature.
    static std::optional<URLComponents> withURL(const URL& url, bool resolvingAgainstBaseURL = false);

    // The URL of the components' text, or none when that text is no URL (e.g. it is empty).
    std::optional<URL> url() const;
    // The components joined, percent-encoded.
    std::string string() const;

    const std::optional<std::string>& scheme() const { return scheme_; }
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    // The host alone, decoded: no user, password or port; an IPv6 host without its brackets.
    std::optional<std::string> host() const;
    // None when there is no port or it does not fit an int.
    std::optional<int> port() const;
    std::string path() const;
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;

    const std::optional<std::string>& percentEncodedHost() const { return host_; }
    const std::string& percentEncodedPath() const { return path_; }
    const std::optional<std::string>& percentEncodedQuery() const { return query_; }
    const std::optional<std::string>& percentEncodedFragment() const { return fragment_; }

    // The query's items in order, decoded ("+" stays "+"); none when there is no query at all,
    // empty for an empty one ("http://h/?").
    std::optional<std::vector<URLQueryItem>> queryItems() const;

    bool operator==(const URLComponents&) const = default;

private:
    URLComponents() = default;

    std::optional<std::string> scheme_;
    std::optional<std::string> userInfo_;
    std::optional<std::string> host_;
    std::optional<std::string> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

} // namespace platform
