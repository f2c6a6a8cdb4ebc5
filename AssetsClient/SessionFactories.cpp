/*
 * Sets or clears the cache on the configuration, then builds the session from it, in that order so
 * that the session starts with the intended cache.
 */
#include "AssetsClient/SessionFactories.h"

#include "Platform/Networking/NSURLCache.h"

namespace VelkoAssetsClientNotificationService {

std::shared_ptr<platform::NSURLSession> cached(std::string name, platform::NSURLSessionConfiguration& configuration,
                                               std::int64_t memoryCapacity, std::int64_t diskCapacity)
{
    configuration.setURLCache(platform::NSURLCache::initWithMemoryCapacity(memoryCapacity, diskCapacity, std::move(name)));
    return platform::NSURLSession::sessionWithConfiguration(configuration);
}

std::shared_ptr<platform::NSURLSession> uncached(platform::NSURLSessionConfiguration& configuration)
{
    // With no cache here, the live client's store step, remove and removeAll do nothing.
    configuration.setURLCache(nullptr);
    return platform::NSURLSession::sessionWithConfiguration(configuration);
}

} // namespace VelkoAssetsClientNotificationService
