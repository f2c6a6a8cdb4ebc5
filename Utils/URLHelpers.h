// URL helpers of the utilities module: making a URL from a payload's address text, telling a
// universal link, and reading the cache=false marker. Plain functions: no state, no locks.
//
//   auto url = withPercentEncoding("https://cdn.example.com/a b.png");   // ".../a%20b.png"
//   isUniversalLink(*url, {"cdn.example.com"});                          // true
//   ignoresCacheAndPrefetch(*URL::withString("https://h/a.png?cache=false"));   // true
#pragma once

#include "Platform/Foundation/URL.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace VelkoUtilsNotificationService {

using HostSet = std::set<std::string, std::less<>>;

// A text the strict parser accepts comes back as that URL, byte for byte (escapes untouched).
// Otherwise the URL of the lenient components parse (URLComponents::withString), which
// percent-encodes what the strict parser refused; none when neither gives one.
std::optional<platform::URL> withPercentEncoding(std::string_view string);

// Whether `url` is an "http" or "https" link (exact, lower case) whose host, alone, is one of
// `in`, by exact text: no case folding, no subdomain matching.
bool isUniversalLink(const platform::URL& url, const HostSet& in);

// Whether `url`'s query holds an item named exactly "cache" with the value exactly "false"
// (after decoding), at any position. A marker in the fragment does not count.
bool ignoresCacheAndPrefetch(const platform::URL& url);

} // namespace VelkoUtilsNotificationService
