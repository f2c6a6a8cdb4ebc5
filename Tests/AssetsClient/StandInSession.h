// A URL session stand-in that records every task it makes and answers them only when a test says
// so, from a callback thread of its own (as the real session does), with canned responses looked
// up by URL. Cancelling a task makes it report the cancellation later, as the real session does.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Networking/NSHTTPURLResponse.h"
#include "Platform/Networking/NSURLSession.h"
#include "Platform/Networking/NSURLSessionConfiguration.h"
#include "Platform/Networking/NSURLSessionDataTask.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace standin {

std::shared_ptr<const platform::NSURLResponse> response(const platform::URL& url, int statusCode,
                                                        std::optional<std::string> mimeType);

class Session;

class Task : public platform::NSURLSessionDataTask {
public:
    Task(Session& session, platform::NSURLRequest request, platform::NSURLSessionDataTaskCompletionHandler handler);

    const platform::NSURLRequest request;

    float priority() const override;
    void setPriority(float priority) override;
    void resume() override;
    void cancel() override;
    const platform::NSURLRequest& originalRequest() const override { return request; }

    bool resumed() const;
    bool cancelled() const;
    bool reported() const;
    // True the first time only: the task reports its end once.
    bool markReported();
    const platform::NSURLSessionDataTaskCompletionHandler& handler() const { return handler_; }
    // Reports the task's end on the session's callback thread (once; later calls do nothing).
    void report(std::optional<platform::Data> body, std::shared_ptr<const platform::NSURLResponse> response,
                std::optional<platform::Error> error);
    void reportCancellation();

private:
    Session& session_;
    platform::NSURLSessionDataTaskCompletionHandler handler_;
    mutable std::mutex mutex_;
    float priority_ = 0.5f;
    bool resumed_ = false;
    bool cancelled_ = false;
    bool reported_ = false;
};

class Session : public platform::NSURLSession {
public:
    struct Canned {
        int statusCode = 200;
        std::string body;
        std::optional<std::string> mimeType = "application/octet-stream";
        // When set, the task fails with it instead.
        std::optional<platform::Error> error = std::nullopt;

        static Canned answer(std::string text, int statusCode = 200,
                           std::optional<std::string> mimeType = "application/octet-stream")
        {
            return Canned{statusCode, std::move(text), std::move(mimeType)};
        }
        static Canned failure(platform::Error error) { return Canned{200, {}, std::nullopt, std::move(error)}; }
    };

    explicit Session(platform::NSURLSessionConfiguration configuration = {});
    ~Session() override;

    platform::NSURLSessionConfiguration configuration() const override;
    std::shared_ptr<platform::NSURLSessionDataTask>
    dataTaskWithRequest(platform::NSURLRequest request,
                        platform::NSURLSessionDataTaskCompletionHandler completionHandler) override;

    // Canned answers by URL text; a URL not in the table gets a 200 with its own text as body.
    void setAnswer(const std::string& url, Canned answer);
    // Reports from inside resume(), on the calling thread, before resume() returns.
    void setAnswersInsideResume(bool inside);
    // A cancelled task then reports its cancellation only when the test calls reportCancellation.
    void setDefersCancellationReports(bool defers);
    bool defersCancellationReports() const;

    std::size_t tasksMade() const;
    std::shared_ptr<Task> task(std::size_t index) const;
    // Answers task `index` from the table and waits until its report has been handled.
    void answer(std::size_t index);
    // Answers every task that is neither cancelled nor reported, and waits.
    void answerAll();
    // Waits until every report posted so far has been handled.
    void drain();

    void post(std::function<void()> report);
    // Answers `task` from the table on the calling thread.
    void answerNow(Task& task);
    bool answersInsideResume() const;

private:
    Canned cannedFor(const Task& task) const;
    void run();

    platform::NSURLSessionConfiguration configuration_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Canned> table_;
    bool answersInsideResume_ = false;
    bool defersCancellationReports_ = false;
    std::vector<std::shared_ptr<Task>> tasks_;
    std::deque<std::function<void()>> reports_;
    std::size_t posted_ = 0;
    std::size_t handled_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace standin
