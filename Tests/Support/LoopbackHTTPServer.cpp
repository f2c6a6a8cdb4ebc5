/*
 * Runs a small threaded HTTP/1.1 server whose answers are scripted by the test. An acceptor thread
 * takes connections and gives each one a thread, which loops through reading a head, parsing it,
 * looking up the route and sending the response with its scripted faults. All threads share one
 * State through a shared_ptr: its mutex guards the tables, and its condition variable wakes both
 * held responses and tests waiting for requests. Blocking steps either run in short slices that
 * check the stopping flag or are woken by shutting the sockets down, so stop() can join every
 * thread.
 */
#include "Tests/Support/LoopbackHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;
// The longest single poll or sleep, and so roughly how long a loop takes to notice the stopping
// flag.
constexpr auto slice = std::chrono::milliseconds(20);

// Texts of different length are unequal. The unsigned char parameters matter because std::tolower
// is undefined for negative values, which a plain char above 127 can be.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A status outside the list still gets a non-empty phrase, so a test may send any number.
std::string reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// gmtime_r fills a local struct, where gmtime would share a static one between the connection
// threads that call this at the same time.
std::string httpDate()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

} // namespace

// Everything the threads touch lives here and not in the server object. The acceptor and each
// connection thread hold a shared_ptr to it, so it lasts as long as the last of them.
struct LoopbackHTTPServer::State {
    // Guards routes, released, counts, log, connections, openSockets and connectionThreads.
    // Handlers and socket traffic run without it, so one slow response does not hold up other
    // connections.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // The transparent std::less<> lets the tables be searched with a string_view without building
    // a string.
    std::map<std::string, Handler, std::less<>> routes;
    std::set<std::string, std::less<>> released;
    std::map<std::string, int, std::less<>> counts;
    std::vector<Request> log;
    int connections = 0;
    std::set<int> openSockets;
    std::vector<std::thread> connectionThreads;

    int listenFd = -1;
    std::uint16_t port = 0;
    // Atomic because the loops read it without the mutex. Once true it never goes back to false.
    std::atomic<bool> stopping = false;
    Clock::time_point deadline;
    std::thread acceptor;
    bool joined = false;

    // Closes every connection's socket for reading and writing, so their threads end.
    void shutDownAll()
    {
        // Set before the mutex is taken. The acceptor checks the flag under the same mutex before
        // it registers a socket, so a new connection is either in openSockets in time for the loop
        // below or is refused there.
        stopping = true;
        std::lock_guard lock(mutex);
        // The sockets are shut down, not closed: each descriptor belongs to its serve() thread,
        // which closes it after its blocked call has returned.
        for (int fd : openSockets)
            ::shutdown(fd, SHUT_RDWR);
        // Wakes responses held in send(), whose wait also ends when stopping is set.
        changed.notify_all();
    }

    // Sleeps in slices so that a stop cuts it short: 50 ms becomes 20, 20 and about 10.
    void sleepFor(std::chrono::milliseconds total)
    {
        auto until = Clock::now() + total;
        while (!stopping && Clock::now() < until)
            std::this_thread::sleep_for(std::min<Clock::duration>(slice, until - Clock::now()));
    }

    // Gives true only when all bytes were handed to the kernel. send() may take just a part, so
    // the view is advanced by what was taken and the rest tried again. MSG_NOSIGNAL turns a
    // connection closed by the client into an error return; otherwise SIGPIPE could end the whole
    // test process.
    bool sendAll(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            if (stopping)
                return false;
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads one request head into `head`, keeping any bytes after it in `buffer`.
    bool readHead(int fd, std::string& buffer, std::string& head)
    {
        // The buffer is searched before the socket is read, because an earlier read may already
        // have brought in the next request. With "GET / HTTP/1.1", a blank line and "abc" in the
        // buffer, head gets the request line and "abc" stays.
        for (;;) {
            if (auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
                head = buffer.substr(0, end);
                buffer.erase(0, end + 4);
                return true;
            }
            if (!readMore(fd, buffer))
                return false;
        }
    }

    // Appends whatever one recv() delivers, which may be part of a head or more than one. A poll
    // that times out or is interrupted goes round again; false means that the client closed, the
    // socket failed or the server is stopping.
    bool readMore(int fd, std::string& buffer)
    {
        while (!stopping) {
            pollfd waiting{fd, POLLIN, 0};
            int ready = ::poll(&waiting, 1, static_cast<int>(slice.count()));
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready <= 0)
                continue;
            char chunk[16 * 1024];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }

    // Splits the head that readHead() cut off. "GET /a?x=1 HTTP/1.1" gives method GET, target
    // "/a?x=1" and path "/a". A first line without two spaces gives none, on which serve() ends
    // the connection; a header line without a colon is skipped.
    static std::optional<Request> parse(const std::string& head)
    {
        Request request;
        std::size_t lineEnd = head.find("\r\n");
        std::string_view line = std::string_view(head).substr(0, lineEnd);
        auto firstSpace = line.find(' ');
        // If no space was found, firstSpace + 1 wraps round to 0 and this search finds nothing
        // either, so both results can be checked together.
        auto secondSpace = line.find(' ', firstSpace + 1);
        if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos)
            return std::nullopt;
        request.method = line.substr(0, firstSpace);
        request.target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        // Without a '?', find gives npos and substr keeps the whole target.
        request.path = request.target.substr(0, request.target.find('?'));
        std::size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (position < head.size()) {
            std::size_t end = head.find("\r\n", position);
            // The last header has no line end of its own, since readHead() removed it with the
            // blank line.
            if (end == std::string::npos)
                end = head.size();
            std::string_view field = std::string_view(head).substr(position, end - position);
            if (auto colon = field.find(':'); colon != std::string_view::npos) {
                std::string_view value = field.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.remove_prefix(1);
                request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
            }
            position = end + 2;
        }
        return request;
    }

