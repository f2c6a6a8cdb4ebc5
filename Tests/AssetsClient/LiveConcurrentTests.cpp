#include "AssetsClient/AssetsClient.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Tests/AssetsClient/StandInSession.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <random>
#include <thread>

using namespace VelkoAssetsClientNotificationService;
using platform::DispatchQueue;
using platform::URL;

// Eight threads make and withdraw requests on one key in rounds. In the first phase of a round
// they only make and withdraw (in every other round they withdraw all they made): a task whose
// last request goes is cancelled, and its late report races with the new tasks that later
// requests start. In the second phase the session answers every open task while the threads keep
// making requests that are never withdrawn, so answers race with joins and new tasks; what is
// still open after it is answered before the next round. A request withdrawn in the first phase
// is gone before any answer, so it must see nothing; every other one must see exactly one.
TEST(LiveConcurrent, EveryRequestNotWithdrawnCompletesOnceAndNoWithdrawnOneDoes)
{
    testing_support::TemporaryDeviceRoot root;
    auto session = std::make_shared<standin::Session>();
    auto results = DispatchQueue::serial("com.example.vossel.tests.concurrent");
    AssetsClient client = AssetsClient::live(session, results);
    const URL url = *URL::withString("https://cdn.example.com/shared/photo.jpg");

    constexpr int threadCount = 8, rounds = 40, madePerPhase = 16;
    constexpr int perThread = rounds * madePerPhase * 2;
    struct Request {
        std::atomic<int> completions{0};
        std::atomic<int> failures{0};
        bool withdrawn = false;
    };
    auto requests = std::make_unique<Request[]>(threadCount * perThread);
    std::barrier sync(threadCount + 1);

    auto worker = [&](int thread) {
        std::mt19937 random(thread * 7919 + 1);
        URL destination = URL::fileURLWithPath((root.path() / ("t" + std::to_string(thread)) / "photo.jpg").string());
        int next = thread * perThread;
        auto make = [&](Request& request) {
            Priority priority = random() % 2 ? Priority::background : Priority::userInitiated;
            if (random() % 4 == 0)
                return client.file(url, destination, priority, FetchPolicy::standard, [&request](AssetsClient::FileResult r) {
                    (r ? request.completions : request.failures)++;
                });
            return client.data(url, priority, FetchPolicy::standard, [&request](AssetsClient::DataResult r) {
                (r ? request.completions : request.failures)++;
            });
        };
        for (int round = 0; round < rounds; ++round) {
            sync.arrive_and_wait();
            std::vector<std::pair<Request*, AssetsClient::Cancellation>> open;
            for (int i = 0; i < madePerPhase; ++i) {
                Request& request = requests[next++];
                open.emplace_back(&request, make(request));
                while (!open.empty() && random() % 3 == 0) {
                    auto pick = open.begin() + random() % open.size();
                    pick->first->withdrawn = round % 2 == 1 || random() % 2 == 0;
                    if (pick->first->withdrawn)
                        pick->second();
                    open.erase(pick);
                }
            }
            for (auto& [request, cancel] : open)
                if ((request->withdrawn = round % 2 == 1 || random() % 2 == 0))
                    cancel();
            sync.arrive_and_wait();
            for (int i = 0; i < madePerPhase; ++i)
                make(requests[next++]);
            sync.arrive_and_wait();
        }
    };

    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back(worker, t);
    for (int round = 0; round < rounds; ++round) {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        session->answerAll();
        sync.arrive_and_wait();
        session->answerAll();
    }
    threads.clear();
    session->answerAll();
    std::promise<void> flushed;
    results->async([&] { flushed.set_value(); });
    flushed.get_future().wait();

    int withdrawn = 0;
    for (int i = 0; i < threadCount * perThread; ++i) {
        const Request& request = requests[i];
        ASSERT_EQ(request.failures.load(), 0) << i;
        ASSERT_EQ(request.completions.load(), request.withdrawn ? 0 : 1) << "request " << i;
        withdrawn += request.withdrawn;
    }
    // The race this test is for did happen: tasks were cancelled along the way.
    std::size_t cancelled = 0;
    for (std::size_t i = 0; i < session->tasksMade(); ++i)
        cancelled += session->task(i)->cancelled();
    EXPECT_GE(cancelled, std::size_t(rounds / 2));
    EXPECT_GT(withdrawn, 0);
}
