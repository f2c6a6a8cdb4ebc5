// NSURLCache: a response cache with a memory tier and a disk tier. Responses are keyed by the
// request's URL text. The disk tier keeps an SQLite index ("Cache.db") beside one body file per
// response under its directory; each tier keeps within its capacity by dropping the least
// recently used responses. Any thread may use a cache at any time.
//
// The disk path: an absolute path is used as it is; a relative one is taken under the caches
// directory of the main bundle (NSFileManager). The directory is made on first use. Without a
// path, or with a disk capacity of 0, the cache keeps responses in memory only.
//
//   auto cache = NSURLCache::initWithMemoryCapacity(4 << 20, 64 << 20, "com.example.images");
//   configuration.URLCache = cache;
//
// A response larger than a twentieth of a tier's capacity is not kept in that tier. Storage
// failures (a full or read-only disk) are not reported: the cache then just holds less.
#pragma once

#include "Platform/Networking/NSCachedURLResponse.h"
#include "Platform/Networking/NSURLRequest.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class NSURLCache {
public:
    static std::shared_ptr<NSURLCache> initWithMemoryCapacity(std::int64_t memoryCapacity,
                                                              std::int64_t diskCapacity,
                                                              std::optional<std::string> diskPath);
    ~NSURLCache();
    NSURLCache(const NSURLCache&) = delete;
    NSURLCache& operator=(const NSURLCache&) = delete;

    // The stored response for the request's URL, from memory or else from disk; none when the
    // cache holds none. A response read from disk is kept in memory too.
    std::optional<NSCachedURLResponse> cachedResponseForRequest(const NSURLRequest& request) const;
    // Stores `cachedResponse` for the request's URL, replacing what was stored for it.
    void storeCachedResponse(const NSCachedURLResponse& cachedResponse, const NSURLRequest& request);
    void removeCachedResponseForRequest(const NSURLRequest& request);
    void removeAllCachedResponses();

    std::int64_t memoryCapacity() const;
    std::int64_t diskCapacity() const;
    std::int64_t currentMemoryUsage() const;
    std::int64_t currentDiskUsage() const;

    struct Storage;

private:
    explicit NSURLCache(std::unique_ptr<Storage> storage);
    std::unique_ptr<Storage> storage_;
};

} // namespace platform