    // Records the request before any answer is made, so waitForRequests() can see a request whose
    // response is still delayed or held. Requests without a route are counted and logged too.
    Response respond(const Request& request)
    {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            counts[request.path] += 1;
            log.push_back(request);
            // The handler is copied so that it can run after the mutex is released. A handler may
            // therefore call the server's own methods, such as route() or requestCount(), without
            // deadlock.
            if (auto found = routes.find(request.path); found != routes.end())
                handler = found->second;
        }
        changed.notify_all();
        if (!handler) {
            Response missing = Response::ok("no route");
            missing.status = 404;
            return missing;
        }
        return handler(request);
    }

    // Sends the response; false when the connection must end afterwards.
    bool send(int fd, const Request& request, const Response& response)
    {
        if (response.holdUntilReleased) {
            std::unique_lock lock(mutex);
            // A path stays in released, so a release that comes before the request lets it through
            // at once.
            changed.wait(lock, [&] { return stopping || released.contains(request.path); });
        }
        if (response.delay.count() > 0)
            sleepFor(response.delay);
        // Either wait above may have ended because of a stop, in which case nothing is sent.
        if (stopping)
            return false;
        // A raw reply bypasses the head, the chunking and the cuts below; only the hold and the
        // delay apply to it.
        if (response.rawReply) {
            sendAll(fd, *response.rawReply);
            return false;
        }

        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
        head += "Date: " + httpDate() + "\r\n";
        head += "Content-Type: " + response.contentType + "\r\n";
        // The length is that of the whole body even when a fault cuts it short. A body of 100000
        // bytes with resetAfter(1000) announces 100000 and delivers 1000, which is how the client
        // can tell that it is incomplete.
        head += response.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                                 : "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        if (!sendAll(fd, head))
            return false;

        // HTTP allows no body in these three cases; the client would take the bytes for the start
        // of the next response.
        bool hasBody = request.method != "HEAD" && response.status != 204 && response.status != 304;
        std::string_view body = hasBody ? std::string_view(response.body) : std::string_view();
        // If both faults are set, the reset wins. A cut beyond the end of the body sends all of
        // it.
        std::optional<std::size_t> cut = response.resetAfterBytes ? response.resetAfterBytes : response.stallAfterBytes;
        std::string_view toSend = cut ? body.substr(0, std::min(*cut, body.size())) : body;
        // A body of 10 bytes with slowChunkSize 4 goes out as 4, 4 and 2, with the pause before
        // the second and third. An empty body makes piece 0 when neither option is set, but then
        // the loop does not run at all.
        std::size_t piece = response.slowChunkSize > 0 ? response.slowChunkSize : (response.chunked ? 16 * 1024 : toSend.size());
        for (std::size_t offset = 0; offset < toSend.size(); offset += piece) {
            std::string_view part = toSend.substr(offset, piece);
            if (offset > 0 && response.slowInterval.count() > 0)
                sleepFor(response.slowInterval);
            // A chunk is its size in hexadecimal, a line end, the data and another line end: 16384
            // bytes are announced as "4000".
            bool sent = response.chunked ? sendAll(fd, toHex(part.size()) + "\r\n") && sendAll(fd, part) && sendAll(fd, "\r\n")
                                         : sendAll(fd, part);
            if (!sent)
                return false;
        }
        if (response.resetAfterBytes) {
            // Linger switched on with a time of zero makes the close() in serve() send a reset in
            // place of the normal ending.
            linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return false;
        }
        if (response.stallAfterBytes) {
            std::string ignored;
            // Reading on and discarding keeps the connection open and notices when the client
            // closes it or the server stops. A cut chunked body never gets its final zero chunk,
            // so the client keeps waiting.
            while (readMore(fd, ignored))
                ignored.clear();
            return false;
        }
        if (response.chunked && !sendAll(fd, "0\r\n\r\n"))
            return false;
        // HTTP/1.1 connections persist by default, so only an explicit "close" from the client
        // ends this one after a complete response.
        auto connection = request.header("Connection");
        return !(connection && equalsIgnoringCase(*connection, "close"));
    }

    static std::string toHex(std::size_t value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%zx", value);
        return text;
    }

    // Owns fd from here to its close. One request is answered in full before the next is read.
    void serve(int fd)
    {
        // Kept across requests, because it can hold the beginning of the next one.
        std::string buffer;
        std::string head;
        while (!stopping && readHead(fd, buffer, head)) {
            auto request = parse(head);
            if (!request)
                break;
            // The body is read only to be dropped; handlers never see it. Left in the buffer, it
            // would be parsed as the next request head.
            if (auto length = request->header("Content-Length")) {
                std::size_t bodySize = std::strtoull(length->c_str(), nullptr, 10);
                while (buffer.size() < bodySize && readMore(fd, buffer)) {
                }
                buffer.erase(0, std::min(bodySize, buffer.size()));
            }
            if (!send(fd, *request, respond(*request)))
                break;
        }
        {
            // Removed from the set before the close. The system may reuse the number immediately
            // afterwards, and shutDownAll() would then shut down an unrelated socket.
            std::lock_guard lock(mutex);
            openSockets.erase(fd);
        }
        ::close(fd);
    }

    void accept(std::shared_ptr<State> self)
    {
        while (!stopping) {
            // The lifetime is enforced here, which works even if the test itself hangs. The
            // threads still have to be joined by stop().
            if (Clock::now() >= deadline) {
                shutDownAll();
                break;
            }
            // Polling for one slice at a time keeps accept4() from blocking past a stop or the
            // deadline.
            pollfd waiting{listenFd, POLLIN, 0};
            if (::poll(&waiting, 1, static_cast<int>(slice.count())) <= 0)
                continue;
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // A head and its body go out as two sends; without this, Nagle's algorithm holds the
            // body back until the client's delayed acknowledgement, some 40 ms a response.
            int noDelay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            std::lock_guard lock(mutex);
            // Checked again under the mutex: shutDownAll() may have gone through openSockets since
            // the loop condition was tested, and this socket would then never be shut down.
            if (stopping) {
                ::close(fd);
                break;
            }
            connections += 1;
            openSockets.insert(fd);
            connectionThreads.emplace_back([self, fd] { self->serve(fd); });
        }
    }
};

