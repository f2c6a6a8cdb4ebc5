/*
 * Drives the live client with a scripted session, so the test and not a network decides when and
 * how a transfer ends. A client call starts a task or joins an open one, the test answers a task
 * by its index, and the completions write lines to a log. Between the answer and the log lie two
 * handoffs: the session's report thread and then the serial results queue. Tests therefore wait
 * for the session first and the queue second before they read the log. Tasks are numbered in the
 * order they were made, so the task count tells a joined request from one that started a transfer.
 */
#include "AssetsClient/AssetsClient.h"
#include "AssetsClient/AssetsClientLive.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Networking/NSURLCache.h"
#include "Platform/Networking/NSURLError.h"
#include "Tests/AssetsClient/StandInSession.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

using namespace VelkoAssetsClientNotificationService;
using platform::Data;
using platform::DispatchQueue;
using platform::NSURLRequestCachePolicy;
using platform::URL;
using testing_support::readFile;

namespace {

// Waits until every item posted to `queue` so far has run.
void flush(const std::shared_ptr<DispatchQueue>& queue)
{
    // The queue is serial, so the marker runs after what was posted before it. Calling this from
    // the queue itself would deadlock, as the marker could never start.
    std::promise<void> done;
    queue->async([&] { done.set_value(); });
    done.get_future().wait();
}

// What the completions saw, in the order they ran.
struct Outcomes {
    // Completions append on the results queue while the test thread reads, so both go through this
    // lock.
    std::mutex mutex;
    std::vector<std::string> log;
    bool allOnResultQueue = true;

    void add(const std::shared_ptr<DispatchQueue>& queue, std::string line)
    {
        std::lock_guard guard(mutex);
        // The test is of the thread that calls, so add must be called from inside the completion.
        // One call off the queue turns the flag false for good.
        allOnResultQueue = allOnResultQueue && queue->isCurrent();
        log.push_back(std::move(line));
    }
    // Requests that share a task are compared without regard to the order of their completions, so
    // the expected lists are written in byte order.
    std::vector<std::string> sorted()
    {
        std::lock_guard guard(mutex);
        auto copy = log;
        std::sort(copy.begin(), copy.end());
        return copy;
    }
};

// The client is built from session and results, and members are initialised in the order of
// declaration, so those two have to stay above it.
class Live : public ::testing::Test {
protected:
    testing_support::TemporaryDeviceRoot root;
    std::shared_ptr<standin::Session> session = std::make_shared<standin::Session>();
    std::shared_ptr<DispatchQueue> results = DispatchQueue::serial("com.example.vossel.tests.results");
    AssetsClient client = AssetsClient::live(session, results);
    Outcomes outcomes;

    // The text must be a valid URL, because the optional is dereferenced unchecked.
    URL url(std::string_view text = "https://cdn.example.com/media/photo.png") { return *URL::withString(text); }
    URL destination(std::string_view relative) { return URL::fileURLWithPath((root.path() / relative).string()); }

    AssetsClient::FileCompletion fileCompletion(std::string name)
    {
        // The file is read back while the completion runs, which proves that it is in place by
        // then. A success gives a line such as "A file" plus the content, a failure "A error" plus
        // the code.
        return [this, name](AssetsClient::FileResult result) {
            outcomes.add(results, name + (result ? " file " + readFile(result->path()) : " error " + std::to_string(result.error().code)));
        };
    }
    AssetsClient::DataCompletion dataCompletion(std::string name)
    {
        return [this, name](AssetsClient::DataResult result) {
            outcomes.add(results, name + (result ? " data " + std::string(result->stringView()) : " error " + std::to_string(result.error().code)));
        };
    }

    // Answers the task and waits for the completions it posted.
    void answer(std::size_t task)
    {
        // The session's answer returns after its report has been handled, so the completions are
        // already posted when flush adds its marker. In the other order flush could return too
        // early.
        session->answer(task);
        flush(results);
    }

    void TearDown() override
    {
        // Pending requests hold the client; end them so nothing outlives the test.
        session->answerAll();
        // Completions still queued write to outcomes, which is destroyed with the fixture.
        flush(results);
    }
};

} // namespace

