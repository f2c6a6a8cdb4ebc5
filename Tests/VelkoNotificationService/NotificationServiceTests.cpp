// The service entry in process: real downloads from a loopback server, completions on the main
// queue, which the test drains as the host's run loop would.
#include "VelkoNotificationService/NotificationService.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSBundle.h"
#include "Tests/Support/LoopbackHTTPServer.h"
#include "Tests/Support/MediaSamples.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

using namespace platform;
using testing_support::LoopbackHTTPServer;
using testing_support::TemporaryDeviceRoot;
using VelkoNotificationService::NotificationService;

namespace {

// Parses the text and wraps it in a request under the fixed identifier "r". The text must be
// well-formed JSON with an object at the top level: parse throws on malformed text, and the
// dictionary is dereferenced without a check.
std::shared_ptr<const UNNotificationRequest> request(const std::string& json)
{
    auto payload = DynamicValue::fromJSON(nlohmann::json::parse(json));
    return UNNotificationRequest::requestWithIdentifier("r", UNNotificationContent::contentWithRemotePayload(*payload.dictionary()));
}

// Gives the payload shape that makes the service fetch media: mutable-content 1 under aps, and
// both the address and the declared type nested under qx, then att. The type is only a claim,
// which the service compares with the bytes it downloads.
std::shared_ptr<const UNNotificationRequest> mediaRequest(const URL& url, const std::string& type)
{
    return request(nlohmann::json{{"aps", {{"alert", {{"title", "T"}, {"body", "B"}}}, {"mutable-content", 1}}},
                                  {"qx", {{"att", {{"url", url.absoluteString()}, {"type", type}}}}}}
                       .dump());
}

// Every content a handler received, in order.
struct Deliveries {
    std::vector<std::shared_ptr<const UNNotificationContent>> contents;
    std::atomic<int> calls{0};
    // The returned closure holds a plain pointer to this object, so the object must stay at its
    // address until the last delivery has come. The tests therefore declare it before the request
    // and wait for the delivery within the same scope.
    VelkoNotificationService::ContentHandler handler()
    {
        return [this](std::shared_ptr<const UNNotificationContent> content) {
            // Appended before the counter goes up, so whoever sees calls reach n finds n entries
            // in the vector.
            contents.push_back(std::move(content));
            ++calls;
        };
    }
};

// Keeps running main queue blocks until the count is reached, for at most 30 seconds. It accepts
// more deliveries than asked for, so a test that must rule out a second one compares calls exactly
// afterwards.
bool runUntilDelivered(const Deliveries& deliveries, int count)
{
    return runMainQueueUntil([&] { return deliveries.calls >= count; }, std::chrono::seconds(30));
}

// Each test gets a fresh fixture. Members are destroyed in reverse order, so the service goes
// before the server it downloads from and the device root it stages files in.
class NotificationServiceTest : public testing::Test {
protected:
    TemporaryDeviceRoot root_{"com.example.vossel.VosselNotificationExtension"};
    LoopbackHTTPServer server_;
    NotificationService service_;
};

} // namespace

