// NSURLRequest: what a data task loads. A URL, a cache policy and a timeout interval; a request
// has no other fields.
//
//   NSURLRequest request{url, NSURLRequestCachePolicy::returnCacheDataElseLoad, 60.0};
#pragma once

#include "Platform/Foundation/URL.h"

namespace platform {

// The platform's numbers for the cache policies.
enum class NSURLRequestCachePolicy : unsigned {
    // HTTP's caching rules: a fresh stored response answers, a stale one is revalidated.
    useProtocolCachePolicy = 0,
    // A stored response answers whatever its age; without one the URL is loaded.
    returnCacheDataElseLoad = 2,
    // Only a stored response answers; without one the task fails (resource unavailable).
    returnCacheDataDontLoad = 3,
    // The cache is neither read nor consulted for revalidation.
    reloadIgnoringLocalAndRemoteCacheData = 4,
};

struct NSURLRequest {
    URL url;
    NSURLRequestCachePolicy cachePolicy = NSURLRequestCachePolicy::useProtocolCachePolicy;
    // The longest a transfer may go without receiving data, connection set-up included, in
    // seconds. A slow download that keeps receiving is never cut off by it.
    double timeoutInterval = 60.0;
};

} // namespace platform
