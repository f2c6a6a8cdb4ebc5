// VosselNotificationExtension end to end: payload files and lines in, the report and the
// delivered attachment files out, media from a loopback server.
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/LoopbackHTTPServer.h"
#include "Tests/Support/MediaSamples.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

using nlohmann::json;
using testing_support::LoopbackHTTPServer;
using testing_support::readFile;

namespace {

// Each test writes payload files, runs the program once or more through run(), and checks three
// things: the report by request identifier, the exit status with both output streams, and the
// files under the device root. scratch_ must stay declared before device_ and report_, whose
// initializers call it.
class NotificationProgram : public testing::Test {
protected:
    testing_support::TemporaryDeviceRoot scratch_;
    std::filesystem::path device_ = scratch_.path() / "device";
    std::filesystem::path report_ = scratch_.path() / "report.jsonl";
    LoopbackHTTPServer server_;
    // Holds the latest run only; each call of run() replaces it, so status and output must be
    // checked before running again.
    testing_support::FinishedProgram finished_;

    static std::string mediaPayload(const std::string& url, const std::string& type, const std::string& title = "T")
    {
        return json{{"aps", {{"alert", {{"title", title}, {"body", "B"}}}, {"badge", 3}, {"mutable-content", 1}}},
                    {"qx", {{"att", {{"url", url}, {"type", type}}}}}}
            .dump();
    }

    // The file name matters beyond the disk: its stem becomes the request's identifier in the
    // report, so "photo.apns" is looked up as "photo". Names within one run should therefore have
    // different stems.
    std::string payloadFile(const std::string& name, const std::string& text)
    {
        return scratch_.writeFile("payloads/" + name, text).string();
    }

