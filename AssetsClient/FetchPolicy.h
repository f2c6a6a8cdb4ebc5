// FetchPolicy: how a request may use the URL session's response cache. Equality and hash go by
// the case (the default for an enumeration).
#pragma once

#include <cstdint>

namespace VelkoAssetsClientNotificationService {

enum class FetchPolicy : std::uint8_t {
    // The session's usual HTTP caching rules.
    standard = 0,
    // Answer from the response cache only; never load.
    cacheOnly = 1,
    // Answer from the response cache if it holds the URL, else load.
    cacheElseLoad = 2,
};

} // namespace VelkoAssetsClientNotificationService
