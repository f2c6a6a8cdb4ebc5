/*
 * Runs HTTP and HTTPS data tasks on one libcurl multi handle, driven by one engine thread per
 * session. Task calls post commands to that thread, which answers a request from the cache or
 * queues it, launches queued transfers by priority while their host has room, and hands the
 * outcome to the completion handler. The queue, the running map and the host records belong to the
 * engine thread and need no lock; mutex_ guards the command queue and the stop flag. Once the
 * engine has stopped, a refused resume or cancel completes the task as cancelled on the caller's
 * thread.
 */
#include "Platform/Networking/NSURLSession.h"

#include "Platform/Foundation/DataBuilder.h"
#include "Platform/Networking/CurlErrorMapping.h"
#include "Platform/Networking/HTTPFreshness.h"
#include "Platform/Networking/NSHTTPURLResponse.h"
#include "Platform/Networking/NSURLCache.h"
#include "Platform/Networking/NSURLError.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Streams one HTTP/2 connection carries at once; the per-host limit counts connections.
constexpr long multiplexedStreamsPerHost = 100;
// How often, at least, the engine looks at the clock while transfers run (for timeouts).
constexpr long timeoutCheckMilliseconds = 50;
constexpr long idleWaitMilliseconds = 1000;

void initialiseCurlOnce()
{
    // Sessions may be created on several threads at once, and curl_global_init is not thread-safe
    // in every libcurl build.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lowercase(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// HTTP/2 weights run from 1 to 256: priority 0 gives 1, 0.5 gives 1 + lround(127.5) = 129, and 1
// gives 256.
long streamWeight(float priority) { return 1 + std::lround(std::clamp(priority, 0.0f, 1.0f) * 255.0f); }

// "scheme://host:port", the unit the per-host limit counts in.
std::string hostKeyOf(const URL& url)
{
    // If curl cannot parse the text, the whole URL stays the key and counts as a host of its own.
    std::string key = url.absoluteString();
    if (CURLU* parsed = curl_url()) {
        if (curl_url_set(parsed, CURLUPART_URL, url.absoluteString().c_str(), 0) == CURLUE_OK) {
            char *scheme = nullptr, *host = nullptr, *port = nullptr;
            curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
            curl_url_get(parsed, CURLUPART_HOST, &host, 0);
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
            key = lowercase(std::string(scheme ? scheme : "") + "://" + (host ? host : "") + ":" + (port ? port : ""));
            curl_free(scheme);
            curl_free(host);
            curl_free(port);
        }
        curl_url_cleanup(parsed);
    }
    return key;
}

// One task's load, shared by the task object and the engine. While it runs, curl holds raw
// pointers to it and to its error buffer, so it must stay alive at one address until detach.
struct Transfer {
    Transfer(NSURLRequest request, NSURLSessionDataTaskCompletionHandler handler, std::uint64_t sequence)
        : request(std::move(request)), handler(std::move(handler)), sequence(sequence)
    {
    }

    const NSURLRequest request;
    NSURLSessionDataTaskCompletionHandler handler; // taken by whoever wins `completed`
    // Taken when the task is created, not when it is resumed, so equal priorities start in order
    // of creation.
    const std::uint64_t sequence;
    std::atomic<float> priority = NSURLSessionTaskPriorityDefault;
    std::atomic<bool> resumed = false;
    std::atomic<bool> completed = false;

    // The rest belongs to the engine thread.
    enum class Phase { created, waiting, running } phase = Phase::created;
    CURL* easy = nullptr;
    curl_slist* requestFields = nullptr;
    std::string hostKey;
    DataBuilder body;
    // Kept for finish, because curl itself reports only a general write error when receiveBody
    // refuses data.
    std::optional<Error> bodyError;
    HTTPHeaderFields headerFields;
    // Set at launch and by each header line or body chunk; failStalled measures the silence from
    // here.
    Clock::time_point lastReceived;
    // The stale stored response whose revalidation fields were sent; a 304 is answered with it.
    std::optional<NSCachedURLResponse> revalidating;
    char errorText[CURL_ERROR_SIZE] = {};

    void complete(std::optional<Data> data, std::shared_ptr<const NSURLResponse> response, std::optional<Error> error)
    {
        // The exchange lets one caller through, for instance when a cancel refused by a stopping
        // engine meets the engine's own closing pass on another thread. The loser must not touch
        // handler.
        if (completed.exchange(true))
            return;
        // Moving the handler out releases what it captured once it has run, even if a task object
        // still holds the transfer.
        auto run = std::move(handler);
        handler = nullptr;
        if (run)
            run(std::move(data), std::move(response), std::move(error));
    }

    void releaseCurl()
    {
        // The easy handle goes first, since it refers to the field list until it is cleaned up.
        if (easy)
            curl_easy_cleanup(easy);
        easy = nullptr;
        if (requestFields)
            curl_slist_free_all(requestFields);
        requestFields = nullptr;
    }
};

// Owns the multi handle and the thread that drives it. The thread holds a shared_ptr to the
// engine, so the engine lives at least until run returns; by then run has detached the running
// transfers, as curl_multi_cleanup in the destructor needs.
class Engine : public std::enable_shared_from_this<Engine> {
public:
    explicit Engine(NSURLSessionConfiguration configuration) : configuration_(std::move(configuration))
    {
        initialiseCurlOnce();
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        // Curl's cap counts connections, while limitFor counts transfers. A configured value below
        // 1 is raised to 1, because curl reads 0 as no limit.
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, std::max(1L, configuration_.HTTPMaximumConnectionsPerHost));
        curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, multiplexedStreamsPerHost);
        caBundle_ = configuration_.CABundlePath;
        // The configured path wins, then SSL_CERT_FILE, then CURL_CA_BUNDLE; an empty variable
        // counts as unset.
        for (const char* variable : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"})
            if (const char* value = std::getenv(variable); !caBundle_ && value && *value)
                caBundle_ = value;
    }

    ~Engine() { curl_multi_cleanup(multi_); }

    void startThread()
    {
        // shared_from_this needs an owning shared_ptr, which does not exist yet inside the
        // constructor, so the session starts the thread as a second step.
        thread_ = std::thread([self = shared_from_this()] { self->run(); });
        // Kept apart from thread_, which loses its id once shutdown detaches it.
        threadID_ = thread_.get_id();
    }

    const NSURLSessionConfiguration& configuration() const { return configuration_; }
    std::uint64_t nextSequence() { return sequence_.fetch_add(1); }
    bool isEngineThread() const { return std::this_thread::get_id() == threadID_; }

    // Runs `command` on the engine thread; false once the engine has stopped taking commands.
    bool post(std::function<void()> command)
    {
        {
            // Testing the flag and queuing the command under one lock means an accepted command is
            // in the queue before stopping_ can turn true, so the last runCommands in run still
            // finds it.
            std::lock_guard lock(mutex_);
            if (stopping_)
                return false;
            commands_.push_back(std::move(command));
        }
        // This ends a poll in progress or makes the next one return at once, so a command posted
        // just before the poll does not wait out its timeout.
        curl_multi_wakeup(multi_);
        return true;
    }

    // Cancels every transfer and ends the thread; the cancelled handlers have run on return
    // (unless called on the engine thread, which then ends after the current command).
    void shutdown()
    {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        if (!thread_.joinable())
            return;
        // A handler may drop the last reference to the session, which leads here on the engine
        // thread, where a join would wait for itself. The thread's own shared_ptr then keeps the
        // engine alive until run ends.
        if (isEngineThread())
            thread_.detach();
        else
            thread_.join();
    }

    void start(const std::shared_ptr<Transfer>& transfer)
    {
        // A cancel that ran before this command has already completed the transfer.
        if (transfer->completed)
            return;
        if (closing_) {
            transfer->complete(std::nullopt, nullptr, URLError(NSURLErrorCode::cancelled));
            return;
        }
        const NSURLRequest& request = transfer->request;
        auto scheme = request.url.scheme();
        std::string lowerScheme = lowercase(scheme.value_or(""));
        if (lowerScheme != "http" && lowerScheme != "https") {
            transfer->complete(std::nullopt, nullptr, URLError(NSURLErrorCode::unsupportedURL));
            return;
        }
        // The cache is asked before queuing, so a stored answer neither takes a host slot nor
        // waits for one.
        if (answerFromCache(*transfer))
            return;
        transfer->hostKey = hostKeyOf(request.url);
        transfer->phase = Transfer::Phase::waiting;
        waiting_.push_back(transfer);
        queueChanged_ = true;
    }

    // The phase decides what to undo: a waiting transfer leaves the queue, a running one leaves
    // curl, and one not yet started needs neither. The handler runs last, when the host's slot is
    // already free.
    void cancel(const std::shared_ptr<Transfer>& transfer)
    {
        if (transfer->completed)
            return;
        if (transfer->phase == Transfer::Phase::waiting) {
            std::erase(waiting_, transfer);
        } else if (transfer->phase == Transfer::Phase::running) {
            detach(*transfer);
        }
        transfer->complete(std::nullopt, nullptr, URLError(NSURLErrorCode::cancelled));
    }

    void reprioritise(const std::shared_ptr<Transfer>& transfer)
    {
        if (transfer->completed)
            return;
        // A waiting transfer only marks the queue for another sort; a running one gets a new
        // weight, which has an effect on HTTP/2 alone.
        if (transfer->phase == Transfer::Phase::waiting)
            queueChanged_ = true;
        else if (transfer->phase == Transfer::Phase::running)
            curl_easy_setopt(transfer->easy, CURLOPT_STREAM_WEIGHT, streamWeight(transfer->priority));
    }

private:
    // Applies the request's cache policy; true when the transfer was answered without loading.
    bool answerFromCache(Transfer& transfer)
    {
        const NSURLRequest& request = transfer.request;
        const auto& cache = configuration_.URLCache;
        switch (request.cachePolicy) {
        case NSURLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData:
            return false;
        case NSURLRequestCachePolicy::returnCacheDataElseLoad:
        case NSURLRequestCachePolicy::returnCacheDataDontLoad: {
            // A session without a cache behaves like one whose cache is empty.
            if (auto cached = cache ? cache->cachedResponseForRequest(request) : std::nullopt) {
                transfer.complete(cached->data, cached->response, std::nullopt);
                return true;
            }
            if (request.cachePolicy == NSURLRequestCachePolicy::returnCacheDataElseLoad)
                return false;
            transfer.complete(std::nullopt, nullptr, URLError(NSURLErrorCode::resourceUnavailable));
            return true;
        }
        case NSURLRequestCachePolicy::useProtocolCachePolicy:
            break;
        }
        auto cached = cache ? cache->cachedResponseForRequest(request) : std::nullopt;
        if (!cached)
            return false;
        if (isFresh(*cached, std::chrono::system_clock::now())) {
            transfer.complete(cached->data, cached->response, std::nullopt);
            return true;
        }
        // The fields make the load conditional. If the stored response yields none, requestFields
        // stays null, revalidating stays empty and the URL is loaded as if nothing were stored.
        for (const std::string& field : revalidationHeaders(*cached))
            transfer.requestFields = curl_slist_append(transfer.requestFields, field.c_str());
        if (transfer.requestFields)
            transfer.revalidating = std::move(cached);
        return false;
    }

    long limitFor(const std::string& hostKey) const
    {
        // A host that has answered over HTTP/2 may run 100 transfers, the streams allowed on one
        // connection; a new or HTTP/1 host gets the configured connection count, at least 1.
        auto host = hosts_.find(hostKey);
        if (host != hosts_.end() && host->second.multiplexes)
            return multiplexedStreamsPerHost;
        return std::max(1L, configuration_.HTTPMaximumConnectionsPerHost);
    }

    // Starts waiting transfers, highest priority first (earliest first among equals), while their
    // host has room.
    void startWaiting()
    {
        // The flag is set when a transfer is queued, a waiting priority changes or a slot comes
        // free, so other passes of the loop skip the sort.
        if (!queueChanged_ || closing_)
            return;
        queueChanged_ = false;
        std::ranges::stable_sort(waiting_, [](const auto& a, const auto& b) {
            float pa = a->priority, pb = b->priority;
            return pa != pb ? pa > pb : a->sequence < b->sequence;
        });
        std::vector<std::shared_ptr<Transfer>> stillWaiting;
        for (auto& transfer : waiting_) {
            // launch raises the count at once, so the next entry is tested against the new value:
            // with a limit of 6 and 8 transfers queued for an idle host, 6 start and 2 stay. A
            // full host does not hold up entries for other hosts.
            if (hosts_[transfer->hostKey].running < limitFor(transfer->hostKey))
                launch(transfer);
            else
                stillWaiting.push_back(std::move(transfer));
        }
        waiting_ = std::move(stillWaiting);
    }

    void launch(const std::shared_ptr<Transfer>& transfer)
    {
        CURL* easy = curl_easy_init();
        Transfer& t = *transfer;
        t.easy = easy;
        long timeoutMilliseconds = timeoutOf(t);
        curl_easy_setopt(easy, CURLOPT_URL, t.request.url.absoluteString().c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
        // Keeps curl from using signals for its timeouts, which is unsuitable in a program with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Only http and https, on the first request and on every redirect.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, std::max(0L, configuration_.maximumRedirects));
        // HTTP/2 is negotiated over TLS only; plain http stays on HTTP/1.1.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
        // Waiting for a connection that may multiplex only pays where HTTP/2 can come: over TLS,
        // to a host not yet seen answering HTTP/1. Elsewhere it would queue behind one connection.
        if (lowercase(t.request.url.scheme().value_or("")) == "https" && !hosts_[t.hostKey].speaksHTTP1)
            curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(easy, CURLOPT_STREAM_WEIGHT, streamWeight(t.priority));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMilliseconds);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
        if (caBundle_)
            curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle_->c_str());
        if (t.requestFields)
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.requestFields);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::receiveBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::receiveHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        // The silence is counted from launch, so time spent in waiting_ does not use up the
        // timeout.
        t.lastReceived = Clock::now();
        t.phase = Transfer::Phase::running;
        hosts_[t.hostKey].running += 1;
        // This reference keeps the transfer alive for the raw pointers given to curl above, so it
        // is stored before the handle is added.
        running_.emplace(easy, transfer);
        curl_multi_add_handle(multi_, easy);
    }

    static long timeoutOf(const Transfer& transfer)
    {
        // Zero, negative and NaN intervals fail the test and become 60 s. An interval of 0.0004 s
        // rounds to 0 ms and is raised to 1, because curl reads 0 as its default connection
        // timeout.
        double seconds = transfer.request.timeoutInterval > 0 ? transfer.request.timeoutInterval : 60.0;
        return std::max(1L, std::lround(seconds * 1000.0));
    }

    static size_t receiveBody(char* bytes, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<Transfer*>(context);
        transfer.lastReceived = Clock::now();
        std::size_t length = size * count;
        auto appended = transfer.body.append({reinterpret_cast<const std::uint8_t*>(bytes), length});
        // Returning less than was offered makes curl end the transfer with CURLE_WRITE_ERROR, for
        // which finish then reports bodyError.
        if (!appended) {
            transfer.bodyError = appended.error();
            return 0;
        }
        return length;
    }

    // Curl passes one complete header line at a time, line end included and without a terminating
    // null, hence the view with its length. The blank line after the fields has no colon and
    // changes nothing.
    static size_t receiveHeader(char* bytes, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<Transfer*>(context);
        transfer.lastReceived = Clock::now();
        std::string_view line(bytes, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect or an interim 1xx): its fields replace the last.
            transfer.headerFields.clear();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            std::string_view name = line.substr(0, colon);
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            // Repeated fields are joined in order of arrival: "Vary: Accept" and then "Vary:
            // Origin" give "Accept, Origin".
            auto [field, inserted] = transfer.headerFields.try_emplace(std::string(name), value);
            if (!inserted)
                field->second += ", " + std::string(value);
        }
        return size * count;
    }

    // Takes a running transfer out of curl, keeping what the host learned about multiplexing.
    void detach(Transfer& transfer)
    {
        // Read before releaseCurl frees the handle. A transfer that ends before any response
        // matches none of these versions and leaves the host's flags as they were.
        long version = 0;
        if (curl_easy_getinfo(transfer.easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
            if (version == CURL_HTTP_VERSION_2_0)
                hosts_[transfer.hostKey].multiplexes = true;
            else if (version == CURL_HTTP_VERSION_1_1 || version == CURL_HTTP_VERSION_1_0)
                hosts_[transfer.hostKey].speaksHTTP1 = true;
        }
        curl_multi_remove_handle(multi_, transfer.easy);
        // The map's reference ends here, so the caller must hold its own shared_ptr for the lines
        // below to be valid.
        running_.erase(transfer.easy);
        transfer.releaseCurl();
        hosts_[transfer.hostKey].running -= 1;
        // The freed slot may let a waiting transfer start on the next pass.
        queueChanged_ = true;
    }

    // Whatever is needed from the easy handle is copied before detach frees it, including the
    // effective URL, whose text belongs to curl.
    void finish(CURL* easy, CURLcode result)
    {
        auto found = running_.find(easy);
        if (found == running_.end())
            return;
        std::shared_ptr<Transfer> transfer = found->second;
        Transfer& t = *transfer;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // Without a redirect the request's URL stays exactly as given (curl's text is normalised).
        long redirects = 0;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        std::optional<URL> finalURL = redirects > 0 && effective ? URL::withString(effective) : std::nullopt;
        std::string detail = t.errorText;
        detach(t);

        // A status such as 404 is not a curl failure, since CURLOPT_FAILONERROR is not set; it
        // reaches the handler as a response with its body.
        if (result != CURLE_OK) {
            Error error = result == CURLE_WRITE_ERROR && t.bodyError
                              ? URLError(NSURLErrorCode::unknown, t.bodyError->description)
                              : URLErrorFromCurl(result, status, detail);
            t.complete(std::nullopt, nullptr, std::move(error));
            return;
        }
        // A 304 carries no body, so the stored data and response are delivered. Without a
        // revalidation, a 304 is passed on like any other status.
        if (t.revalidating && status == 304) {
            t.complete(t.revalidating->data, t.revalidating->response, std::nullopt);
            return;
        }
        auto response = std::make_shared<const NSHTTPURLResponse>(finalURL.value_or(t.request.url), static_cast<int>(status),
                                                                  std::move(t.headerFields));
        t.complete(std::move(t.body).build(), std::move(response), std::nullopt);
    }

    void failStalled()
    {
        auto now = Clock::now();
        // Collected first, because detach erases from running_ and would invalidate the iterator
        // of the loop over it.
        std::vector<std::shared_ptr<Transfer>> stalled;
        for (const auto& [easy, transfer] : running_)
            if (now - transfer->lastReceived > std::chrono::milliseconds(timeoutOf(*transfer)))
                stalled.push_back(transfer);
        for (const auto& transfer : stalled) {
            detach(*transfer);
            transfer->complete(std::nullopt, nullptr, URLError(NSURLErrorCode::timedOut));
        }
    }

    void runCommands()
    {
        std::deque<std::function<void()>> commands;
        {
            std::lock_guard lock(mutex_);
            // The swap lets the commands run without the lock. A handler called by one may resume
            // or cancel tasks, which posts again and would deadlock on mutex_; those commands wait
            // for the next pass.
            commands.swap(commands_);
        }
        for (auto& command : commands)
            command();
    }

    bool isStopping()
    {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Each pass takes commands, fills free slots, lets curl work and then reports what has ended.
    // Finished transfers are collected before the stall check, so one that has just completed is
    // not reported as timed out.
    void run()
    {
        while (!isStopping()) {
            runCommands();
            startWaiting();
            int stillRunning = 0;
            curl_multi_perform(multi_, &stillRunning);
            bool finished = false;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    // finish removes the handle, which invalidates message, so its values are
                    // passed by copy and message is not read afterwards.
                    finish(message->easy_handle, message->data.result);
                    finished = true;
                }
            }
            // This also covers connection set-up, as lastReceived starts at launch.
            failStalled();
            // A finished transfer frees a slot and its handler may have posted commands, so the
            // loop goes round at once instead of polling.
            if (finished)
                continue;
            long wait = -1;
            curl_multi_timeout(multi_, &wait);
            // Curl may name no deadline (-1) or a distant one, but the stall check needs regular
            // passes. A curl deadline of 200 ms is cut to 50 while transfers run; with none
            // running it stays 200.
            long limit = running_.empty() ? idleWaitMilliseconds : timeoutCheckMilliseconds;
            wait = wait < 0 ? limit : std::min(wait, limit);
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait), nullptr);
        }
        // Commands accepted before the stop still run; starts among them end cancelled.
        closing_ = true;
        runCommands();
        for (auto& transfer : std::exchange(waiting_, {}))
            transfer->complete(std::nullopt, nullptr, URLError(NSURLErrorCode::cancelled));
        while (!running_.empty()) {
            // The copy keeps the transfer alive once detach has erased its entry; each erase
            // shortens the map, so the loop ends.
            std::shared_ptr<Transfer> transfer = running_.begin()->second;
            detach(*transfer);
            transfer->complete(std::nullopt, nullptr, URLError(NSURLErrorCode::cancelled));
        }
    }

    // What the engine knows of one scheme, host and port. The entries last as long as the engine
    // and the two flags are not cleared again, so later launches profit from earlier answers.
    struct Host {
        long running = 0;
        bool multiplexes = false;
        bool speaksHTTP1 = false;
    };

    const NSURLSessionConfiguration configuration_;
    std::optional<std::string> caBundle_;
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::thread::id threadID_;
    std::atomic<std::uint64_t> sequence_ = 0;

    std::mutex mutex_;
    std::deque<std::function<void()>> commands_;
    bool stopping_ = false;

    // Engine thread only.
    bool closing_ = false;
    bool queueChanged_ = false;
    std::vector<std::shared_ptr<Transfer>> waiting_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
    std::map<std::string, Host> hosts_;
};

