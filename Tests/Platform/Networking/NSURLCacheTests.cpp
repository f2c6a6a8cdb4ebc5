#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Networking/NSHTTPURLResponse.h"
#include "Platform/Networking/NSURLCache.h"
#include "Tests/Support/LoopbackHTTPServer.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace platform;
using testing_support::TemporaryDeviceRoot;

namespace {

NSURLRequest requestFor(std::string_view text) { return NSURLRequest{*URL::withString(text)}; }

NSCachedURLResponse responseFor(std::string_view text, std::string body, int status = 200, HTTPHeaderFields extra = {})
{
    extra.emplace("Content-Type", "image/png");
    return NSCachedURLResponse::initWithResponse(
        std::make_shared<const NSHTTPURLResponse>(*URL::withString(text), status, std::move(extra)), Data(body));
}

std::string key(int i) { return "https://example.com/item/" + std::to_string(i); }

} // namespace

TEST(URLCache, DiskTierKeepsResponsesAcrossInstancesUntilRemoved)
{
    TemporaryDeviceRoot root;
    std::string directory = (root.path() / "cache").string();
    {
        auto cache = NSURLCache::initWithMemoryCapacity(1 << 20, 10 << 20, directory);
        cache->storeCachedResponse(responseFor(key(1), "first body", 404, {{"ETag", "\"v1\""}}), requestFor(key(1)));
        cache->storeCachedResponse(responseFor(key(2), "second"), requestFor(key(2)));
        cache->storeCachedResponse(responseFor(key(2), "second, replaced"), requestFor(key(2)));
        EXPECT_EQ(cache->currentDiskUsage(), std::int64_t(std::string("first body").size() + std::string("second, replaced").size()));
    }
    auto cache = NSURLCache::initWithMemoryCapacity(0, 10 << 20, directory); // disk tier alone
    auto first = cache->cachedResponseForRequest(requestFor(key(1)));
    ASSERT_TRUE(first);
    auto http = std::dynamic_pointer_cast<const NSHTTPURLResponse>(first->response);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->statusCode(), 404);
    EXPECT_EQ(http->URL(), *URL::withString(key(1)));
    EXPECT_EQ(http->MIMEType(), "image/png");
    EXPECT_EQ(http->valueForHTTPHeaderField("etag"), "\"v1\"");
    EXPECT_EQ(first->data.stringView(), "first body");
    EXPECT_TRUE(first->storedAt);
    EXPECT_EQ(cache->cachedResponseForRequest(requestFor(key(2)))->data.stringView(), "second, replaced");
    EXPECT_FALSE(cache->cachedResponseForRequest(requestFor(key(3))));

    cache->removeCachedResponseForRequest(requestFor(key(1)));
    EXPECT_FALSE(cache->cachedResponseForRequest(requestFor(key(1))));
    EXPECT_TRUE(cache->cachedResponseForRequest(requestFor(key(2))));
    cache->removeAllCachedResponses();
    EXPECT_FALSE(cache->cachedResponseForRequest(requestFor(key(2))));
    EXPECT_EQ(cache->currentDiskUsage(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(directory) / "fsCachedData"));
}

TEST(URLCache, EachTierDropsLeastRecentlyUsedAndRefusesOversizedResponses)
{
    TemporaryDeviceRoot root;
    for (bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk ? "disk" : "memory");
        // Room for about 20 bodies of 4 KB; a body above 5 KB is never kept.
        auto cache = onDisk ? NSURLCache::initWithMemoryCapacity(0, 100'000, (root.path() / "lru").string())
                            : NSURLCache::initWithMemoryCapacity(100'000, 0, std::nullopt);
        cache->storeCachedResponse(responseFor(key(0), std::string(6'000, 'x')), requestFor(key(0)));
        EXPECT_FALSE(cache->cachedResponseForRequest(requestFor(key(0))));
        for (int i = 1; i <= 30; ++i) {
            cache->storeCachedResponse(responseFor(key(i), std::string(4'000, char('a' + i % 26))), requestFor(key(i)));
            if (i > 1) {
                ASSERT_TRUE(cache->cachedResponseForRequest(requestFor(key(1)))); // kept in use
            }
        }
        EXPECT_TRUE(cache->cachedResponseForRequest(requestFor(key(1))));
        EXPECT_FALSE(cache->cachedResponseForRequest(requestFor(key(2))));
        EXPECT_TRUE(cache->cachedResponseForRequest(requestFor(key(30))));
        EXPECT_LE(onDisk ? cache->currentDiskUsage() : cache->currentMemoryUsage(), 100'000);
    }
}

TEST(URLCache, ABodyFileLostBehindItsBackIsAMissAndInMemoryOnlyStaysOffDisk)
{
    TemporaryDeviceRoot root;
    auto directory = root.path() / "torn";
    auto cache = NSURLCache::initWithMemoryCapacity(0, 10 << 20, directory.string());
    cache->storeCachedResponse(responseFor(key(1), "body"), requestFor(key(1)));
    for (const auto& entry : std::filesystem::directory_iterator(directory / "fsCachedData"))
        std::filesystem::remove(entry.path());
    EXPECT_FALSE(cache->cachedResponseForRequest(requestFor(key(1))));
    EXPECT_EQ(cache->currentDiskUsage(), 0);

    auto both = NSURLCache::initWithMemoryCapacity(1 << 20, 10 << 20, directory.string());
    NSCachedURLResponse memoryOnly = responseFor(key(2), "memory only");
    memoryOnly.storagePolicy = NSURLCacheStoragePolicy::allowedInMemoryOnly;
    both->storeCachedResponse(memoryOnly, requestFor(key(2)));
    EXPECT_EQ(both->cachedResponseForRequest(requestFor(key(2)))->data.stringView(), "memory only");
    EXPECT_EQ(both->currentDiskUsage(), 0);
}

TEST(URLCache, RelativeDiskPathLiesUnderTheCachesDirectory)
{
    TemporaryDeviceRoot root;
    auto cache = NSURLCache::initWithMemoryCapacity(0, 1 << 20, "com.example.images");
    cache->storeCachedResponse(responseFor(key(1), "body"), requestFor(key(1)));
    auto caches = NSFileManager::defaultManager().URLForDirectory(SearchPathDirectory::caches, SearchPathDomainMask::user,
                                                                  std::nullopt, false);
    ASSERT_TRUE(caches);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(caches->path()) / "com.example.images" / "Cache.db"));
}

TEST(URLCacheConcurrent, ThreadsStoreReadAndRemoveTheSameKeys)
{
    TemporaryDeviceRoot root;
    auto cache = NSURLCache::initWithMemoryCapacity(64 << 10, 1 << 20, (root.path() / "shared").string());
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                int k = (t + i) % 8;
                auto request = requestFor(key(k));
                switch (i % 4) {
                case 0:
                case 1: cache->storeCachedResponse(responseFor(key(k), "body of " + std::to_string(k)), request); break;
                case 2:
                    if (auto cached = cache->cachedResponseForRequest(request);
                        cached && cached->data.stringView() != "body of " + std::to_string(k))
                        mismatches.fetch_add(1);
                    break;
                case 3: cache->removeCachedResponseForRequest(request); break;
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