TEST_F(NotificationServiceTest, WithoutAnAttachmentTheOwnContentIsDeliveredAtOnceAndNoClientIsMade)
{
    // Three ways to have no usable attachment: no qx at all, an address without a type, and dotted
    // names as flat top-level keys, which must not be taken for the nested path.
    for (const char* payload : {R"({"aps":{"alert":"hi","mutable-content":1}})",
                                R"({"aps":{"mutable-content":1},"qx":{"att":{"url":"https://h/a.png"}}})",
                                R"({"aps":{"mutable-content":1},"qx.att.url":"https://h/a.png","qx.att.type":"png"})"}) {
        auto asked = request(payload);
        Deliveries deliveries;
        service_.didReceiveNotificationRequest(asked, deliveries.handler());
        // Nothing has drained the main queue since the call, so a count of 1 means the handler ran
        // inside it.
        ASSERT_EQ(deliveries.calls, 1) << payload;
        // Compares pointers, not values: on this path the service passes the request's content
        // through without copying it.
        EXPECT_EQ(deliveries.contents.front(), asked->content()) << "the request's own content object";
    }
    EXPECT_EQ(drainMainQueue(), 0u);
    // Three requests have gone through by now, so this shows that none of them made the shared
    // client.
    EXPECT_FALSE(VelkoNotificationService::sharedAssetsClientIsMade());
}

TEST_F(NotificationServiceTest, StagesAttachesAndDeliversTheMedia)
{
    server_.route("/v.mp4", LoopbackHTTPServer::Response::ok(testing_support::mp4Sample(), "video/mp4"));
    auto asked = mediaRequest(server_.url("/v.mp4"), "mp4");
    Deliveries deliveries;
    service_.didReceiveNotificationRequest(asked, deliveries.handler());
    // Checked before the queue is drained, when no completion has had a chance to run.
    EXPECT_EQ(deliveries.calls, 0) << "the handler runs only after the download";
    ASSERT_TRUE(runUntilDelivered(deliveries, 1));

    const auto& delivered = *deliveries.contents.front();
    ASSERT_EQ(delivered.attachments().size(), 1u);
    const auto& attachment = *delivered.attachments().front();
    EXPECT_EQ(attachment.identifier().size(), 64u);
    // The staged file takes its name from the attachment's identifier plus the declared type, so
    // the two must agree.
    EXPECT_EQ(std::filesystem::path(attachment.URL().path()).filename(), attachment.identifier() + ".mp4");
    EXPECT_TRUE(attachment.options()) << "videos carry the thumbnail time";
    EXPECT_EQ(testing_support::readFile(attachment.URL().path()), testing_support::mp4Sample());
    EXPECT_EQ(delivered.title(), "T");
    EXPECT_TRUE(asked->content()->attachments().empty()) << "the request's content is left alone";
}

TEST_F(NotificationServiceTest, FailuresDeliverTheUnchangedCopyAndWriteOneLine)
{
    server_.route("/page.png", LoopbackHTTPServer::Response::ok(testing_support::htmlSample(), "text/html"));
    // Announces 200000 bytes but drops the connection after 1000, which ends the transfer partway
    // instead of giving a short, complete body.
    server_.route("/cut.png", LoopbackHTTPServer::Response::ok(std::string(200000, 'x')).resetAfter(1000));
    struct Case {
        std::string path;
        std::string line;
    };
    for (const Case& c : {Case{"/page.png", "Attachment content does not match its file type\n"},
                          Case{"/cut.png", "The network connection was lost.\n"}}) {
        auto asked = mediaRequest(server_.url(c.path), "png");
        Deliveries deliveries;
        // Capturing has to begin before the request and end only after the delivery, because the
        // failure line is written between those two points.
        testing::internal::CaptureStdout();
        service_.didReceiveNotificationRequest(asked, deliveries.handler());
        ASSERT_TRUE(runUntilDelivered(deliveries, 1)) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.path;
        ASSERT_EQ(deliveries.calls, 1);
        // Dereferenced, this compares values; the next check compares the pointers. Together they
        // require an equal but separate object.
        EXPECT_EQ(*deliveries.contents.front(), *asked->content()) << c.path;
        EXPECT_NE(deliveries.contents.front(), asked->content()) << "a copy, not the request's content";
    }
}

TEST_F(NotificationServiceTest, AnErrorStatusWithAMediaBodyIsStillMedia)
{
    // Starts from a normal PNG answer and changes just the status to 404, so the status is the one
    // thing that could make the service reject it.
    server_.route("/missing.png", [](const LoopbackHTTPServer::Request&) {
        auto response = LoopbackHTTPServer::Response::ok(testing_support::pngSample(), "image/png");
        response.status = 404;
        return response;
    });
    Deliveries deliveries;
    service_.didReceiveNotificationRequest(mediaRequest(server_.url("/missing.png"), "png"), deliveries.handler());
    ASSERT_TRUE(runUntilDelivered(deliveries, 1));
    EXPECT_EQ(deliveries.contents.front()->attachments().size(), 1u);
}

TEST_F(NotificationServiceTest, TwoRequestsForOneAddressShareOneTransfer)
{
    // Holding the answer keeps the first transfer open while the second request comes in.
    // Otherwise the first could finish early and a second transfer would be legitimate.
    server_.route("/a.png", LoopbackHTTPServer::Response::ok(testing_support::pngSample(), "image/png").heldUntilReleased());
    URL url = server_.url("/a.png");
    Deliveries first, second;
    service_.didReceiveNotificationRequest(mediaRequest(url, "png"), first.handler());
    service_.didReceiveNotificationRequest(mediaRequest(url, "png"), second.handler());
    // The server must have seen the request before the release. Both service calls were made by
    // then, so the count of 1 further down covers both.
    ASSERT_TRUE(server_.waitForRequests("/a.png", 1));
    server_.release("/a.png");
    ASSERT_TRUE(runMainQueueUntil([&] { return first.calls == 1 && second.calls == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(server_.requestCount("/a.png"), 1);
    EXPECT_EQ(first.contents.front()->attachments().size(), 1u);
    EXPECT_EQ(second.contents.front()->attachments().size(), 1u);
    EXPECT_NE(first.contents.front(), second.contents.front()) << "each request gets its own copy";
}

TEST_F(NotificationServiceTest, AFileAddressIsNeverRead)
{
    // The file exists and holds a real PNG, so neither a missing file nor wrong content can
    // explain the failure; only the kind of address is left.
    std::filesystem::path secret = root_.writeFile("secret.png", testing_support::pngSample());
    Deliveries deliveries;
    testing::internal::CaptureStdout();
    service_.didReceiveNotificationRequest(mediaRequest(URL::fileURLWithPath(secret.string()), "png"), deliveries.handler());
    ASSERT_TRUE(runUntilDelivered(deliveries, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unsupported URL\n");
    EXPECT_TRUE(deliveries.contents.front()->attachments().empty());
}

TEST_F(NotificationServiceTest, WithoutACachesDirectoryTheEntryWritesWhyAndGivesUp)
{
    auto bundle = NSBundle::mainBundle();
    // Without a bundle identifier the service finds no caches directory, so it has nowhere to
    // stage a download.
    bundle.setBundleIdentifier(std::nullopt);
    NSBundle::setMainBundle(bundle);
    server_.route("/a.png", LoopbackHTTPServer::Response::ok(testing_support::pngSample(), "image/png"));
    auto asked = mediaRequest(server_.url("/a.png"), "png");
    Deliveries deliveries;
    testing::internal::CaptureStdout();
    service_.didReceiveNotificationRequest(asked, deliveries.handler());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("could not be found"), std::string::npos) << out;
    // As with a payload that has no attachment, delivery happens inside the call and hands over
    // the request's own object, and the server is never asked.
    ASSERT_EQ(deliveries.calls, 1);
    EXPECT_EQ(deliveries.contents.front(), asked->content());
    EXPECT_EQ(server_.requestCount("/a.png"), 0);
}

TEST(SharedAssetsClientConcurrent, ConcurrentFirstUseMakesOneClient)
{
    // Sized up front so that each thread writes to its own slot and needs no lock; growing the
    // vector from the threads would be a race.
    std::vector<const void*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &VelkoNotificationService::sharedAssetsClient(); });
    // The slots may be read only once every thread has been joined.
    for (auto& thread : threads)
        thread.join();
    for (const void* client : seen)
        EXPECT_EQ(client, seen.front());
    EXPECT_TRUE(VelkoNotificationService::sharedAssetsClientIsMade());
}
