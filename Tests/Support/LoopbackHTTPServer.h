// LoopbackHTTPServer: a real HTTP/1.1 server on 127.0.0.1 for tests, on an ephemeral port, with
// canned routes, a count of the requests each path received, and faults on demand. Each
// connection is served on a thread of its own and kept alive between requests (so connection
// reuse shows in `connectionCount`). The server stops by itself once `lifetime` has passed, and
// in its destructor; stopping closes every connection, stalled ones included.
//
//   LoopbackHTTPServer server;
//   server.route("/a.png", LoopbackHTTPServer::Response::ok("PNG...", "image/png"));
//   server.route("/gone", LoopbackHTTPServer::Response::notFoundHTML());
//   server.route("/cut", LoopbackHTTPServer::Response::ok(std::string(100000, 'x')).resetAfter(1000));
//   server.route("/loop", LoopbackHTTPServer::Response::redirect("/loop"));
//   URL url = server.url("/a.png");
//   ... load it ...
//   EXPECT_EQ(server.requestCount("/a.png"), 1);
//
// Routes match the path without its query; a path without a route answers 404 "no route".
// Every response carries Date, Content-Type and (unless chunked) Content-Length.
#pragma once

#include "Platform/Foundation/URL.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

class LoopbackHTTPServer {
public:
    struct Request {
        std::string method;
        std::string target; // path and query, as sent
        std::string path;   // without the query
        std::vector<std::pair<std::string, std::string>> headers;
        // The value of a header (name without regard to case), or none.
        std::optional<std::string> header(std::string_view name) const;
    };

    struct Response {
        int status = 200;
        std::string contentType = "text/plain";
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Sent with Transfer-Encoding: chunked and no length.
        bool chunked = false;
        // Waits this long before sending anything.
        std::chrono::milliseconds delay{0};
        // Sends the body in pieces of `slowChunkSize` bytes, `slowInterval` apart.
        std::chrono::milliseconds slowInterval{0};
        std::size_t slowChunkSize = 0;
        // Sends the head and this many body bytes, then resets the connection (TCP RST).
        std::optional<std::size_t> resetAfterBytes;
        // Sends the head and this many body bytes, then sends nothing more until the client
        // closes the connection or the server stops.
        std::optional<std::size_t> stallAfterBytes;
        // Sends nothing until `release(path)` (or the server stops).
        bool holdUntilReleased = false;
        // Sends exactly these bytes instead of a response, then closes the connection.
        std::optional<std::string> rawReply;

        static Response ok(std::string body, std::string contentType = "text/plain");
        // A 404 with a small HTML page, as web servers give.
        static Response notFoundHTML();
        // A redirect (302 unless told) to `location`, which may be relative or any scheme.
        static Response redirect(std::string location, int status = 302);
        // `size` bytes of a repeating, position-dependent pattern (see `patternBytes`).
        static Response largeBody(std::size_t size, std::string contentType = "application/octet-stream");
        // Not HTTP at all: `bytes` as they are, then the connection closes.
        static Response raw(std::string bytes);

        Response&& withHeader(std::string name, std::string value) &&;
        Response&& resetAfter(std::size_t bytes) &&;
        Response&& stallAfter(std::size_t bytes) &&;
        Response&& delayed(std::chrono::milliseconds delay) &&;
        Response&& slow(std::size_t chunkSize, std::chrono::milliseconds interval) &&;
        Response&& asChunked() &&;
        Response&& heldUntilReleased() &&;
    };

    // Makes the response for each request of a route; runs on the connection's thread.
    using Handler = std::function<Response(const Request&)>;

    explicit LoopbackHTTPServer(std::chrono::seconds lifetime = std::chrono::seconds(120));
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    void route(std::string path, Response response);
    void route(std::string path, Handler handler);

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
    platform::URL url(std::string_view pathAndQuery) const;

    int requestCount(std::string_view path) const;
    // Every request received so far, in arrival order.
    std::vector<Request> requests() const;
    // Connections accepted so far.
    int connectionCount() const;
    // Waits until `path` has received `count` requests or `limit` has passed; gives whether it did.
    bool waitForRequests(std::string_view path, int count,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Lets held responses of `path` go, and every later one of it.
    void release(std::string_view path);

    // Stops accepting, closes every connection and joins every thread. Idempotent.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A port on 127.0.0.1 that nothing listened on a moment ago: for a server started elsewhere, or
// for a connection that must be refused.
std::uint16_t unusedLoopbackPort();

// The bytes `Response::largeBody` sends: byte i is (i * 7 + i / 4096) mod 251.
std::string patternBytes(std::size_t size);

} // namespace testing_support