    // Runs the program; gives the report's objects by request identifier.
    std::map<std::string, json> run(std::vector<std::string> arguments, const std::string& input = {})
    {
        // The device root and report options come first, and the test's own options and payload
        // files follow them.
        std::vector<std::string> command{VOSSEL_NOTIFICATION_EXTENSION_PROGRAM, "--device-root", device_.string(),
                                         "--report", report_.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        finished_ = testing_support::runProgram(command, input);
        std::map<std::string, json> byIdentifier;
        // The report holds one JSON object per line, so it is parsed line by line; parsing the
        // whole text as one document would fail.
        std::istringstream lines(readFile(report_));
        for (std::string line; std::getline(lines, line);) {
            json object = json::parse(line);
            // A repeated identifier would overwrite the earlier object, so the size of the map
            // counts distinct identifiers, not lines.
            byIdentifier[object["id"]] = object;
        }
        return byIdentifier;
    }
};

} // namespace

TEST_F(NotificationProgram, AttachesDeliversAndReportsEachPayload)
{
    server_.route("/a.png", LoopbackHTTPServer::Response::ok(testing_support::pngSample(), "image/png"));
    server_.route("/v.mp4", LoopbackHTTPServer::Response::ok(testing_support::mp4Sample(), "video/mp4"));
    // One payload for each way through: a picture, a video, a payload without media, and one that
    // names media but lacks mutable-content. The last one's address has no test server behind it,
    // which does no harm because the extension is not run for it.
    auto report = run({payloadFile("photo.apns", mediaPayload(server_.url("/a.png").absoluteString(), "png", "Photo")),
                       payloadFile("clip.json", mediaPayload(server_.url("/v.mp4").absoluteString(), "mp4")),
                       payloadFile("plain.apns", R"({"aps":{"alert":"Shipped","sound":"default","mutable-content":1}})"),
                       payloadFile("quiet.apns", R"({"aps":{"alert":"Quiet"},"qx":{"att":{"url":"http://127.0.0.1:1/a.png","type":"png"}}})")});
    ASSERT_EQ(finished_.status, 0) << finished_.err;
    // Standard output carries what the extension itself writes, while the program's own summary
    // goes to standard error, as the last check of this test shows.
    EXPECT_EQ(finished_.out, "") << "nothing failed, so the extension wrote nothing";

    const json& photo = report.at("photo");
    EXPECT_EQ(photo["outcome"], "attached");
    // Fields absent from the payload still appear in the report: a missing subtitle as an empty
    // string, a missing sound as null.
    EXPECT_EQ(photo["content"], (json{{"title", "Photo"}, {"subtitle", ""}, {"body", "B"}, {"badge", 3}, {"sound", nullptr}}));
    ASSERT_EQ(photo["attachments"].size(), 1u);
    const json& attachment = photo["attachments"][0];
    EXPECT_EQ(attachment["type"], "public.png");
    EXPECT_EQ(attachment["options"], nullptr);
    std::filesystem::path delivered = attachment["file"].get<std::string>();
    // Delivered files lie in a directory named after the request, which keeps the files of
    // different requests apart.
    EXPECT_EQ(delivered.parent_path(), device_ / "Notifications/Attachments/photo");
    EXPECT_EQ(delivered.filename(), attachment["identifier"].get<std::string>() + ".png");
    EXPECT_EQ(readFile(delivered), testing_support::pngSample());

    EXPECT_EQ(report.at("clip")["outcome"], "attached");
    EXPECT_TRUE(report.at("clip")["attachments"][0]["options"].contains("UNNotificationAttachmentOptionsThumbnailTimeKey"));
    EXPECT_EQ(report.at("plain")["outcome"], "unchanged");
    EXPECT_EQ(report.at("plain")["content"]["body"], "Shipped");
    EXPECT_EQ(report.at("plain")["content"]["sound"], "default");
    EXPECT_EQ(report.at("quiet")["outcome"], "not-run") << "without mutable-content the extension does not run";
    EXPECT_NE(finished_.err.find("photo: attached"), std::string::npos) << finished_.err;
}

TEST_F(NotificationProgram, RefusesBadPayloadsAndStillRunsTheOthers)
{
    server_.route("/a.png", LoopbackHTTPServer::Response::ok(testing_support::pngSample(), "image/png"));
    std::string good = mediaPayload(server_.url("/a.png").absoluteString(), "png");
    // Well-formed and with aps in place, so size is the only ground for refusal: 5000 characters
    // of alert plus 40 of JSON around them make 5040 bytes.
    std::string huge = json{{"aps", {{"alert", std::string(5000, 'x')}, {"mutable-content", 1}}}}.dump();
    // 2000 nested arrays in 4000 bytes, fewer than the oversized payload has. The program must get
    // through this depth and report a refusal, where a parser recursing without limit could
    // exhaust the stack.
    std::string deep = std::string(2000, '[') + std::string(2000, ']');
    auto report = run({payloadFile("good.apns", good), payloadFile("text.apns", "not json"),
                       payloadFile("array.apns", "[1,2]"), payloadFile("noaps.apns", R"({"qx":{}})"),
                       payloadFile("huge.apns", huge), payloadFile("deep.apns", deep),
                       payloadFile("quiet.apns", R"({"aps":{"alert":"hi"}})"),
                       (scratch_.path() / "missing.apns").string()});
    // A single refused payload is enough for status 1, although the good one was attached. A
    // request that is merely not run does not count as a failure.
    EXPECT_EQ(finished_.status, 1) << finished_.err;
    EXPECT_EQ(report.at("good")["outcome"], "attached");
    for (const char* refused : {"text", "array", "noaps", "huge", "deep", "missing"}) {
        EXPECT_EQ(report.at(refused)["outcome"], "refused") << refused;
        // Every refusal must give its reason as text, including the one for a file that does not
        // exist.
        EXPECT_TRUE(report.at(refused)["reason"].is_string()) << refused;
    }
    EXPECT_EQ(report.at("quiet")["outcome"], "not-run");
    EXPECT_EQ(report.at("quiet")["content"]["body"], "hi");
}

TEST_F(NotificationProgram, ReadsOnePayloadPerLineFromStandardInput)
{
    server_.route("/a.png", LoopbackHTTPServer::Response::ok(testing_support::pngSample(), "image/png"));
    std::string huge = json{{"aps", {{"alert", std::string(100000, 'x')}, {"mutable-content", 1}}}}.dump();
    // Makes five lines: the media payload, an empty line, the second payload, the oversized one,
    // and a last one that ends without a line break.
    std::string input = mediaPayload(server_.url("/a.png").absoluteString(), "png") + "\n\n" +
                        R"({"aps":{"alert":"second","mutable-content":1}})" + "\n" + huge + "\n" +
                        R"({"aps":{"alert":"last, without a line break","mutable-content":1}})";
    // A lone dash makes the program read its payloads from standard input.
    auto report = run({"-"}, input);
    EXPECT_EQ(finished_.status, 1) << finished_.err;
    // Four objects for five lines: the empty line gives no object but still counts in the
    // numbering, so line-1 is followed by line-3.
    EXPECT_EQ(report.size(), 4u);
    EXPECT_EQ(report.at("line-1")["outcome"], "attached");
    EXPECT_EQ(report.at("line-3")["outcome"], "unchanged");
    EXPECT_EQ(report.at("line-4")["outcome"], "refused");
    // The reason names the full length of the line without its line break: 100000 characters of
    // alert plus 40 of JSON, so "100040 bytes".
    EXPECT_NE(report.at("line-4")["reason"].get<std::string>().find(std::to_string(huge.size()) + " bytes"), std::string::npos);
    EXPECT_EQ(report.at("line-5")["content"]["body"], "last, without a line break");
}

TEST_F(NotificationProgram, FailedDownloadsDeliverTheContentUnchanged)
{
    server_.route("/page.png", LoopbackHTTPServer::Response::notFoundHTML());
    // A real PNG on disk, so the second payload can fail only because of its file address.
    std::filesystem::path local = scratch_.writeFile("local.png", testing_support::pngSample());
    auto report = run({payloadFile("gone.apns", mediaPayload(server_.url("/page.png").absoluteString(), "png")),
                       payloadFile("local.apns", mediaPayload("file://" + local.string(), "png"))});
    // A failed download is not a refused payload: the notification is still delivered, and the
    // status stays 0.
    ASSERT_EQ(finished_.status, 0) << finished_.err;
    EXPECT_EQ(report.at("gone")["outcome"], "unchanged");
    EXPECT_EQ(report.at("local")["outcome"], "unchanged");
    EXPECT_EQ(report.at("gone")["content"]["title"], "T");
    std::string out = finished_.out;
    EXPECT_NE(out.find("Attachment content does not match its file type\n"), std::string::npos) << out;
    EXPECT_NE(out.find("unsupported URL\n"), std::string::npos) << out;
    // Two failures, two line breaks: each failure writes exactly one line, and nothing else
    // reaches standard output.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

TEST_F(NotificationProgram, TwoNotificationsForOneAddressEachOwnTheirFile)
{
    // The delay of 200 ms keeps the first transfer running while the second request arrives, so
    // that the second can join it.
    server_.route("/a.png", LoopbackHTTPServer::Response::ok(testing_support::pngSample(), "image/png").delayed(std::chrono::milliseconds(200)));
    std::string payload = mediaPayload(server_.url("/a.png").absoluteString(), "png");
    auto report = run({payloadFile("first.apns", payload), payloadFile("second.apns", payload)});
    ASSERT_EQ(finished_.status, 0) << finished_.err;
    // One transfer serves both requests, yet each must end up with a separate file of its own
    // holding the full bytes.
    EXPECT_EQ(server_.requestCount("/a.png"), 1);
    std::string first = report.at("first")["attachments"][0]["file"];
    std::string second = report.at("second")["attachments"][0]["file"];
    EXPECT_NE(first, second);
    EXPECT_EQ(readFile(first), testing_support::pngSample());
    EXPECT_EQ(readFile(second), testing_support::pngSample());
}

TEST_F(NotificationProgram, TheTimeLimitDeliversTheOriginalContentOnce)
{
    // This test never releases the answer, so only the time limit can end the request.
    server_.route("/stall.png", LoopbackHTTPServer::Response::ok(testing_support::pngSample(), "image/png").heldUntilReleased());
    server_.route("/quick.png", LoopbackHTTPServer::Response::ok(testing_support::pngSample(), "image/png"));
    // The stalled request comes first: the requests behind it settle while it still waits.
    auto report = run({"--time-limit", "1", payloadFile("slow.apns", mediaPayload(server_.url("/stall.png").absoluteString(), "png")),
                       payloadFile("plain.apns", R"({"aps":{"alert":"Plain"}})"),
                       payloadFile("quick.apns", mediaPayload(server_.url("/quick.png").absoluteString(), "png"))});
    ASSERT_EQ(finished_.status, 0) << finished_.err;
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report.at("plain")["outcome"], "not-run");
    EXPECT_EQ(report.at("quick")["outcome"], "attached");
    EXPECT_EQ(report.at("slow")["outcome"], "time-limit");
    EXPECT_EQ(report.at("slow")["content"]["title"], "T");
    EXPECT_TRUE(report.at("slow")["attachments"].empty());
    // The limit was given as 1 second and the report counts in milliseconds, so the stalled
    // request must have waited at least 1000.
    EXPECT_GE(report.at("slow")["elapsed_ms"].get<int>(), 1000);
    // A request cut off by the limit leaves no attachment directory behind.
    EXPECT_FALSE(std::filesystem::exists(device_ / "Notifications/Attachments/slow"));
}

TEST_F(NotificationProgram, ServesAHundredRequestsInOneProcess)
{
    std::vector<std::string> arguments;
    // Each request has its own address, from /m0.gif to /m99.gif, so none can share another's
    // transfer and all hundred downloads must take place.
    for (int i = 0; i < 100; ++i) {
        std::string path = "/m" + std::to_string(i) + ".gif";
        server_.route(path, LoopbackHTTPServer::Response::ok(testing_support::gifSample(), "image/gif"));
        arguments.push_back(payloadFile("n" + std::to_string(i) + ".apns", mediaPayload(server_.url(path).absoluteString(), "gif")));
    }
    auto report = run(arguments);
    ASSERT_EQ(finished_.status, 0) << finished_.err;
    // Also shows that no two requests were reported under the same identifier, since the map would
    // then be smaller.
    ASSERT_EQ(report.size(), 100u);
    for (const auto& [identifier, object] : report)
        EXPECT_EQ(object["outcome"], "attached") << identifier;
}

TEST_F(NotificationProgram, UsageErrorsExitTwo)
{
    // Zero is a recognised option with a value out of range, the other an unknown option; both
    // count as usage errors.
    for (std::vector<std::string> arguments : {std::vector<std::string>{"--time-limit", "0"},
                                               std::vector<std::string>{"--no-such-option"}}) {
        run(arguments);
        EXPECT_EQ(finished_.status, 2) << arguments.front();
        // Exactly one line break: the program explains the mistake in a single line and prints no
        // longer help text.
        EXPECT_EQ(std::count(finished_.err.begin(), finished_.err.end(), '\n'), 1) << finished_.err;
    }
}
