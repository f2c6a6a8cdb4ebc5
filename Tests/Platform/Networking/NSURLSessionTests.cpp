#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Networking/NSURLError.h"
#include "Platform/Networking/NSURLSession.h"
#include "Tests/Platform/Networking/SessionTestSupport.h"
#include "Tests/Support/LoopbackHTTPServer.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace platform;
using namespace session_tests;
using testing_support::LoopbackHTTPServer;
using testing_support::patternBytes;
using Response = LoopbackHTTPServer::Response;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<NSURLSession> makeSession(long connectionsPerHost = 6)
{
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    configuration.HTTPMaximumConnectionsPerHost = connectionsPerHost;
    return NSURLSession::sessionWithConfiguration(configuration);
}

// Loads `url` once and gives what its handler received; checks it ran once, on the callback thread.
Outcome load(const URL& url, double timeout = 30.0)
{
    Recorder recorder;
    Outcome outcome;
    {
        auto session = makeSession();
        session->dataTaskWithRequest({url, NSURLRequestCachePolicy::useProtocolCachePolicy, timeout},
                                     recorder.handler(session))
            ->resume();
        outcome = recorder.first();
    } // the session's end flushes any second call
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_TRUE(outcome.onCallbackThread);
    return outcome;
}

} // namespace

TEST(URLSessionConcurrent, GivesBodyStatusHeadersAndMIMEType)
{
    LoopbackHTTPServer server;
    server.route("/hello", Response::ok("hello", "Text/Plain; charset=utf-8").withHeader("X-Thing", "1"));
    Outcome outcome = load(server.url("/hello?x=1"));
    ASSERT_FALSE(outcome.error) << outcome.error->description;
    ASSERT_TRUE(outcome.data && outcome.http());
    EXPECT_EQ(outcome.data->stringView(), "hello");
    EXPECT_EQ(outcome.http()->statusCode(), 200);
    EXPECT_EQ(outcome.http()->URL(), server.url("/hello?x=1"));
    EXPECT_EQ(outcome.http()->MIMEType(), "text/plain");
    EXPECT_EQ(outcome.http()->expectedContentLength(), 5);
    EXPECT_EQ(outcome.http()->valueForHTTPHeaderField("x-thing"), "1");
    // No header of our own beyond what curl needs, and no compression asked for.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_FALSE(requests[0].header("Accept-Encoding"));
}

TEST(URLSessionConcurrent, ResponseURLIsTheRequestsTextUnlessRedirected)
{
    LoopbackHTTPServer server;
    server.route("/", Response::ok("root"));
    URL bare = *URL::withString("http://127.0.0.1:" + std::to_string(server.port()));
    Outcome outcome = load(bare);
    ASSERT_TRUE(outcome.http());
    EXPECT_EQ(outcome.http()->URL(), bare);
}