// The object callers hold. It shares ownership of the engine, so it may outlive the session; its
// commands are then refused, and resume or cancel completes it directly.
class CurlDataTask : public NSURLSessionDataTask {
public:
    CurlDataTask(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> transfer)
        : engine_(std::move(engine)), transfer_(std::move(transfer))
    {
    }

    float priority() const override { return transfer_->priority; }

    void setPriority(float priority) override
    {
        // clamp would let NaN through, and NaN would break the ordering that startWaiting sorts
        // by.
        transfer_->priority = std::isnan(priority) ? NSURLSessionTaskPriorityDefault : std::clamp(priority, 0.0f, 1.0f);
        engine_->post([engine = engine_, transfer = transfer_] { engine->reprioritise(transfer); });
    }

    void resume() override
    {
        // Only the first call posts a start, so a transfer cannot enter the queue twice.
        if (transfer_->resumed.exchange(true))
            return;
        if (!engine_->post([engine = engine_, transfer = transfer_] { engine->start(transfer); }))
            transfer_->complete(std::nullopt, nullptr, URLError(NSURLErrorCode::cancelled));
    }

    void cancel() override
    {
        if (!engine_->post([engine = engine_, transfer = transfer_] { engine->cancel(transfer); }))
            transfer_->complete(std::nullopt, nullptr, URLError(NSURLErrorCode::cancelled));
    }

