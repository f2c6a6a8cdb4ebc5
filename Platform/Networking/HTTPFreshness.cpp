/*
 * Decides from a stored response's header fields whether it can be reused as it is, and builds the
 * conditional fields for asking the server again. isFresh lets Cache-Control veto first, then
 * fixes a date to measure from, picks a lifetime and compares the age with it. The helpers turn a
 * missing or unreadable field into none, which sends isFresh on to its next source.
 */
#include "Platform/Networking/HTTPFreshness.h"

#include "Platform/Networking/NSHTTPURLResponse.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

namespace platform {
namespace {

using Clock = std::chrono::system_clock;

std::optional<Clock::time_point> httpDate(const NSHTTPURLResponse& response, std::string_view field)
{
    auto text = response.valueForHTTPHeaderField(field);
    if (!text)
        return std::nullopt;
    // curl_getdate gives -1 for text it cannot parse, so a date before 1970 counts as unreadable
    // too.
    time_t seconds = curl_getdate(text->c_str(), nullptr);
    if (seconds < 0)
        return std::nullopt;
    return Clock::from_time_t(seconds);
}

// Strips blanks and quotes, then needs the whole rest to be digits: "\"60\"" reads as 60, while
// "60s", "-5", an empty text and a number too large for long long give none.
std::optional<long long> number(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '"'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '"'))
        text.remove_suffix(1);
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

struct CacheControl {
    bool noCache = false;
    bool noStore = false;
    std::optional<long long> maxAge;
};

CacheControl cacheControl(const NSHTTPURLResponse& response)
{
    CacheControl control;
    auto text = response.valueForHTTPHeaderField("Cache-Control");
    if (!text)
        return control;
    std::string lower = *text;
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view rest = lower;
    while (!rest.empty()) {
        // "public, max-age=60" is taken as "public", then " max-age=60", whose name is "max-age"
        // and whose value is 60.
        std::size_t comma = rest.find(',');
        std::string_view directive = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!directive.empty() && directive.front() == ' ')
            directive.remove_prefix(1);
        std::string_view name = directive.substr(0, directive.find('='));
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        if (name == "no-cache")
            control.noCache = true;
        else if (name == "no-store")
            control.noStore = true;
        else if (name == "max-age" && directive.find('=') != std::string_view::npos)
            control.maxAge = number(directive.substr(directive.find('=') + 1));
    }
    return control;
}

} // namespace

bool isFresh(const NSCachedURLResponse& cached, Clock::time_point now)
{
    auto http = std::dynamic_pointer_cast<const NSHTTPURLResponse>(cached.response);
    if (!http)
        return false;
    CacheControl control = cacheControl(*http);
    if (control.noCache || control.noStore)
        return false;
    // Without a Date, the time the cache stored the response stands in.
    std::optional<Clock::time_point> date = httpDate(*http, "Date");
    if (!date)
        date = cached.storedAt;
    if (!date)
        return false;

    Clock::duration lifetime{};
    if (control.maxAge) {
        lifetime = std::chrono::seconds(*control.maxAge);
    } else if (http->valueForHTTPHeaderField("Expires")) {
        // An Expires that does not parse ("0", say) means already expired.
        auto expires = httpDate(*http, "Expires");
        if (!expires)
            return false;
        // An Expires before Date gives a negative lifetime, which no age can be below.
        lifetime = *expires - *date;
    } else if (auto lastModified = httpDate(*http, "Last-Modified"); lastModified && http->statusCode() == 200) {
        // Last modified ten days before Date: fresh for one day.
        lifetime = (*date - *lastModified) / 10;
    } else {
        return false;
    }
    // A Date ahead of the local clock counts as age zero. A Date 100 seconds old with an Age of 30
    // makes 130, which is stale under max-age=120.
    Clock::duration age = std::max(Clock::duration::zero(), now - *date);
    if (auto ageField = http->valueForHTTPHeaderField("Age"))
        if (auto seconds = number(*ageField))
            age += std::chrono::seconds(*seconds);
    return age < lifetime;
}

std::vector<std::string> revalidationHeaders(const NSCachedURLResponse& cached)
{
    std::vector<std::string> fields;
    auto http = std::dynamic_pointer_cast<const NSHTTPURLResponse>(cached.response);
    if (!http)
        return fields;
    if (auto etag = http->valueForHTTPHeaderField("ETag"))
        fields.push_back("If-None-Match: " + *etag);
    if (auto lastModified = http->valueForHTTPHeaderField("Last-Modified"))
        fields.push_back("If-Modified-Since: " + *lastModified);
    return fields;
}

} // namespace platform