TEST_F(Live, RequestsForOneKeyShareOneTaskWhosePriorityOnlyRises)
{
    client.file(url(), destination("A/photo.png"), Priority::background, FetchPolicy::standard, fileCompletion("A"));
    ASSERT_EQ(session->tasksMade(), 1u);
    auto task = session->task(0);
    EXPECT_TRUE(task->resumed());
    // Background maps to 0.5 and userInitiated to 1.0. The second request raises the shared task
    // to 1.0, and the third, again background, must not pull it back.
    EXPECT_EQ(task->priority(), 0.5f);
    EXPECT_EQ(task->request.url, url());
    EXPECT_EQ(task->request.cachePolicy, NSURLRequestCachePolicy::useProtocolCachePolicy);
    EXPECT_EQ(task->request.timeoutInterval, 60.0);

    client.file(url(), destination("B/other.png"), Priority::userInitiated, FetchPolicy::standard, fileCompletion("B"));
    EXPECT_EQ(task->priority(), 1.0f);
    client.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("C"));
    EXPECT_EQ(task->priority(), 1.0f);
    EXPECT_EQ(session->tasksMade(), 1u);

    answer(0);
    std::string body = url().absoluteString();
    // With no answer set for a URL, the session returns the URL's own text as the body, so all
    // three requests show the same content.
    EXPECT_EQ(outcomes.sorted(), (std::vector<std::string>{"A file " + body, "B file " + body, "C data " + body}));
    EXPECT_TRUE(outcomes.allOnResultQueue);
}

TEST_F(Live, EachFetchPolicyIsItsOwnKeyWithItsCachePolicy)
{
    // The first three rows differ only in policy. In the last two, cache=false in the query
    // overrides the policy, whether it is the first parameter or a later one.
    struct Case {
        const char* url;
        FetchPolicy policy;
        NSURLRequestCachePolicy expected;
    } cases[] = {
        {"https://cdn.example.com/a.png", FetchPolicy::standard, NSURLRequestCachePolicy::useProtocolCachePolicy},
        {"https://cdn.example.com/a.png", FetchPolicy::cacheOnly, NSURLRequestCachePolicy::returnCacheDataDontLoad},
        {"https://cdn.example.com/a.png", FetchPolicy::cacheElseLoad, NSURLRequestCachePolicy::returnCacheDataElseLoad},
        {"https://cdn.example.com/a.png?cache=false", FetchPolicy::cacheOnly,
         NSURLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData},
        {"https://cdn.example.com/a.png?v=2&cache=false", FetchPolicy::standard,
         NSURLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        client.data(url(cases[i].url), Priority::background, cases[i].policy, dataCompletion(cases[i].url));
        // No task is answered inside the loop, so a request that joined an earlier one would leave
        // the count short. After the third row it must be 3, although the URL is the same.
        ASSERT_EQ(session->tasksMade(), i + 1) << cases[i].url;
        EXPECT_EQ(session->task(i)->request.cachePolicy, cases[i].expected) << cases[i].url;
    }
}

TEST_F(Live, WithdrawingOneOfTwoRequestsLeavesTheOtherAndTheTask)
{
    auto cancelA = client.data(url(), Priority::userInitiated, FetchPolicy::standard, dataCompletion("A"));
    client.file(url(), destination("B.png"), Priority::background, FetchPolicy::standard, fileCompletion("B"));
    cancelA();
    // A second call must do nothing. If it withdrew another request, B would be lost and the task
    // cancelled.
    cancelA();
    EXPECT_FALSE(session->task(0)->cancelled());
    // The priority stays at 1.0 although the request that raised it is gone and only a background
    // one is left.
    EXPECT_EQ(session->task(0)->priority(), 1.0f);

    answer(0);
    EXPECT_EQ(outcomes.sorted(), std::vector<std::string>{"B file " + url().absoluteString()});
}

TEST_F(Live, WithdrawingTheLastRequestCancelsTheTaskAndItsLateReportReachesNothing)
{
    // Holds the cancellation report back, so that a new task can start under the same key before
    // the old one reports.
    session->setDefersCancellationReports(true);
    auto cancel = client.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("A"));
    cancel();
    EXPECT_TRUE(session->task(0)->cancelled());

    // A newer request under the same key makes a new task; the old task's late report must not
    // end the new entry.
    client.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("B"));
    ASSERT_EQ(session->tasksMade(), 2u);
    session->task(0)->reportCancellation();
    session->drain();
    flush(results);
    EXPECT_TRUE(outcomes.sorted().empty());

    // C joins the task of B, so the count stays at 2. Had the late report removed the entry, C
    // would have started a third task.
    client.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("C"));
    EXPECT_EQ(session->tasksMade(), 2u);
    // The handle of A is used again while a newer entry has the same key; neither B nor C may be
    // withdrawn by it.
    cancel();
    answer(1);
    std::string body = url().absoluteString();
    EXPECT_EQ(outcomes.sorted(), (std::vector<std::string>{"B data " + body, "C data " + body}));
}

