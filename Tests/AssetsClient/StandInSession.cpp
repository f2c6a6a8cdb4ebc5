/*
 * Imitates a URL session without a network, with answers set by the test. Tasks are kept in the
 * order they were made, and an answer or a cancellation turns into a report that one session
 * thread takes from a queue and runs. The reported flag of a task lets only the first of these
 * through. Two counters, posted and handled, let drain wait until the thread has caught up.
 * Answering inside resume leaves the queue out and calls the handler on the caller's thread.
 */
#include "Tests/AssetsClient/StandInSession.h"

#include <utility>

namespace standin {

std::shared_ptr<const platform::NSURLResponse> response(const platform::URL& url, int statusCode,
                                                        std::optional<std::string> mimeType)
{
    platform::HTTPHeaderFields fields;
    // Without a MIME type the response has no Content-Type header at all, not an empty one.
    if (mimeType)
        fields.emplace("Content-Type", *mimeType);
    return std::make_shared<platform::NSHTTPURLResponse>(url, statusCode, std::move(fields));
}

// The task keeps a plain reference to its session, so the session must outlive any use of the task
// that reports or resumes.
Task::Task(Session& session, platform::NSURLRequest request, platform::NSURLSessionDataTaskCompletionHandler handler)
    : request(std::move(request)), session_(session), handler_(std::move(handler))
{
}

float Task::priority() const
{
    std::lock_guard guard(mutex_);
    return priority_;
}

void Task::setPriority(float priority)
{
    std::lock_guard guard(mutex_);
    priority_ = priority;
}

void Task::resume()
{
    bool inside = false;
    {
        std::lock_guard guard(mutex_);
        resumed_ = true;
    }
    // The lock is released by now because answerNow takes it again through markReported.
    inside = session_.answersInsideResume();
    if (inside)
        session_.answerNow(*this);
}

void Task::cancel()
{
    {
        std::lock_guard guard(mutex_);
        cancelled_ = true;
    }
    // When reports are deferred, the task stays cancelled but unreported until the test calls
    // reportCancellation; answerAll passes over it.
    if (!session_.defersCancellationReports())
        reportCancellation();
}

void Task::reportCancellation()
{
    report(std::nullopt, nullptr, platform::Error{std::string(platform::NSURLErrorDomain), -999, "cancelled"});
}

bool Task::resumed() const
{
    std::lock_guard guard(mutex_);
    return resumed_;
}

bool Task::cancelled() const
{
    std::lock_guard guard(mutex_);
    return cancelled_;
}

bool Task::reported() const
{
    std::lock_guard guard(mutex_);
    return reported_;
}

bool Task::markReported()
{
    std::lock_guard guard(mutex_);
    // The exchange gives back the old value, so the first caller gets true and later ones false,
    // even when an answer and a cancellation race.
    return !std::exchange(reported_, true);
}

void Task::report(std::optional<platform::Data> body, std::shared_ptr<const platform::NSURLResponse> response,
                  std::optional<platform::Error> error)
{
    if (!markReported())
        return;
    // The closure has its own copy of the handler, so it does not need the task when it runs.
    session_.post([handler = handler_, body = std::move(body), response = std::move(response),
                   error = std::move(error)] { handler(body, response, error); });
}

// The thread enters run at once, so the members that run uses must be declared before thread_.
Session::Session(platform::NSURLSessionConfiguration configuration)
    : configuration_(std::move(configuration)), thread_([this] { run(); })
{
}

Session::~Session()
{
    {
        std::lock_guard guard(mutex_);
        // Set under the lock so that the thread cannot miss it between its test and its wait.
        // Reports still queued are run before the join returns.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

platform::NSURLSessionConfiguration Session::configuration() const
{
    return configuration_;
}

std::shared_ptr<platform::NSURLSessionDataTask>
Session::dataTaskWithRequest(platform::NSURLRequest request,
                             platform::NSURLSessionDataTaskCompletionHandler completionHandler)
{
    auto task = std::make_shared<Task>(*this, request, std::move(completionHandler));
    std::lock_guard guard(mutex_);
    // The position here is the index that tests use. Tasks are not removed, so an index stays
    // valid as long as the session.
    tasks_.push_back(task);
    return task;
}

void Session::setAnswer(const std::string& url, Canned answer)
{
    std::lock_guard guard(mutex_);
    table_[url] = std::move(answer);
}

void Session::setAnswersInsideResume(bool inside)
{
    std::lock_guard guard(mutex_);
    answersInsideResume_ = inside;
}

void Session::setDefersCancellationReports(bool defers)
{
    std::lock_guard guard(mutex_);
    defersCancellationReports_ = defers;
}

bool Session::defersCancellationReports() const
{
    std::lock_guard guard(mutex_);
    return defersCancellationReports_;
}

bool Session::answersInsideResume() const
{
    std::lock_guard guard(mutex_);
    return answersInsideResume_;
}

std::size_t Session::tasksMade() const
{
    std::lock_guard guard(mutex_);
    return tasks_.size();
}

std::shared_ptr<Task> Session::task(std::size_t index) const
{
    std::lock_guard guard(mutex_);
    return index < tasks_.size() ? tasks_[index] : nullptr;
}

Session::Canned Session::cannedFor(const Task& task) const
{
    std::lock_guard guard(mutex_);
    const std::string& url = task.request.url.absoluteString();
    auto found = table_.find(url);
    // Takes the session's lock, so callers must not hold it. A URL with no entry is answered with
    // its own text.
    return found != table_.end() ? found->second : Canned::answer(url);
}

void Session::answer(std::size_t index)
{
    // The index must be that of a task already made, as task gives null beyond the end.
    auto found = task(index);
    Canned canned = cannedFor(*found);
    if (canned.error)
        found->report(std::nullopt, nullptr, canned.error);
    else
        found->report(platform::Data(canned.body), response(found->request.url, canned.statusCode, canned.mimeType),
                      std::nullopt);
    drain();
}

void Session::answerAll()
{
    std::vector<std::shared_ptr<Task>> tasks;
    {
        std::lock_guard guard(mutex_);
        // Works on a copy because answer takes the same lock. New tasks are only appended, so the
        // indexes still match; those made during the loop are left for a later call.
        tasks = tasks_;
    }
    for (std::size_t i = 0; i < tasks.size(); ++i)
        if (!tasks[i]->cancelled() && !tasks[i]->reported())
            answer(i);
    drain();
}

void Session::answerNow(Task& task)
{
    // Marking comes before the handler, so a cancellation from then on reports nothing.
    if (!task.markReported())
        return;
    Canned canned = cannedFor(task);
    if (canned.error)
        task.handler()(std::nullopt, nullptr, canned.error);
    else
        task.handler()(platform::Data(canned.body), response(task.request.url, canned.statusCode, canned.mimeType),
                       std::nullopt);
}

void Session::post(std::function<void()> report)
{
    {
        std::lock_guard guard(mutex_);
        reports_.push_back(std::move(report));
        // Counted under the same lock as the push, so drain cannot find a queued report that is
        // not counted yet.
        ++posted_;
    }
    changed_.notify_all();
}

void Session::drain()
{
    std::unique_lock guard(mutex_);
    // Must not be called from a handler on the session thread: its report counts as handled only
    // after it returns, so the wait would not end.
    changed_.wait(guard, [&] { return handled_ == posted_; });
}

void Session::run()
{
    std::unique_lock guard(mutex_);
    for (;;) {
        changed_.wait(guard, [&] { return stopping_ || !reports_.empty(); });
        // Reached with an empty queue only when stopping; a stop with reports left keeps the loop
        // going until they are done.
        if (reports_.empty())
            return;
        auto report = std::move(reports_.front());
        reports_.pop_front();
        // Handlers may call back into the session, which takes this lock.
        guard.unlock();
        report();
        // Frees what the report captured before it is counted, so that nothing is still held by it
        // when drain returns.
        report = nullptr;
        guard.lock();
        ++handled_;
        changed_.notify_all();
    }
}

} // namespace standin
