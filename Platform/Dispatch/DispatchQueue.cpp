#include "Platform/Dispatch/DispatchQueue.h"

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

struct DispatchQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<WorkItem> items;
    bool stopping = false;
    std::thread thread;
};

namespace {

thread_local const DispatchQueue::State* runningQueue = nullptr;

// Runs one item with its queue marked current; the item's captures die before the mark goes.
void runItem(const DispatchQueue::State& state, DispatchQueue::WorkItem& item)
{
    const DispatchQueue::State* outer = runningQueue;
    runningQueue = &state;
    item();
    item = nullptr;
    runningQueue = outer;
}

void serve(std::shared_ptr<DispatchQueue::State> state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->items.empty(); });
        if (state->items.empty())
            return;
        DispatchQueue::WorkItem item = std::move(state->items.front());
        state->items.pop_front();
        lock.unlock();
        runItem(*state, item);
        lock.lock();
    }
}

// Takes the next item, waiting until `deadline` (when given) while there is none.
DispatchQueue::WorkItem takeItem(DispatchQueue::State& state,
                                 std::optional<std::chrono::steady_clock::time_point> deadline)
{
    std::unique_lock lock(state.mutex);
    if (deadline)
        state.wake.wait_until(lock, *deadline, [&] { return !state.items.empty(); });
    if (state.items.empty())
        return nullptr;
    DispatchQueue::WorkItem item = std::move(state.items.front());
    state.items.pop_front();
    return item;
}

} // namespace

DispatchQueue::DispatchQueue(std::string label, bool isMain)
    : label_(std::move(label)), isMain_(isMain), state_(std::make_shared<State>())
{
}

DispatchQueue::~DispatchQueue()
{
    std::thread thread;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        thread = std::move(state_->thread);
    }
    state_->wake.notify_all();
    if (!thread.joinable())
        return;
    // The worker owns the state too, so a detached worker still runs what was posted.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

std::shared_ptr<DispatchQueue> DispatchQueue::main()
{
    // Never destroyed: items still pending at exit must neither run nor be torn down then.
    static auto* const queue =
        new std::shared_ptr<DispatchQueue>(new DispatchQueue("com.apple.main-thread", true));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label)
{
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), false));
}

void DispatchQueue::async(WorkItem work)
{
    // Once the item is queued it may release the last owner of this queue, so only locals are
    // used after the push.
    std::shared_ptr<State> state = state_;
    bool startThread = !isMain_;
    {
        std::lock_guard lock(state->mutex);
        state->items.push_back(std::move(work));
        if (startThread && !state->thread.joinable() && !state->stopping)
            state->thread = std::thread(serve, state);
    }
    state->wake.notify_one();
}

bool DispatchQueue::isCurrent() const { return runningQueue == state_.get(); }

std::size_t drainMainQueue()
{
    auto queue = DispatchQueue::main();
    std::size_t count = 0;
    while (DispatchQueue::WorkItem item = takeItem(*queue->state_, std::nullopt)) {
        runItem(*queue->state_, item);
        ++count;
    }
    return count;
}

bool runMainQueueUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    auto queue = DispatchQueue::main();
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition may also turn true on another thread, so the wait is cut into short slices.
    constexpr auto slice = std::chrono::milliseconds(2);
    while (!condition()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        DispatchQueue::WorkItem item = takeItem(*queue->state_, std::min(deadline, now + slice));
        if (item)
            runItem(*queue->state_, item);
    }
    return true;
}

} // namespace platform