TEST(URLSessionConcurrent, AnswersThatArriveWholeAreSuccesses)
{
    LoopbackHTTPServer server;
    std::string slowBody = patternBytes(20 * 1024);
    server.route("/missing", Response::notFoundHTML());
    server.route("/chunked", Response::ok(patternBytes(100'000)).asChunked());
    // 1 s timeout, a body that takes far longer but never pauses for long.
    server.route("/slow", Response::ok(slowBody).slow(1024, 100ms));
    server.route("/empty", Response::ok(""));
    server.route("/hop1", Response::redirect("/hop2", 301));
    server.route("/hop2", Response::redirect(server.url("/final").absoluteString(), 307));
    server.route("/final", Response::ok("landed", "text/html"));

    struct Case {
        const char* path;
        int status;
        std::string body;
        const char* finalPath;
        std::optional<std::string> mimeType;
        std::int64_t expectedLength;
    } cases[] = {
        {"/missing", 404, Response::notFoundHTML().body, "/missing", "text/html", std::int64_t(Response::notFoundHTML().body.size())},
        {"/chunked", 200, patternBytes(100'000), "/chunked", "text/plain", -1},
        {"/slow", 200, slowBody, "/slow", "text/plain", std::int64_t(slowBody.size())},
        {"/empty", 200, "", "/empty", "text/plain", 0},
        {"/hop1", 200, "landed", "/final", "text/html", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome outcome = load(server.url(c.path), c.path == std::string("/slow") ? 1.0 : 30.0);
        ASSERT_FALSE(outcome.error) << outcome.error->description;
        ASSERT_TRUE(outcome.data && outcome.http());
        EXPECT_EQ(outcome.http()->statusCode(), c.status);
        EXPECT_TRUE(outcome.data->stringView() == c.body);
        EXPECT_EQ(outcome.http()->URL(), server.url(c.finalPath));
        EXPECT_EQ(outcome.http()->MIMEType(), c.mimeType);
        EXPECT_EQ(outcome.http()->expectedContentLength(), c.expectedLength);
    }
}

TEST(URLSessionConcurrent, FailuresMapToTheURLErrorCodes)
{
    LoopbackHTTPServer server;
    testing_support::TemporaryDeviceRoot root;
    auto secret = root.writeFile("secret.txt", "local secret");
    server.route("/reset", Response::largeBody(200'000).resetAfter(5000));
    server.route("/stall", Response::largeBody(200'000).stallAfter(5000));
    server.route("/late", Response::ok("late").delayed(3s));
    server.route("/to-file", Response::redirect("file://" + secret.string()));
    server.route("/to-ftp", Response::redirect("ftp://127.0.0.1/x"));
    server.route("/loop", Response::redirect("/loop"));
    server.route("/garbage", Response::raw("garbage, not a status line\r\n\r\n"));
    server.route("/nothing", Response::raw(""));
    server.route("/bad-status", Response::raw("HTTP/1.1 abc Broken\r\nContent-Length: 1\r\n\r\nx"));

    struct Case {
        std::string url;
        NSURLErrorCode code;
        double timeout = 30.0;
    } cases[] = {
        {server.url("/reset").absoluteString(), NSURLErrorCode::networkConnectionLost},
        {server.url("/stall").absoluteString(), NSURLErrorCode::timedOut, 0.5},
        {server.url("/late").absoluteString(), NSURLErrorCode::timedOut, 0.5},
        {server.url("/to-file").absoluteString(), NSURLErrorCode::unsupportedURL},
        {server.url("/to-ftp").absoluteString(), NSURLErrorCode::unsupportedURL},
        {server.url("/loop").absoluteString(), NSURLErrorCode::httpTooManyRedirects},
        {server.url("/garbage").absoluteString(), NSURLErrorCode::badServerResponse},
        {server.url("/bad-status").absoluteString(), NSURLErrorCode::badServerResponse},
        {server.url("/nothing").absoluteString(), NSURLErrorCode::networkConnectionLost},
        {"file://" + secret.string(), NSURLErrorCode::unsupportedURL},
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", NSURLErrorCode::unsupportedURL},
        {"mailto:someone@example.com", NSURLErrorCode::unsupportedURL},
        {"http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()) + "/", NSURLErrorCode::cannotConnectToHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Outcome outcome = load(*URL::withString(c.url), c.timeout);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, NSURLErrorDomain);
        EXPECT_EQ(outcome.error->code, static_cast<std::int64_t>(c.code)) << outcome.error->description;
        EXPECT_FALSE(outcome.data);
        EXPECT_FALSE(outcome.response);
    }
    EXPECT_EQ(server.requestCount("/loop"), 17); // the first request and 16 redirects
    EXPECT_EQ(server.requestCount("/x"), 0);
}

TEST(URLSessionConcurrent, LargeBodyIsFileBackedAndWritesToAFile)
{
    LoopbackHTTPServer server;
    testing_support::TemporaryDeviceRoot root;
    server.route("/big", Response::largeBody(5 << 20));
    server.route("/small", Response::largeBody(500 << 10));
    Outcome big = load(server.url("/big"));
    Outcome small = load(server.url("/small"));
    ASSERT_TRUE(big.data && small.data);
    EXPECT_TRUE(big.data->isFileBacked());
    EXPECT_FALSE(small.data->isFileBacked());
    auto file = root.path() / "big.bin";
    ASSERT_TRUE(big.data->writeToURL(URL::fileURLWithPath(file.string())));
    EXPECT_TRUE(testing_support::readFile(file) == patternBytes(5 << 20));
}

TEST(URLSessionConcurrent, CancelBeforeDuringAndAfterTheTransfer)
{
    LoopbackHTTPServer server;
    server.route("/held", Response::ok("held").heldUntilReleased());
    server.route("/quick", Response::ok("quick"));
    Recorder before, during, after;
    auto session = makeSession();

    auto unstarted = session->dataTaskWithRequest({server.url("/quick")}, before.handler(session));
    unstarted->cancel();
    unstarted->resume(); // after cancel: nothing is loaded
    EXPECT_EQ(before.first().errorCode(), static_cast<std::int64_t>(NSURLErrorCode::cancelled));
    EXPECT_TRUE(before.first().onCallbackThread);

    auto running = session->dataTaskWithRequest({server.url("/held")}, during.handler(session));
    running->resume();
    ASSERT_TRUE(server.waitForRequests("/held", 1));
    running->cancel();
    running->cancel();
    Outcome cancelled = during.first();
    EXPECT_EQ(cancelled.errorCode(), static_cast<std::int64_t>(NSURLErrorCode::cancelled));
    EXPECT_TRUE(cancelled.onCallbackThread);
    EXPECT_FALSE(cancelled.data);

    auto finished = session->dataTaskWithRequest({server.url("/quick")}, after.handler(session));
    finished->resume();
    ASSERT_FALSE(after.first().error);
    finished->cancel();

    session.reset();
    EXPECT_EQ(before.count(), 1u);
    EXPECT_EQ(during.count(), 1u);
    EXPECT_EQ(after.count(), 1u);
    EXPECT_EQ(server.requestCount("/quick"), 1);
}

TEST(URLSessionConcurrent, EndingTheSessionCancelsWhatRunsAndWaitsForTheHandlers)
{
    LoopbackHTTPServer server;
    server.route("/held", Response::ok("held").heldUntilReleased());
    Recorder recorder;
    auto session = makeSession(1);
    std::vector<std::shared_ptr<NSURLSessionDataTask>> tasks;
    for (int i = 0; i < 3; ++i) { // one running, two waiting for the one connection
        tasks.push_back(session->dataTaskWithRequest({server.url("/held")}, recorder.handler(session)));
        tasks.back()->resume();
    }
    ASSERT_TRUE(server.waitForRequests("/held", 1));
    session.reset();
    ASSERT_EQ(recorder.count(), 3u);
    for (const Outcome& outcome : recorder.waitFor(3))
        EXPECT_EQ(outcome.errorCode(), static_cast<std::int64_t>(NSURLErrorCode::cancelled));
    // A task whose session has gone still completes once, at once.
    tasks[0]->cancel();
    EXPECT_EQ(recorder.count(), 3u);
}

TEST(URLSessionConcurrent, SessionReleasedInsideItsOwnHandlerEndsCleanly)
{
    LoopbackHTTPServer server;
    server.route("/last", Response::ok("last").heldUntilReleased());
    server.route("/held", Response::ok("held").heldUntilReleased());
    std::atomic<int> calls = 0;
    std::atomic<std::int64_t> heldCode = 0;
    {
        auto session = makeSession();
        // The second task is still running when the handler drops the last owner of the session.
        auto held = session->dataTaskWithRequest({server.url("/held")}, [&](auto, auto, std::optional<Error> error) {
            heldCode = error ? error->code : 0;
            calls.fetch_add(1);
        });
        held->resume();
        ASSERT_TRUE(server.waitForRequests("/held", 1));
        session->dataTaskWithRequest({server.url("/last")}, [&calls, owner = session](auto, auto, auto) mutable {
                   calls.fetch_add(1);
                   owner.reset();
               })
            ->resume();
    }
    EXPECT_TRUE(server.waitForRequests("/last", 1, 5s));
    server.release("/last");
    EXPECT_TRUE(runMainQueueUntil([&] { return calls.load() == 2; }, 60s));
    EXPECT_EQ(heldCode.load(), static_cast<std::int64_t>(NSURLErrorCode::cancelled));
}

TEST(URLSessionConcurrent, ReusesOneConnectionForSequentialLoads)
{
    LoopbackHTTPServer server;
    server.route("/a", Response::ok("a"));
    Recorder recorder;
    auto session = makeSession();
    for (std::size_t i = 1; i <= 4; ++i) {
        session->dataTaskWithRequest({server.url("/a")}, recorder.handler(session))->resume();
        recorder.waitFor(i);
    }
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(URLSessionConcurrent, WaitingTasksStartHighestPriorityFirstWithinTheHostLimit)
{
    LoopbackHTTPServer server;
    server.route("/first", Response::ok("first").heldUntilReleased());
    for (const char* path : {"/low", "/high", "/default", "/raised"})
        server.route(path, Response::ok(path));
    Recorder recorder;
    auto session = makeSession(1);
    auto first = session->dataTaskWithRequest({server.url("/first")}, recorder.handler(session));
    first->resume();
    ASSERT_TRUE(server.waitForRequests("/first", 1));

    auto start = [&](const char* path, float priority) {
        auto task = session->dataTaskWithRequest({server.url(path)}, recorder.handler(session));
        task->setPriority(priority);
        task->resume();
        return task;
    };
    auto low = start("/low", 0.1f);
    auto high = start("/high", 0.9f);
    auto middle = start("/default", NSURLSessionTaskPriorityDefault);
    auto raised = start("/raised", 0.2f);
    raised->setPriority(1.0f);
    EXPECT_EQ(raised->priority(), 1.0f);
    server.release("/first");
    recorder.waitFor(5);

    std::vector<std::string> order;
    for (const auto& request : server.requests())
        order.push_back(request.path);
    EXPECT_EQ(order, (std::vector<std::string>{"/first", "/raised", "/high", "/default", "/low"}));
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(URLSessionConcurrent, ManyTasksFromManyThreadsEachCompleteOnceOnTheCallbackThread)
{
    LoopbackHTTPServer server;
    for (int i = 0; i < 10; ++i)
        server.route("/item" + std::to_string(i), Response::ok("body " + std::to_string(i)));
    constexpr int threads = 8, perThread = 20;
    Recorder recorder;
    auto session = makeSession();
    std::atomic<int> inHandler = 0, overlaps = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                std::string path = "/item" + std::to_string((t + i) % 10);
                auto record = recorder.handler(session);
                auto task = session->dataTaskWithRequest(
                    {server.url(path)}, [&, record, path](std::optional<Data> data, auto response, auto error) {
                        if (inHandler.fetch_add(1) != 0)
                            overlaps.fetch_add(1);
                        EXPECT_TRUE(data && data->stringView() == "body " + path.substr(5)) << path;
                        inHandler.fetch_sub(1);
                        record(std::move(data), std::move(response), std::move(error));
                    });
                task->setPriority(float(i % 3) / 2.0f);
                task->resume();
                if (i % 7 == 0)
                    task->setPriority(1.0f);
            }
        });
    for (auto& poster : posters)
        poster.join();
    auto outcomes = recorder.waitFor(threads * perThread);
    session.reset();
    EXPECT_EQ(recorder.count(), std::size_t(threads * perThread));
    EXPECT_EQ(overlaps.load(), 0);
    for (const Outcome& outcome : outcomes) {
        EXPECT_FALSE(outcome.error);
        EXPECT_TRUE(outcome.onCallbackThread);
    }
    EXPECT_LE(server.connectionCount(), 6);
}

TEST(URLSessionConcurrent, CancelRacingTheEndStillCompletesOnce)
{
    LoopbackHTTPServer server;
    server.route("/quick", Response::ok("quick"));
    Recorder recorder;
    auto session = makeSession();
    constexpr int tasks = 40;
    std::vector<std::shared_ptr<NSURLSessionDataTask>> made;
    for (int i = 0; i < tasks; ++i) {
        made.push_back(session->dataTaskWithRequest({server.url("/quick")}, recorder.handler(session)));
        made.back()->resume();
    }
    std::thread canceller([&] {
        for (auto& task : made)
            task->cancel();
    });
    canceller.join();
    recorder.waitFor(tasks);
    session.reset();
    EXPECT_EQ(recorder.count(), std::size_t(tasks));
    for (const Outcome& outcome : recorder.waitFor(tasks))
        EXPECT_TRUE(!outcome.error || outcome.errorCode() == static_cast<std::int64_t>(NSURLErrorCode::cancelled));
}