    const NSURLRequest& originalRequest() const override { return transfer_->request; }

private:
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Transfer> transfer_;
};

class CurlSession : public NSURLSession {
public:
    explicit CurlSession(NSURLSessionConfiguration configuration)
        : engine_(std::make_shared<Engine>(std::move(configuration)))
    {
        engine_->startThread();
    }

    // The thread holds its own reference to the engine, so releasing engine_ alone would leave the
    // loop running.
    ~CurlSession() override { engine_->shutdown(); }

    NSURLSessionConfiguration configuration() const override { return engine_->configuration(); }

    std::shared_ptr<NSURLSessionDataTask> dataTaskWithRequest(NSURLRequest request,
                                                              NSURLSessionDataTaskCompletionHandler completionHandler) override
    {
        // Creating a task posts nothing; its handler stays uncalled until resume or cancel.
        auto transfer = std::make_shared<Transfer>(std::move(request), std::move(completionHandler), engine_->nextSequence());
        return std::make_shared<CurlDataTask>(engine_, std::move(transfer));
    }

    bool isCallbackThread() const override { return engine_->isEngineThread(); }

private:
    std::shared_ptr<Engine> engine_;
};

} // namespace

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration configuration)
{
    return std::make_shared<CurlSession>(std::move(configuration));
}

} // namespace platform
