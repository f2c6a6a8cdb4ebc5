// URL sessions for the asset client, with or without a response cache of their own.
//
//   auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
//   AssetsClient client = AssetsClient::live(uncached(configuration), DispatchQueue::main());
//
// Both change the caller's configuration in place (its URLCache) before making the session.
#pragma once

#include "Platform/Networking/NSURLSession.h"
#include "Platform/Networking/NSURLSessionConfiguration.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VelkoAssetsClientNotificationService {

// A session with a new response cache of the given capacities, replacing any cache the
// configuration had. `name` is the cache's disk path, handed over unchanged: where a relative
// name lies is the cache's rule (NSURLCache.h).
std::shared_ptr<platform::NSURLSession> cached(std::string name, platform::NSURLSessionConfiguration& configuration,
                                               std::int64_t memoryCapacity, std::int64_t diskCapacity);

// A session without any response cache: nothing is stored or looked up.
std::shared_ptr<platform::NSURLSession> uncached(platform::NSURLSessionConfiguration& configuration);

} // namespace VelkoAssetsClientNotificationService
