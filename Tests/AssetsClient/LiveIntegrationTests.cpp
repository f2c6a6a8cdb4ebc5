// The live client on the real URL session, against a loopback HTTP server.
#include "AssetsClient/AssetsClient.h"
#include "AssetsClient/SessionFactories.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Networking/NSURLCache.h"
#include "Platform/Networking/NSURLError.h"
#include "Tests/Support/LoopbackHTTPServer.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace VelkoAssetsClientNotificationService;
using platform::DispatchQueue;
using platform::NSURLSessionConfiguration;
using platform::URL;
using testing_support::LoopbackHTTPServer;
using testing_support::readFile;

namespace {

// The bound on one wait for the main queue. A completion that does not come then shows up as a
// failed assertion after 30 seconds instead of a test that hangs.
constexpr auto limit = std::chrono::seconds(30);

// The clients here deliver their results on the main queue, so the test must run that queue itself
// while it waits; blocking on a future would keep the completions from running.
bool runMainUntil(const std::function<bool()>& condition)
{
    return platform::runMainQueueUntil(condition, limit);
}

// Each test gets its own directory, server and configuration. The session factories change the
// configuration they are given, so a shared one would carry the cache setup of one test into the
// next.
class LiveOnLoopback : public ::testing::Test {
protected:
    testing_support::TemporaryDeviceRoot root;
    LoopbackHTTPServer server;
    NSURLSessionConfiguration configuration = NSURLSessionConfiguration::defaultSessionConfiguration();

    // A relative path that ends in a slash, such as "B/", gives a directory instead of a file
    // name; a test that passes one has to take the final path from the result.
    URL destination(std::string_view relative) { return URL::fileURLWithPath((root.path() / relative).string()); }
};

} // namespace

