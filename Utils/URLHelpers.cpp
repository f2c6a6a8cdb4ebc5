/*
 * Builds URLs from address texts and answers yes-or-no questions about them; a part that is
 * missing or cannot be parsed gives none or false, not an error.
 */
#include "Utils/URLHelpers.h"

#include "Platform/Foundation/URLComponents.h"

namespace VelkoUtilsNotificationService {

using platform::URL;
using platform::URLComponents;

std::optional<URL> withPercentEncoding(std::string_view string)
{
    if (auto url = URL::withString(string))
        return url;
    if (auto components = URLComponents::withString(string))
        return components->url();
    return std::nullopt;
}

bool isUniversalLink(const URL& url, const HostSet& in)
{
    auto scheme = url.scheme();
    if (!scheme)
        return false;
    auto host = url.host();
    if (!host)
        return false;
    if (*scheme != "http" && *scheme != "https")
        return false;
    return in.contains(*host);
}

bool ignoresCacheAndPrefetch(const URL& url)
{
    // With false, the URL is taken as written and not resolved against a base.
    auto components = URLComponents::withURL(url, false);
    if (!components)
        return false;
    auto items = components->queryItems();
    if (!items)
        return false;
    for (const auto& item : *items) {
        // "?a=1&cache=false" matches at its second item; "?cache" has no value equal to "false"
        // and does not match.
        if (item.name == "cache" && item.value == "false")
            return true;
    }
    return false;
}

} // namespace VelkoUtilsNotificationService
