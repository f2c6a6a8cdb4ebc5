/*
 * Runs one data task per table row and checks whether the session answered from its cache, went to
 * the server, or revalidated. Each row gets its own temporary root, loopback server, cache and
 * session, so nothing stored or requested for one row can influence the next. The row's fields
 * seed the cache before the task starts, and the recorder then hands the completion back to the
 * test thread. The outcome, the server's request log and the cache's content afterwards are
 * compared with the row.
 */
#include "Platform/Networking/NSURLCache.h"
#include "Platform/Networking/NSURLError.h"
#include "Platform/Networking/NSURLSession.h"
#include "Tests/Platform/Networking/SessionTestSupport.h"
#include "Tests/Support/LoopbackHTTPServer.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace session_tests;
using testing_support::LoopbackHTTPServer;
using Response = LoopbackHTTPServer::Response;
using Policy = NSURLRequestCachePolicy;

namespace {

// Gives the 29-character HTTP date form, which fits the 64-byte buffer with room to spare.
// Fractions of a second are lost, which the margins of an hour or more used below can absorb.
std::string httpDate(std::chrono::system_clock::time_point time)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    // The text ends in a literal GMT, so the fields must be UTC. With local time in a zone two
    // hours behind, an Expires meant to lie one hour ahead would read as one hour past.
    gmtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

struct Loaded {
    Outcome outcome;
    std::vector<LoopbackHTTPServer::Request> requests;
};

} // namespace

