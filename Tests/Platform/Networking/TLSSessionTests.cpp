/*
 * Drives URL sessions against a local nginx server over TLS, to check connection sharing,
 * certificate trust and how an HTTP error status is reported. The fixture writes the files to
 * serve, starts the server on them and builds sessions that accept its certificate. Tests start
 * tasks, wait on a recorder for the completions, and in the multiplexing case read the server's
 * access log to learn which connection carried each request.
 */
#include "Platform/Networking/NSURLError.h"
#include "Platform/Networking/NSURLSession.h"
#include "Tests/Platform/Networking/SessionTestSupport.h"
#include "Tests/Support/LoopbackHTTPServer.h"
#include "Tests/Support/NginxServer.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <set>

using namespace platform;
using namespace session_tests;
using testing_support::NginxServer;
using testing_support::patternBytes;

namespace {

class TLSSessionConcurrent : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 3 << 20 is 3145728 bytes, large enough for the multiplexing test to expect a file-backed
        // body; the small files hold 7 bytes each.
        root_.writeFile("www/big.bin", patternBytes(3 << 20));
        for (int i = 0; i < 8; ++i)
            root_.writeFile("www/small" + std::to_string(i) + ".txt", "small " + std::to_string(i));
        server_ = std::make_unique<NginxServer>(root_.path() / "www");
        // Must come before any use of the server: a fatal failure in SetUp keeps the test body
        // from running.
        ASSERT_TRUE(server_->running()) << server_->failure();
    }

    std::shared_ptr<NSURLSession> trustingSession() const
    {
        auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
        // Names the server's own certificate as the CA bundle; a session without this setting
        // refuses the same server.
        configuration.CABundlePath = server_->certificatePath().string();
        return NSURLSession::sessionWithConfiguration(configuration);
    }

    // Declared before server_ and so destroyed after it: the directory being served outlives the
    // server.
    testing_support::TemporaryDeviceRoot root_;
    std::unique_ptr<NginxServer> server_;
};

} // namespace

TEST_F(TLSSessionConcurrent, ConcurrentTasksShareOneMultiplexedHTTP2Connection)
{
    Recorder recorder;
    auto session = trustingSession();
    // One first, so that the later ones know the host multiplexes.
    session->dataTaskWithRequest({server_->url("/small0.txt")}, recorder.handler(session))->resume();
    ASSERT_FALSE(recorder.first().error) << recorder.first().error->description;
    std::vector<std::shared_ptr<NSURLSessionDataTask>> tasks;
    tasks.push_back(session->dataTaskWithRequest({server_->url("/big.bin")}, recorder.handler(session)));
    for (int i = 1; i < 8; ++i)
        tasks.push_back(session->dataTaskWithRequest({server_->url("/small" + std::to_string(i) + ".txt")}, recorder.handler(session)));
    // Task 0 is the big file and starts at 0.1, while odd-numbered tasks start at 0.9, so streams
    // of differing priority are in flight together.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        tasks[i]->setPriority(i % 2 ? 0.9f : 0.1f);
        tasks[i]->resume();
    }
    tasks[0]->setPriority(1.0f); // raised while it runs: the stream's weight follows
    // Nine is the first request plus the eight tasks. The recorder keeps earlier calls, so the
    // first outcome is among those returned.
    auto outcomes = recorder.waitFor(9);
    session.reset();
    EXPECT_EQ(recorder.count(), 9u);

    std::multiset<std::string> bodies;
    for (const Outcome& outcome : outcomes) {
        ASSERT_FALSE(outcome.error) << outcome.error->description;
        EXPECT_TRUE(outcome.onCallbackThread);
        ASSERT_TRUE(outcome.http());
        EXPECT_EQ(outcome.http()->statusCode(), 200);
        // Separates the one big body from the 7-byte ones, since completions may arrive in any
        // order.
        if (outcome.data->size() > 1000) {
            EXPECT_TRUE(outcome.data->isFileBacked());
            EXPECT_TRUE(outcome.data->stringView() == patternBytes(3 << 20));
            EXPECT_EQ(outcome.http()->MIMEType(), "application/octet-stream");
        } else {
            bodies.insert(std::string(outcome.data->stringView()));
            EXPECT_EQ(outcome.http()->MIMEType(), "text/plain");
        }
    }
    // A multiset keeps equal bodies, so this counts small responses: small0 from the first request
    // and small1 to small7.
    EXPECT_EQ(bodies.size(), 8u);

    std::set<std::string> connections;
    auto log = server_->accessLog();
    ASSERT_EQ(log.size(), 9u);
    for (const std::string& line : log) {
        EXPECT_TRUE(line.starts_with("HTTP/2.0 ")) << line;
        // The prefix "HTTP/2.0 " is 9 characters long, so the connection field starts at index 9
        // and runs to the next space. A line starting "HTTP/2.0 17 " yields "17", and a single
        // distinct value means that one connection served all nine requests.
        connections.insert(line.substr(9, line.find(' ', 9) - 9));
    }
    EXPECT_EQ(connections.size(), 1u);
}

TEST_F(TLSSessionConcurrent, UntrustedCertificateFailsAndAMissingFileIsA404)
{
    Recorder untrusted, missing;
    auto plain = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration());
    plain->dataTaskWithRequest({server_->url("/small0.txt")}, untrusted.handler(plain))->resume();
    Outcome refused = untrusted.first();
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(isURLError(*refused.error, NSURLErrorCode::serverCertificateUntrusted)) << refused.error->description;
    EXPECT_FALSE(refused.data);

    auto session = trustingSession();
    session->dataTaskWithRequest({server_->url("/nothing-here.png")}, missing.handler(session))->resume();
    Outcome notFound = missing.first();
    // A 404 is a completed exchange: no error is set, and the status, type and body of the
    // server's page reach the handler.
    ASSERT_FALSE(notFound.error);
    EXPECT_EQ(notFound.http()->statusCode(), 404);
    EXPECT_EQ(notFound.http()->MIMEType(), "text/html");
    EXPECT_NE(notFound.data->stringView().find("404"), std::string_view::npos);
}