// Gives the first match when a header was sent more than once.
std::optional<std::string> LoopbackHTTPServer::Request::header(std::string_view name) const
{
    for (const auto& [field, value] : headers)
        if (equalsIgnoringCase(field, name))
            return value;
    return std::nullopt;
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::ok(std::string body, std::string contentType)
{
    Response response;
    response.body = std::move(body);
    response.contentType = std::move(contentType);
    return response;
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::notFoundHTML()
{
    Response response = ok("<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
                           "<body><h1>Not Found</h1></body></html>\n",
                           "text/html; charset=utf-8");
    response.status = 404;
    return response;
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::redirect(std::string location, int status)
{
    Response response = ok("", "text/plain");
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::largeBody(std::size_t size, std::string contentType)
{
    return ok(patternBytes(size), std::move(contentType));
}

LoopbackHTTPServer::Response LoopbackHTTPServer::Response::raw(std::string bytes)
{
    Response response;
    response.rawReply = std::move(bytes);
    return response;
}

// This and the modifiers after it work on a temporary and return a reference to that same object,
// so they can be chained. The result has to be used or stored within the same expression, as when
// it is passed to route().
LoopbackHTTPServer::Response&& LoopbackHTTPServer::Response::withHeader(std::string name, std::string value) &&
{
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}
LoopbackHTTPServer::Response&& LoopbackHTTPServer::Response::resetAfter(std::size_t bytes) &&
{
    resetAfterBytes = bytes;
    return std::move(*this);
}
LoopbackHTTPServer::Response&& LoopbackHTTPServer::Response::stallAfter(std::size_t bytes) &&
{
    stallAfterBytes = bytes;
    return std::move(*this);
}
LoopbackHTTPServer::Response&& LoopbackHTTPServer::Response::delayed(std::chrono::milliseconds wait) &&
{
    delay = wait;
    return std::move(*this);
}
LoopbackHTTPServer::Response&& LoopbackHTTPServer::Response::slow(std::size_t chunkSize, std::chrono::milliseconds interval) &&
{
    slowChunkSize = chunkSize;
    slowInterval = interval;
    return std::move(*this);
}
LoopbackHTTPServer::Response&& LoopbackHTTPServer::Response::asChunked() &&
{
    chunked = true;
    return std::move(*this);
}
LoopbackHTTPServer::Response&& LoopbackHTTPServer::Response::heldUntilReleased() &&
{
    holdUntilReleased = true;
    return std::move(*this);
}

LoopbackHTTPServer::LoopbackHTTPServer(std::chrono::seconds lifetime) : state_(std::make_shared<State>())
{
    state_->deadline = Clock::now() + lifetime;
    state_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname() below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (state_->listenFd < 0 || ::bind(state_->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state_->listenFd, 128) != 0 ||
        ::getsockname(state_->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Without a listening socket no test can go on, so the process ends here with the system's
        // reason.
        std::perror("LoopbackHTTPServer: cannot listen on 127.0.0.1");
        std::abort();
    }
    state_->port = ntohs(address.sin_port);
    // The socket already listens and the port is known, so a client can connect as soon as the
    // constructor returns, even before this thread first polls.
    state_->acceptor = std::thread([state = state_] { state->accept(state); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() { stop(); }

void LoopbackHTTPServer::stop()
{
    if (state_->joined)
        return;
    // The order matters. The acceptor is joined first, after which no connection thread can be
    // added, and only then is the list taken. The listening socket is closed last, when nothing
    // polls it any more.
    state_->shutDownAll();
    state_->acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        // The list is moved out so that the joins happen without the mutex, which each serve()
        // needs on its way out.
        threads.swap(state_->connectionThreads);
    }
    for (auto& thread : threads)
        thread.join();
    ::close(state_->listenFd);
    state_->joined = true;
}

void LoopbackHTTPServer::route(std::string path, Response response)
{
    // The lambda keeps one response and returns a copy for each request.
    route(std::move(path), Handler([response = std::move(response)](const Request&) { return response; }));
}

void LoopbackHTTPServer::route(std::string path, Handler handler)
{
    std::lock_guard lock(state_->mutex);
    // A second route for the same path replaces the first, also while the server is running; a
    // request already being answered keeps the handler it copied.
    state_->routes.insert_or_assign(std::move(path), std::move(handler));
}

std::uint16_t LoopbackHTTPServer::port() const { return state_->port; }

platform::URL LoopbackHTTPServer::url(std::string_view pathAndQuery) const
{
    auto url = platform::URL::withString("http://127.0.0.1:" + std::to_string(state_->port) + std::string(pathAndQuery));
    if (!url) {
        std::fprintf(stderr, "LoopbackHTTPServer: not a URL path: %.*s\n", int(pathAndQuery.size()), pathAndQuery.data());
        std::abort();
    }
    return *url;
}

int LoopbackHTTPServer::requestCount(std::string_view path) const
{
    std::lock_guard lock(state_->mutex);
    auto found = state_->counts.find(path);
    return found == state_->counts.end() ? 0 : found->second;
}

std::vector<LoopbackHTTPServer::Request> LoopbackHTTPServer::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

int LoopbackHTTPServer::connectionCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

bool LoopbackHTTPServer::waitForRequests(std::string_view path, int count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(state_->mutex);
    // The predicate is tested first, so requests that came before the call count as well.
    // respond() signals after each request it records.
    return state_->changed.wait_for(lock, limit, [&] {
        auto found = state_->counts.find(path);
        return found != state_->counts.end() && found->second >= count;
    });
}

void LoopbackHTTPServer::release(std::string_view path)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->released.emplace(path);
    }
    state_->changed.notify_all();
}

std::string patternBytes(std::size_t size)
{
    // The i / 4096 term shifts the pattern by one in each 4096-byte block, so a block put in the
    // wrong place shows. Byte 36 is 252 mod 251 = 1; byte 4096 is 28673 mod 251 = 59, where 58
    // would come out without the shift.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    return bytes;
}

std::uint16_t unusedLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so bind() picks a free one. It is not reserved once the socket
    // closes, so another process may take it before the caller does.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace testing_support
