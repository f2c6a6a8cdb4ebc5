// HTTP's caching rules for a stored response, as the session's default cache policy applies
// them: whether it is still fresh, and the conditional request fields that revalidate it.
// Internal to the session.
#pragma once

#include "Platform/Networking/NSCachedURLResponse.h"

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// Fresh while its age is below its freshness lifetime: max-age, else Expires minus Date, else a
// tenth of the time since Last-Modified (200 responses only). no-cache and no-store make it stale.
bool isFresh(const NSCachedURLResponse& cached, std::chrono::system_clock::time_point now);

// "If-None-Match: <ETag>" and "If-Modified-Since: <Last-Modified>" for the validators it has;
// empty when it has none (or is not an HTTP response).
std::vector<std::string> revalidationHeaders(const NSCachedURLResponse& cached);

} // namespace platform
