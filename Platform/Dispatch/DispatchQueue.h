// DispatchQueue: serial queues of work items, and the main queue.
//
// A queue runs its work items one at a time, in the order they were posted, and never inside the
// call of `async` that posted them. A serial queue runs its items on a thread of its own; the
// main queue runs them only when the thread that plays the main thread drains it
// (`drainMainQueue`, `runMainQueueUntil`), which is the extension host's run loop, or a test.
//
//   auto queue = DispatchQueue::serial("com.example.vossel.writer");
//   queue->async([] { /* runs later, on the queue's thread */ });
//   DispatchQueue::main()->async([] { /* runs when the host drains the main queue */ });
//
// A serial queue that is destroyed first runs every item already posted to it. Destroying one
// from inside one of its own items is allowed; its thread then ends after that item.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class DispatchQueue {
public:
    using WorkItem = std::function<void()>;

    // The one main queue of the process.
    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> serial(std::string label);

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }
    // Posts `work`; it runs later, after every item posted before it. Any thread may post.
    void async(WorkItem work);
    // True while the calling thread is running one of this queue's items.
    bool isCurrent() const;

    struct State;

private:
    DispatchQueue(std::string label, bool isMain);
    friend std::size_t drainMainQueue();
    friend bool runMainQueueUntil(const std::function<bool()>&, std::chrono::milliseconds);

    std::string label_;
    bool isMain_;
    std::shared_ptr<State> state_;
};

// Runs the main queue's items that are pending, and those they post in turn, until it is empty.
// Gives the number of items run. Call it only from the thread that plays the main thread.
std::size_t drainMainQueue();

// Runs main queue items as they arrive until `condition` holds, or until `limit` has passed. The
// condition is checked after every item and every few milliseconds, so it may also be turned true
// by another thread. Gives the condition's last value. The host's
// run loop and the tests use it on the thread that plays the main thread.
bool runMainQueueUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

} // namespace platform
