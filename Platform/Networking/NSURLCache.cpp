#include "Platform/Networking/NSURLCache.h"

#include <map>
#include <mutex>

namespace platform {

// Interim memory-only storage until the disk tier lands.
struct NSURLCache::Storage {
    std::int64_t memoryCapacity;
    std::int64_t diskCapacity;
    mutable std::mutex mutex;
    std::map<std::string, NSCachedURLResponse> entries;
};

NSURLCache::NSURLCache(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
NSURLCache::~NSURLCache() = default;

std::shared_ptr<NSURLCache> NSURLCache::initWithMemoryCapacity(std::int64_t memoryCapacity, std::int64_t diskCapacity,
                                                               std::optional<std::string>)
{
    auto storage = std::make_unique<Storage>();
    storage->memoryCapacity = memoryCapacity;
    storage->diskCapacity = diskCapacity;
    return std::shared_ptr<NSURLCache>(new NSURLCache(std::move(storage)));
}

std::optional<NSCachedURLResponse> NSURLCache::cachedResponseForRequest(const NSURLRequest& request) const
{
    std::lock_guard lock(storage_->mutex);
    auto found = storage_->entries.find(request.url.absoluteString());
    if (found == storage_->entries.end())
        return std::nullopt;
    return found->second;
}

void NSURLCache::storeCachedResponse(const NSCachedURLResponse& cachedResponse, const NSURLRequest& request)
{
    std::lock_guard lock(storage_->mutex);
    NSCachedURLResponse stored = cachedResponse;
    stored.storedAt = std::chrono::system_clock::now();
    storage_->entries.insert_or_assign(request.url.absoluteString(), std::move(stored));
}

void NSURLCache::removeCachedResponseForRequest(const NSURLRequest& request)
{
    std::lock_guard lock(storage_->mutex);
    storage_->entries.erase(request.url.absoluteString());
}

void NSURLCache::removeAllCachedResponses()
{
    std::lock_guard lock(storage_->mutex);
    storage_->entries.clear();
}

std::int64_t NSURLCache::memoryCapacity() const { return storage_->memoryCapacity; }
std::int64_t NSURLCache::diskCapacity() const { return storage_->diskCapacity; }
std::int64_t NSURLCache::currentMemoryUsage() const
{
    std::lock_guard lock(storage_->mutex);
    std::int64_t total = 0;
    for (const auto& [key, entry] : storage_->entries)
        total += static_cast<std::int64_t>(entry.data.size());
    return total;
}
std::int64_t NSURLCache::currentDiskUsage() const { return 0; }

} // namespace platform
