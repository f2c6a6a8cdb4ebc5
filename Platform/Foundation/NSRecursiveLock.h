// NSRecursiveLock: a lock that the thread holding it may take again; each `lock` needs its
// `unlock`. It meets BasicLockable, so std::lock_guard and std::unique_lock work with it.
//
//   NSRecursiveLock lock;
//   std::lock_guard guard(lock);
#pragma once

#include <mutex>

namespace platform {

class NSRecursiveLock {
public:
    void lock() { mutex_.lock(); }
    bool tryLock() { return mutex_.try_lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace platform