TEST_F(LiveOnLoopback, ConcurrentRequestsShareOneTransferAndEachGetsItsOwnFile)
{
    // Large enough that the session keeps the body in a file: each destination is then a kernel copy.
    const std::string body = testing_support::patternBytes(3 << 20);
    // The response is held back so that the later requests find the transfer still open. If it
    // could finish early, they would start a second one and the request count below would be 2.
    server.route("/video.mp4", LoopbackHTTPServer::Response::largeBody(body.size(), "video/mp4").heldUntilReleased());
    // With no cache in the session, a count of one request can come only from sharing the
    // transfer, not from a stored response.
    AssetsClient client = AssetsClient::live(uncached(configuration), DispatchQueue::main());
    URL url = server.url("/video.mp4");

    std::vector<AssetsClient::FileResult> files;
    std::optional<AssetsClient::DataResult> data;
    // The completions change these locals without a lock because they run on the main queue, which
    // this thread drives inside runMainUntil. The flag stays false once one completion has run
    // elsewhere.
    bool onMain = true;
    auto fileDone = [&](AssetsClient::FileResult result) {
        onMain = onMain && DispatchQueue::main()->isCurrent();
        files.push_back(std::move(result));
    };
    client.file(url, destination("A/clip.mp4"), Priority::background, FetchPolicy::standard, fileDone);
    // Seeing the request at the server proves that the transfer is under way before the other two
    // ask for the same URL.
    ASSERT_TRUE(server.waitForRequests("/video.mp4", 1));
    client.file(url, destination("B/"), Priority::userInitiated, FetchPolicy::standard, fileDone);
    client.data(url, Priority::background, FetchPolicy::standard, [&](AssetsClient::DataResult result) { data = result; });
    server.release("/video.mp4");

    // Here data only says that the completion ran; whether it brought bytes or an error is tested
    // on the inner result further down.
    ASSERT_TRUE(runMainUntil([&] { return files.size() == 2 && data; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(server.requestCount("/video.mp4"), 1);
    for (const auto& file : files) {
        ASSERT_TRUE(file) << file.error().description;
        // The comparison is made inside EXPECT_TRUE so that a mismatch prints the path and not two
        // bodies of 3 MiB.
        EXPECT_TRUE(readFile(file->path()) == body) << file->path();
    }
    ASSERT_TRUE(*data);
    EXPECT_EQ((*data)->size(), body.size());
}

TEST_F(LiveOnLoopback, WithdrawingTheOnlyRequestCancelsTheTransferAndLaterOnesStartAfresh)
{
    // Holding the answer keeps the first transfer from completing before it is withdrawn.
    server.route("/slow.png", LoopbackHTTPServer::Response::ok("PNG", "image/png").heldUntilReleased());
    AssetsClient client = AssetsClient::live(uncached(configuration), DispatchQueue::main());
    URL url = server.url("/slow.png");

    bool withdrawnRan = false;
    auto cancel = client.data(url, Priority::background, FetchPolicy::standard,
                              [&](AssetsClient::DataResult) { withdrawnRan = true; });
    // Withdrawing after the server has the request tests the cancelling of a running transfer, not
    // of one that was never sent.
    ASSERT_TRUE(server.waitForRequests("/slow.png", 1));
    cancel();

    std::optional<AssetsClient::DataResult> later;
    client.data(url, Priority::background, FetchPolicy::standard, [&](AssetsClient::DataResult result) { later = result; });
    // A second arrival shows that the later request did not join the cancelled transfer.
    ASSERT_TRUE(server.waitForRequests("/slow.png", 2));
    server.release("/slow.png");
    ASSERT_TRUE(runMainUntil([&] { return later.has_value(); }));
    ASSERT_TRUE(*later) << later->error().description;
    EXPECT_EQ((*later)->stringView(), "PNG");
    // Anything the cancelled transfer could still post has been posted by now.
    platform::drainMainQueue();
    EXPECT_FALSE(withdrawnRan);
}

TEST_F(LiveOnLoopback, TransferFailuresPassThroughAndTheNextRequestLoadsAgain)
{
    // The connection breaks after 1000 of the 200000 promised bytes, so the failure comes in the
    // middle of a body and not at connecting.
    server.route("/cut.jpg", LoopbackHTTPServer::Response::largeBody(200000, "image/jpeg").resetAfter(1000));
    AssetsClient client = AssetsClient::live(uncached(configuration), DispatchQueue::main());
    URL url = server.url("/cut.jpg");

    std::optional<AssetsClient::FileResult> first;
    client.file(url, destination("cut.jpg"), Priority::userInitiated, FetchPolicy::standard,
                [&](AssetsClient::FileResult result) { first = result; });
    ASSERT_TRUE(runMainUntil([&] { return first.has_value(); }));
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error().domain, platform::NSURLErrorDomain);
    // A partial body must not be left where the caller expects a whole file.
    EXPECT_FALSE(std::filesystem::exists(root.path() / "cut.jpg"));

    server.route("/cut.jpg", LoopbackHTTPServer::Response::ok("whole", "image/jpeg"));
    std::optional<AssetsClient::FileResult> second;
    client.file(url, destination("cut.jpg"), Priority::userInitiated, FetchPolicy::standard,
                [&](AssetsClient::FileResult result) { second = result; });
    ASSERT_TRUE(runMainUntil([&] { return second.has_value(); }));
    ASSERT_TRUE(*second) << second->error().description;
    EXPECT_EQ(readFile(root.path() / "cut.jpg"), "whole");
    // One request for the broken transfer and one for the good one: the failure is not kept as an
    // answer, and the count runs on when the route is replaced.
    EXPECT_EQ(server.requestCount("/cut.jpg"), 2);
}

TEST_F(LiveOnLoopback, ACachedSessionStoresA404AndCacheFalseBypassesTheCacheEvenWhenCacheOnly)
{
    server.route("/missing", LoopbackHTTPServer::Response::notFoundHTML());
    server.route("/fresh.png", LoopbackHTTPServer::Response::ok("fresh", "image/png"));
    auto session = cached("com.example.vossel.tests.assets", configuration, 1 << 20, 8 << 20);
    // Read after the call to cached, which puts its new cache into this configuration.
    auto cache = configuration.URLCache;
    ASSERT_TRUE(cache);
    AssetsClient client = AssetsClient::live(session, DispatchQueue::main());

    std::optional<AssetsClient::DataResult> notFound;
    client.data(server.url("/missing"), Priority::background, FetchPolicy::standard,
                [&](AssetsClient::DataResult result) { notFound = result; });
    ASSERT_TRUE(runMainUntil([&] { return notFound.has_value(); }));
    // An HTTP error status still counts as a successful load: the caller gets the HTML page of the
    // 404 as its data.
    ASSERT_TRUE(*notFound) << notFound->error().description;
    EXPECT_NE((*notFound)->stringView().find("<html"), std::string_view::npos);
    EXPECT_TRUE(cache->cachedResponseForRequest({server.url("/missing")}));

    // Not cached yet: a cache-only request fails with the session's own error...
    URL fresh = server.url("/fresh.png");
    std::optional<AssetsClient::DataResult> cacheOnly;
    client.data(fresh, Priority::background, FetchPolicy::cacheOnly, [&](AssetsClient::DataResult r) { cacheOnly = r; });
    ASSERT_TRUE(runMainUntil([&] { return cacheOnly.has_value(); }));
    ASSERT_FALSE(*cacheOnly);
    EXPECT_EQ(cacheOnly->error().domain, platform::NSURLErrorDomain);
    // The refusal came from the session without a request to the server.
    EXPECT_EQ(server.requestCount("/fresh.png"), 0);

    // ...unless the URL asks to bypass the caches.
    std::optional<AssetsClient::DataResult> bypass;
    // The query parameter wins over the cacheOnly policy passed beside it. The server counts by
    // path, so this load appears under "/fresh.png" and takes that count from 0 to 1.
    client.data(server.url("/fresh.png?cache=false"), Priority::background, FetchPolicy::cacheOnly,
                [&](AssetsClient::DataResult r) { bypass = r; });
    ASSERT_TRUE(runMainUntil([&] { return bypass.has_value(); }));
    ASSERT_TRUE(*bypass) << bypass->error().description;
    EXPECT_EQ((*bypass)->stringView(), "fresh");
    EXPECT_EQ(server.requestCount("/fresh.png"), 1);

    client.remove(server.url("/missing"));
    EXPECT_FALSE(cache->cachedResponseForRequest({server.url("/missing")}));
}

TEST(SessionFactories, CachedInstallsANewCacheAndUncachedRemovesIt)
{
    testing_support::TemporaryDeviceRoot root;
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    // A small cache with no disk part, there only to be replaced; its 1024 bytes differ from the
    // 4096 asked for below.
    auto earlier = platform::NSURLCache::initWithMemoryCapacity(1024, 0, std::nullopt);
    configuration.URLCache = earlier;

    auto cachedSession = cached("com.example.vossel.tests.factory", configuration, 4096, 65536);
    ASSERT_TRUE(configuration.URLCache);
    EXPECT_NE(configuration.URLCache, earlier);
    EXPECT_EQ(configuration.URLCache->memoryCapacity(), 4096);
    EXPECT_EQ(configuration.URLCache->diskCapacity(), 65536);
    // The session and the caller's configuration must hold the very same cache, since removing an
    // entry through one has to be seen by the other.
    EXPECT_EQ(cachedSession->configuration().URLCache, configuration.URLCache);

    auto plainSession = uncached(configuration);
    EXPECT_FALSE(configuration.URLCache);
    EXPECT_FALSE(plainSession->configuration().URLCache);
    // An empty cache field stays empty in a session made directly from the configuration; no
    // default cache steps in.
    EXPECT_FALSE(platform::NSURLSession::sessionWithConfiguration(configuration)->configuration().URLCache);
}