TEST_F(Live, CancellingAfterTheCompletionChangesNothing)
{
    auto cancel = client.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("A"));
    answer(0);
    client.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("B"));
    // The entry of A ended with its answer, so B starts a task of its own instead of joining a
    // finished one.
    ASSERT_EQ(session->tasksMade(), 2u);
    // This handle belongs to a request that is already complete. It must not reach B, which now
    // waits under the same key.
    cancel();
    EXPECT_FALSE(session->task(1)->cancelled());
    answer(1);
    EXPECT_EQ(outcomes.sorted().size(), 2u);
}

TEST_F(Live, FailuresReachEveryRequestAndTheNextRequestStartsAfresh)
{
    platform::Error lost{std::string(platform::NSURLErrorDomain), -1005, "The network connection was lost."};
    // The answer is looked up when the task is answered, so setting it anew further down changes
    // only the later task.
    session->setAnswer(url().absoluteString(), standin::Session::Canned::failure(lost));
    client.data(url(), Priority::background, FetchPolicy::standard,
                [&](AssetsClient::DataResult result) { outcomes.add(results, result ? "data" : result.error().description); });
    client.file(url(), destination("x.png"), Priority::background, FetchPolicy::standard,
                [&](AssetsClient::FileResult result) { outcomes.add(results, result ? "file" : result.error().description); });
    answer(0);
    // A data request and a file request get the session's error unchanged, description included.
    EXPECT_EQ(outcomes.sorted(), (std::vector<std::string>{lost.description, lost.description}));
    EXPECT_FALSE(std::filesystem::exists(root.path() / "x.png"));

    session->setAnswer(url().absoluteString(), standin::Session::Canned::answer("second time"));
    client.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("again"));
    ASSERT_EQ(session->tasksMade(), 2u);
    answer(1);
    // Capitals sort before small letters, so the two lines that start with "The" come first and
    // "again" is last.
    EXPECT_EQ(outcomes.sorted().back(), "again data second time");
}

TEST_F(Live, IncompleteReportsAreFailures)
{
    platform::Error reported{std::string(platform::NSURLErrorDomain), -1011, "bad server response"};
    auto someResponse = standin::response(url(), 200, std::nullopt);
    // When the session gives no error, a missing body or response becomes code -1. An error that
    // it does give wins even with a body beside it, so the last row keeps -1011.
    struct Case {
        std::optional<Data> body;
        std::shared_ptr<const platform::NSURLResponse> response;
        std::optional<platform::Error> error;
        std::int64_t code;
    } cases[] = {
        {std::nullopt, nullptr, std::nullopt, -1},
        {Data("body"), nullptr, std::nullopt, -1},
        {std::nullopt, someResponse, std::nullopt, -1},
        {Data("body"), nullptr, reported, -1011},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::optional<platform::Error> seen;
        client.data(url(), Priority::background, FetchPolicy::standard,
                    [&](AssetsClient::DataResult result) { seen = result ? std::nullopt : std::optional(result.error()); });
        // The request before this one has ended, so row i has its own task at index i.
        session->task(i)->report(cases[i].body, cases[i].response, cases[i].error);
        session->drain();
        // The completion writes to a local of this loop pass, so it must have run before the pass
        // ends.
        flush(results);
        ASSERT_TRUE(seen) << i;
        EXPECT_EQ(seen->domain, platform::NSURLErrorDomain) << i;
        EXPECT_EQ(seen->code, cases[i].code) << i;
    }
}

TEST_F(Live, AFileThatCannotBeWrittenFailsOnlyItsOwnRequest)
{
    // A regular file stands where the first destination needs a directory, so creating that path
    // fails with ENOTDIR while the transfer itself succeeds.
    root.writeFile("blocker", "a file where a directory should be");
    client.file(url(), destination("blocker/x.png"), Priority::background, FetchPolicy::standard, fileCompletion("bad"));
    client.file(url(), destination("good/x.png"), Priority::background, FetchPolicy::standard, fileCompletion("good"));
    answer(0);
    EXPECT_EQ(outcomes.sorted(),
              (std::vector<std::string>{"bad error " + std::to_string(ENOTDIR), "good file " + url().absoluteString()}));
}