// Each case stores "cached body" with the given fields (or nothing), then loads with a policy from
// a server that answers "fresh body", or 304 to a request carrying a validator.
TEST(URLSessionCacheConcurrent, PoliciesAnswerFromTheCacheLoadOrRevalidate)
{
    // One reading of the clock serves all rows, so their dates agree with each other. Stored with
    // Date an hour ago and Expires an hour ahead, a response has a two-hour lifetime and is half
    // used, hence fresh. With the same Date and max-age=60 its age is 3600 seconds against 60,
    // hence stale.
    auto now = std::chrono::system_clock::now();
    std::string hourAgo = httpDate(now - std::chrono::hours(1));
    std::string dayAgo = httpDate(now - std::chrono::hours(24));
    struct Case {
        const char* name;
        Policy policy;
        // No value means that nothing is stored before the load, the miss case.
        std::optional<HTTPHeaderFields> stored;
        std::string expectedBody; // empty: an error
        int expectedRequests;
        // Names the one validator field the request must carry; no value means that neither may be
        // present.
        std::optional<std::string> conditionalField;
        // Read only when expectedBody is empty, so rows that expect a body leave it out.
        NSURLErrorCode expectedError = NSURLErrorCode::unknown;
    } cases[] = {
        {"else-load hit", Policy::returnCacheDataElseLoad, HTTPHeaderFields{{"Cache-Control", "max-age=0"}}, "cached body", 0, {}},
        {"else-load miss", Policy::returnCacheDataElseLoad, std::nullopt, "fresh body", 1, {}},
        {"dont-load hit", Policy::returnCacheDataDontLoad, HTTPHeaderFields{{"Cache-Control", "no-store"}}, "cached body", 0, {}},
        {"dont-load miss", Policy::returnCacheDataDontLoad, std::nullopt, "", 0, {}, NSURLErrorCode::resourceUnavailable},
        {"reload ignores", Policy::reloadIgnoringLocalAndRemoteCacheData, HTTPHeaderFields{{"Cache-Control", "max-age=600"}, {"ETag", "\"v1\""}}, "fresh body", 1, {}},
        {"protocol fresh by max-age", Policy::useProtocolCachePolicy, HTTPHeaderFields{{"Cache-Control", "max-age=600"}}, "cached body", 0, {}},
        {"protocol fresh by Expires", Policy::useProtocolCachePolicy, HTTPHeaderFields{{"Date", hourAgo}, {"Expires", httpDate(now + std::chrono::hours(1))}}, "cached body", 0, {}},
        {"protocol max-age outruns by Date", Policy::useProtocolCachePolicy, HTTPHeaderFields{{"Date", hourAgo}, {"Cache-Control", "max-age=60"}}, "fresh body", 1, {}},
        {"protocol stale ETag 304", Policy::useProtocolCachePolicy, HTTPHeaderFields{{"Cache-Control", "max-age=0"}, {"ETag", "\"v1\""}}, "cached body", 1, "If-None-Match"},
        {"protocol no-cache revalidates", Policy::useProtocolCachePolicy, HTTPHeaderFields{{"Cache-Control", "no-cache, max-age=600"}, {"Last-Modified", dayAgo}}, "cached body", 1, "If-Modified-Since"},
        {"protocol stale without validators", Policy::useProtocolCachePolicy, HTTPHeaderFields{{"Expires", "0"}}, "fresh body", 1, {}},
        {"protocol miss", Policy::useProtocolCachePolicy, std::nullopt, "fresh body", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TemporaryDeviceRoot root;
        LoopbackHTTPServer server;
        // The entity tag must match exactly, quotes included, while an If-Modified-Since of any
        // value gets the 304. The full answer has a different body and tag from the stored ones,
        // so the test can tell where a body came from.
        server.route("/asset", LoopbackHTTPServer::Handler([](const LoopbackHTTPServer::Request& request) {
            if (request.header("If-None-Match") == "\"v1\"" || request.header("If-Modified-Since")) {
                Response notModified = Response::ok("");
                notModified.status = 304;
                return notModified;
            }
            return Response::ok("fresh body").withHeader("ETag", "\"v2\"");
        }));
        URL url = server.url("/asset");
        // Each capacity is 1 << 20 = 1048576 bytes against an 11-byte body, so lack of room cannot
        // turn an expected hit into a miss.
        auto cache = NSURLCache::initWithMemoryCapacity(1 << 20, 1 << 20, (root.path() / "cache").string());
        // Seeding goes straight to the cache and not through a load, so even a no-store response
        // can be put there for the row that expects it back.
        if (c.stored)
            cache->storeCachedResponse(
                NSCachedURLResponse::initWithResponse(std::make_shared<const NSHTTPURLResponse>(url, 200, *c.stored), Data("cached body")),
                NSURLRequest{url});

        auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
        configuration.URLCache = cache;
        Recorder recorder;
        auto session = NSURLSession::sessionWithConfiguration(configuration);
        session->dataTaskWithRequest({url, c.policy, 30.0}, recorder.handler(session))->resume();
        // Blocks until the handler has run. The session must stay alive until then, because the
        // handler holds it weakly and would record onCallbackThread as false once it had expired.
        Outcome outcome = recorder.first();
        session.reset();
        EXPECT_EQ(recorder.count(), 1u);
        EXPECT_TRUE(outcome.onCallbackThread);

        if (c.expectedBody.empty()) {
            ASSERT_TRUE(outcome.error);
            EXPECT_TRUE(isURLError(*outcome.error, c.expectedError)) << outcome.error->description;
        } else {
            ASSERT_FALSE(outcome.error) << outcome.error->description;
            ASSERT_TRUE(outcome.data && outcome.http());
            EXPECT_EQ(outcome.data->stringView(), c.expectedBody);
            // Holds for the revalidated rows too: the server's 304 stays hidden and the caller
            // sees the stored response with its 200.
            EXPECT_EQ(outcome.http()->statusCode(), 200);
        }
        auto requests = server.requests();
        EXPECT_EQ(int(requests.size()), c.expectedRequests);
        for (const char* field : {"If-None-Match", "If-Modified-Since"}) {
            if (!requests.empty()) {
                // An empty conditionalField equals neither name, so both headers must then be
                // absent. In the ETag row If-None-Match must be there and If-Modified-Since must
                // not.
                EXPECT_EQ(requests[0].header(field).has_value(), c.conditionalField == field) << field;
            }
        }

        // Storing is the caller's decision: what was loaded is not in the cache now.
        auto after = cache->cachedResponseForRequest(NSURLRequest{url});
        // A row that loaded "fresh body" over a stored entry must still find the old entry, and a
        // row that began with a miss must still find none.
        EXPECT_EQ(after.has_value(), c.stored.has_value());
        if (after) {
            EXPECT_EQ(after->data.stringView(), "cached body");
        }
    }
}
