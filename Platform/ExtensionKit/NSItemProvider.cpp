/*
 * Keeps a provider's registrations under a mutex and runs each load on a new thread. A load picks
 * its handler on the caller's thread, then produces the item and calls the completion on its own
 * thread. The threads of all providers go into one process-wide list, which counts the running
 * loads so that a host can wait for them and join them.
 */
#include "Platform/ExtensionKit/NSItemProvider.h"

#include "Platform/ExtensionKit/UTType.h"

#include <condition_variable>
#include <thread>

namespace platform {
namespace {

// Every load's thread, so the host can wait for them all and join them.
class LoadThreads {
public:
    void start(std::function<void()> work)
    {
        // The lock is held until the thread is in the list. A load that ends at once therefore
        // blocks at its own lock below, and the count cannot reach zero before its thread can be
        // joined.
        std::lock_guard lock(mutex_);
        ++running_;
        threads_.emplace_back([this, work = std::move(work)]() mutable {
            work();
            // The completion and what it captured are gone before anyone learns the load ended.
            work = nullptr;
            std::lock_guard finished(mutex_);
            if (--running_ == 0)
                idle_.notify_all();
        });
    }

    // Must not be called from within a load or its completion: that load is still counted in
    // running_, so the wait would never end.
    void waitUntilIdle()
    {
        // Loads started while the finished threads are being joined land in the emptied list, so
        // the loop goes round until it finds that list empty. A load started by a completion is
        // counted before its parent is taken off (1, 2, 1), so the count does not touch zero in
        // between.
        for (;;) {
            std::vector<std::thread> finished;
            {
                std::unique_lock lock(mutex_);
                idle_.wait(lock, [this] { return running_ == 0; });
                if (threads_.empty())
                    return;
                finished.swap(threads_);
            }
            for (auto& thread : finished)
                thread.join();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    std::vector<std::thread> threads_;
};

LoadThreads& loadThreads()
{
    // Never destroyed, so a thread still finishing at exit never meets a destroyed list.
    static auto* threads = new LoadThreads;
    return *threads;
}

} // namespace

std::shared_ptr<NSItemProvider> NSItemProvider::init() { return std::shared_ptr<NSItemProvider>(new NSItemProvider); }

void NSItemProvider::registerItemForTypeIdentifier(std::string typeIdentifier, LoadHandler loadHandler)
{
    std::lock_guard lock(mutex_);
    registrations_.push_back({std::move(typeIdentifier), std::move(loadHandler)});
}

std::vector<std::string> NSItemProvider::registeredTypeIdentifiers() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> types;
    for (const auto& registration : registrations_)
        types.push_back(registration.typeIdentifier);
    return types;
}

bool NSItemProvider::hasItemConformingToTypeIdentifier(std::string_view typeIdentifier) const
{
    std::lock_guard lock(mutex_);
    for (const auto& registration : registrations_)
        if (UTTypeConformsTo(registration.typeIdentifier, typeIdentifier))
            return true;
    return false;
}

void NSItemProvider::loadItemForTypeIdentifier(std::string_view typeIdentifier, const std::optional<Options>&,
                                               CompletionHandler completionHandler)
{
    LoadHandler loadHandler;
    {
        std::lock_guard lock(mutex_);
        // Registration order decides: the first conforming type wins, even when a later one
        // matches exactly.
        for (const auto& registration : registrations_)
            if (UTTypeConformsTo(registration.typeIdentifier, typeIdentifier)) {
                loadHandler = registration.loadHandler;
                break;
            }
    }
    std::string requested(typeIdentifier);
    // The handler was copied out above, so it runs without the provider's mutex and may call the
    // provider itself. An empty handler, left when nothing conforms, turns into the unavailable
    // error.
    loadThreads().start([self = shared_from_this(), loadHandler = std::move(loadHandler),
                         requested = std::move(requested), completion = std::move(completionHandler)] {
        Result<std::any> item = loadHandler
            ? loadHandler()
            : fail(Error{std::string(NSItemProviderErrorDomain), NSItemProviderItemUnavailableError,
                         "Cannot load representation of type " + requested});
        if (!completion)
            return;
        if (item)
            completion(std::move(*item), std::nullopt);
        else
            completion(std::any(), std::move(item.error()));
    });
}

void NSItemProvider::waitForStartedLoads() { loadThreads().waitUntilIdle(); }

} // namespace platform
