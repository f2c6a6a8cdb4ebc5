/*
 * Checks that a thread can take its lock twice while another is kept out, until both locks are
 * undone.
 */
#include "Platform/Foundation/NSRecursiveLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using platform::NSRecursiveLock;

TEST(NSRecursiveLockConcurrent, ReentersOnItsThreadAndExcludesOthers)
{
    NSRecursiveLock lock;
    lock.lock();
    lock.lock();
    // Starts as true, so only a failed tryLock clears it.
    std::atomic<bool> otherGotIt = true;
    std::thread other([&] { otherGotIt = lock.tryLock(); });
    other.join();
    EXPECT_FALSE(otherGotIt.load());
    lock.unlock();
    lock.unlock();
    std::thread after([&] {
        std::lock_guard guard(lock);
        otherGotIt = true;
    });
    after.join();
    EXPECT_TRUE(otherGotIt.load());
}
