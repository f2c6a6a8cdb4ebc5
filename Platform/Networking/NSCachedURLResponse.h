// NSCachedURLResponse: a response and its body as a response cache keeps them.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Networking/NSURLResponse.h"

#include <chrono>
#include <memory>
#include <optional>

namespace platform {

enum class NSURLCacheStoragePolicy { allowed = 0, allowedInMemoryOnly = 1, notAllowed = 2 };

struct NSCachedURLResponse {
    std::shared_ptr<const NSURLResponse> response;
    Data data;
    NSURLCacheStoragePolicy storagePolicy = NSURLCacheStoragePolicy::allowed;
    // When the cache stored it; set by the cache, none on a response not read from one.
    std::optional<std::chrono::system_clock::time_point> storedAt;

    // The default storage policy (allowed: memory and disk).
    static NSCachedURLResponse initWithResponse(std::shared_ptr<const NSURLResponse> response, Data data)
    {
        return NSCachedURLResponse{std::move(response), std::move(data), NSURLCacheStoragePolicy::allowed, std::nullopt};
    }
};

} // namespace platform