TEST_F(Live, CompletionRunsAfterGetFileReturnsOnItsSerialQueueEvenWhenTheSessionFailsAtOnce)
{
    // The session now calls its handler on the calling thread during resume, before the client's
    // file call has returned.
    session->setAnswersInsideResume(true);
    session->setAnswer(url().absoluteString(),
                       standin::Session::Canned::failure(platform::URLError(platform::NSURLErrorCode::unsupportedURL)));
    AssetsClient onMain = AssetsClient::live(session, DispatchQueue::main());
    bool returned = false;
    // Empty means that the completion has not run; false would mean that it ran inside the call.
    std::optional<bool> returnedBeforeCompletion;
    // The call is made from an item on the main queue. A completion posted to that serial queue
    // has to wait for the item to end, by which time returned is true.
    DispatchQueue::main()->async([&] {
        onMain.file(url(), destination("x.png"), Priority::userInitiated, FetchPolicy::standard,
                    [&](AssetsClient::FileResult result) {
                        EXPECT_FALSE(result);
                        returnedBeforeCompletion = returned;
                    });
        returned = true;
    });
    ASSERT_TRUE(platform::runMainQueueUntil([&] { return returnedBeforeCompletion.has_value(); },
                                            std::chrono::seconds(30)));
    EXPECT_TRUE(*returnedBeforeCompletion);
}

TEST_F(Live, CopiesShareTheClientAndAPendingRequestKeepsItAlive)
{
    AssetsClient copy = client;
    copy.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("copy"));
    client.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("original"));
    // The copy and the original share their open requests, so the second one joins.
    EXPECT_EQ(session->tasksMade(), 1u);

    // A client made separately keeps its own requests even on the same session, so an equal key
    // starts a second task.
    AssetsClient other = AssetsClient::live(session, results);
    other.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("other"));
    EXPECT_EQ(session->tasksMade(), 2u);

    // Overwriting all three handles leaves the pending requests as the only thing that can keep
    // the client state alive until the answers come.
    copy = AssetsClient({}, {}, {}, {});
    client = copy;
    other = copy;
    session->answerAll();
    flush(results);
    EXPECT_EQ(outcomes.sorted().size(), 3u);
}

TEST_F(Live, ResponsesWithABodyAreStoredUnlessTheCacheHoldsOne)
{
    auto cache = platform::NSURLCache::initWithMemoryCapacity(1 << 20, 0, std::nullopt);
    platform::NSURLSessionConfiguration configuration = platform::NSURLSessionConfiguration::defaultSessionConfiguration();
    configuration.URLCache = cache;
    session = std::make_shared<standin::Session>(configuration);
    // The client made by the fixture still uses the earlier session, so it has to be made again
    // after the session is replaced.
    client = AssetsClient::live(session, results);

    URL missing = url("https://cdn.example.com/missing");
    session->setAnswer(missing.absoluteString(), standin::Session::Canned::answer("<html>not here</html>", 404, "text/html"));
    client.data(missing, Priority::background, FetchPolicy::standard, dataCompletion("404"));
    answer(0);
    EXPECT_EQ(outcomes.sorted(), std::vector<std::string>{"404 data <html>not here</html>"});
    auto stored = cache->cachedResponseForRequest(session->task(0)->request);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data.stringView(), "<html>not here</html>");

    session->setAnswer(missing.absoluteString(), standin::Session::Canned::answer("fresh"));
    client.data(missing, Priority::background, FetchPolicy::standard, dataCompletion("fresh"));
    answer(1);
    EXPECT_EQ(outcomes.sorted().back(), "fresh data fresh");
    // The caller received the new body, but the cache keeps the one it already held: a response is
    // stored only where there is none.
    EXPECT_EQ(cache->cachedResponseForRequest(session->task(1)->request)->data.stringView(), "<html>not here</html>");

    client.remove(missing);
    // Removing by URL is enough to drop the entry that was stored for the task's full request.
    EXPECT_FALSE(cache->cachedResponseForRequest(session->task(1)->request));
    client.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("other"));
    answer(2);
    EXPECT_TRUE(cache->cachedResponseForRequest(session->task(2)->request));
    client.removeAll();
    EXPECT_FALSE(cache->cachedResponseForRequest(session->task(2)->request));
}

TEST_F(Live, WithoutACacheRemoveAndRemoveAllDoNothing)
{
    client.data(url(), Priority::background, FetchPolicy::standard, dataCompletion("A"));
    // Both calls come while a request is open, and that request must still complete.
    client.remove(url());
    client.removeAll();
    answer(0);
    EXPECT_EQ(outcomes.sorted().size(), 1u);
    EXPECT_FALSE(session->configuration().URLCache);
}
