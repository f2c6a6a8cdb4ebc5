/*
 * Checks how serial queues, the main queue and the once-only helper order work and choose threads,
 * using real threads rather than fakes. Items write into locals captured by reference, so the
 * tests join threads, reset the queue or wait on a flag before they read the results. Main queue
 * items run only while a thread drains that queue, which lets those tests share plain variables
 * with posted blocks without a lock.
 */
#include "Platform/Dispatch/DispatchOnce.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

TEST(DispatchQueueConcurrent, SerialRunsOneAtATimeInPostingOrderOfEachPoster)
{
    auto queue = DispatchQueue::serial("test.order");
    constexpr int posters = 4, perPoster = 500;
    // Guards only the push into seen. The overlap count is taken outside this lock, which would
    // otherwise force items apart and hide an overlap.
    std::mutex seenMutex;
    std::vector<std::vector<int>> seen(posters);
    std::atomic<int> running = 0, overlaps = 0, done = 0;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perPoster; ++i)
                queue->async([&, p, i] {
                    // fetch_add returns the value before the addition, so anything but 0 means
                    // another item is still between this line and its fetch_sub.
                    if (running.fetch_add(1) != 0)
                        overlaps.fetch_add(1);
                    {
                        std::lock_guard lock(seenMutex);
                        seen[p].push_back(i);
                    }
                    running.fetch_sub(1);
                    done.fetch_add(1);
                });
        });
    for (auto& t : threads)
        t.join();
    queue.reset(); // runs everything posted before returning
    EXPECT_EQ(done.load(), posters * perPoster);
    EXPECT_EQ(overlaps.load(), 0);
    // Order is checked per poster: item 5 of one poster may run before or after item 5 of another,
    // but each poster's own list must read 0, 1, 2 and so on.
    for (int p = 0; p < posters; ++p) {
        ASSERT_EQ(seen[p].size(), std::size_t(perPoster));
        for (int i = 0; i < perPoster; ++i)
            ASSERT_EQ(seen[p][i], i);
    }
}

TEST(DispatchQueueConcurrent, NeverRunsInsideThePostingCallAndKnowsItsThread)
{
    auto queue = DispatchQueue::serial("test.nested");
    std::vector<int> order;
    std::atomic<bool> finished = false;
    std::atomic<bool> current = false;
    queue->async([&] {
        current = queue->isCurrent();
        queue->async([&] {
            order.push_back(2);
            finished = true;
        });
        order.push_back(1); // the nested item must not have run yet
    });
    // The outer item reads the queue variable, so it must not be reset until the nested item has
    // run.
    while (!finished)
        std::this_thread::yield();
    EXPECT_TRUE(current.load());
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_FALSE(DispatchQueue::main()->isCurrent());
    queue.reset();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DispatchQueueConcurrent, QueueReleasedInsideItsOwnItemFinishesThatItem)
{
    std::atomic<bool> ran = false;
    auto queue = DispatchQueue::serial("test.self-release");
    // The capture below moves the only owner into the item, so this pointer is kept for the
    // posting call.
    auto* raw = queue.get();
    raw->async([&ran, held = std::move(queue)]() mutable {
        held.reset(); // last owner: the queue's thread ends after this item
        ran = true;
    });
    EXPECT_TRUE(runMainQueueUntil([&] { return ran.load(); }, 10s));
}

TEST(MainQueueConcurrent, RunsOnlyWhenDrainedInOrderAndOnTheDrainingThread)
{
    auto main = DispatchQueue::main();
    std::vector<int> order;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            main->async([&, i] {
                EXPECT_TRUE(DispatchQueue::main()->isCurrent());
                order.push_back(i);
                if (i == 0)
                    DispatchQueue::main()->async([&] { order.push_back(10); });
            });
    });
    // Joining first puts all three items in the queue before the drain starts, which fixes both
    // the count and the order.
    poster.join();
    EXPECT_TRUE(order.empty());
    // Three posted items plus the one that item 0 posts during the drain. That one queues behind 1
    // and 2, hence 10 comes last.
    EXPECT_EQ(drainMainQueue(), 4u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 10}));
    EXPECT_EQ(drainMainQueue(), 0u);
}

TEST(MainQueueConcurrent, RunUntilWaitsForItemsFromOtherThreadsAndGivesUpAtItsLimit)
{
    bool flag = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        DispatchQueue::main()->async([&] { flag = true; });
    });
    EXPECT_TRUE(runMainQueueUntil([&] { return flag; }, 30s));
    poster.join();
    EXPECT_FALSE(runMainQueueUntil([] { return false; }, 30ms));
}

TEST(DispatchOnceConcurrent, RunsOnceAndEveryCallerSeesItsEffect)
{
    DispatchOnce once;
    std::atomic<int> calls = 0;
    // A plain int on purpose: reading it without a lock is valid only if dispatchOnce makes the
    // write visible to a caller before returning.
    int value = 0;
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            dispatchOnce(once, [&] {
                calls.fetch_add(1);
                // Holds the first call open so that other threads are likely to arrive during it.
                // One that returned early would read 0 and be counted as wrong.
                std::this_thread::sleep_for(5ms);
                value = 42;
            });
            if (value != 42)
                wrong.fetch_add(1);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(wrong.load(), 0);
}
