// The asset client against curl, side by side in one run, on a local nginx (HTTP/1.1 on 127.0.0.1):
//  1. 100 concurrent getFile requests for one 5 MB URL (each to its own file) against one
//     `curl -s -o` of that file; the server's access log must show 1 transfer of it per run.
//     100 getData requests are timed too, to show the transfer without the 100 file writes.
//  2. 1,000 getFile requests for distinct 10 KB URLs against `curl --parallel --parallel-max 50`
//     writing the same files.
// Prints the medians and the ratios. Runs alternate which side goes first.
//   assets-client-benchmark [RUNS]
#include "AssetsClient/AssetsClient.h"
#include "AssetsClient/SessionFactories.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Networking/NSURLSessionConfiguration.h"
#include "Tests/Support/LoopbackHTTPServer.h"
#include "Tests/Support/NginxServer.h"

#include <fmt/format.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// Passed to posix_spawnp so that curl runs with this program's environment.
extern char** environ;

using namespace VelkoAssetsClientNotificationService;
using platform::URL;
using testing_support::NginxServer;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's list keeps its order. {3, 1, 2} gives 2 and {4, 1, 3, 2}
// gives (2 + 3) / 2 = 2.5. The list must not be empty; main makes sure of that by doing at least
// one run.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program to its end and gives its wall time; exits on failure.
double timeProgram(std::vector<std::string> arguments)
{
    // The pointers lead into `arguments`, which is this function's own copy: writable, as argv
    // needs, and alive until the program has ended.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    // The argument list must end in a null pointer.
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = 0;
    // Looks the program up on PATH. It returns an error number on failure, so anything but 0 means
    // that no process was started.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        fmt::print(stderr, "cannot start {}\n", arguments[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double elapsed = millisecondsSince(start);
    // A program killed by a signal counts as failed too, and its exit status is read only after a
    // normal exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fmt::print(stderr, "{} failed\n", arguments[0]);
        std::exit(1);
    }
    return elapsed;
}

// Counts completions down and lets the benchmark wait for the last.
class Countdown {
public:
    explicit Countdown(int count) : left_(count) {}
    void done(bool ok)
    {
        std::lock_guard guard(mutex_);
        // One failure sticks, whatever the later completions report.
        failed_ = failed_ || !ok;
        // Notifies with the mutex held. The waiter cannot return and destroy this object, a local
        // of timeClient, until notify_all is through.
        if (--left_ == 0)
            finished_.notify_all();
    }
    bool wait()
    {
        std::unique_lock guard(mutex_);
        // The condition is checked before sleeping and after each wake-up, so it does no harm if
        // the last completion ran before wait was called.
        finished_.wait(guard, [&] { return left_ == 0; });
        return !failed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    int left_;
    bool failed_ = false;
};

// Times `count` requests made back to back on a fresh client (a fresh session, so it gets no
// warm connection that curl does not get either), until the last completion ran.
template <class MakeRequest>
double timeClient(int count, MakeRequest makeRequest)
{
    auto configuration = platform::NSURLSessionConfiguration::defaultSessionConfiguration();
    // Built before the clock starts, so setting up the session and the queue is not timed. The
    // queue is serial, so completions count down one after another.
    AssetsClient client = AssetsClient::live(uncached(configuration), platform::DispatchQueue::serial("benchmark.results"));
    Countdown countdown(count);
    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        makeRequest(client, i, countdown);
    // The completions hold a reference to the local `countdown`, so this function must not return
    // before the last of them has run.
    bool ok = countdown.wait();
    double elapsed = millisecondsSince(start);
    if (!ok) {
        fmt::print(stderr, "a request failed\n");
        std::exit(1);
    }
    return elapsed;
}

// A ratio below 1 means faster than curl: 60 ms against 50 ms prints 1.20. The target is only
// printed; missing it changes nothing else.
void printRatio(std::string_view what, double ours, double peer, double target)
{
    fmt::print("  {:<44} median {:9.2f} ms   ratio {:5.2f} (target at most {:.1f})\n", what, ours, ours / peer, target);
}

} // namespace

int main(int argc, char** argv)
{
    // Without an argument there are 9 runs, an odd number, so each median is a time really
    // measured. Text that is not a number reads as 0 and is raised to 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    // The process number in the name keeps two benchmarks running at once out of each other's
    // files.
    fs::path work = fs::temp_directory_path() / fmt::format("vossel-bench-assets-{}", ::getpid());
    fs::create_directories(work);
    fs::path www = work / "www";
    fs::create_directories(www / "small");
    constexpr std::size_t bigSize = 5 * 1000 * 1000;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server can be asked for it.
    std::ofstream(www / "big.bin", std::ios::binary) << testing_support::patternBytes(bigSize);
    constexpr int smallCount = 1000;
    // Sizes go from 10,000 to 10,999 bytes, so no two files are equally long.
    for (int i = 0; i < smallCount; ++i)
        std::ofstream(www / "small" / fmt::format("{}.bin", i), std::ios::binary)
            << testing_support::patternBytes(10 * 1000 + i);

    NginxServer server(www, NginxServer::Transport::http1, std::chrono::seconds(900));
    if (!server.running()) {
        fmt::print(stderr, "{}\n", server.failure());
        return 1;
    }
    URL big = server.url("/big.bin");
    std::vector<URL> small;
    for (int i = 0; i < smallCount; ++i)
        small.push_back(server.url(fmt::format("/small/{}.bin", i)));
    // Counts over the whole log since the server started, so a caller needs the difference between
    // two calls. The spaces around the path match it as a complete field of the log line.
    auto transfersOfBig = [&] {
        auto log = server.accessLog();
        return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.find(" /big.bin ") != std::string::npos;
        }));
    };
    {
        // The block closes the file before curl reads it. Each url line is followed by the output
        // line that belongs to it.
        std::ofstream config(work / "curl-parallel.conf");
        for (int i = 0; i < smallCount; ++i)
            config << fmt::format("url = \"{}\"\noutput = \"{}\"\n", small[i].absoluteString(),
                                  (work / "curl-small" / fmt::format("{}.bin", i)).string());
    }

    auto curlBig = [&] {
        // Removed so that each run creates its file anew, as the client's runs do.
        fs::remove(work / "curl.bin");
        return timeProgram({"curl", "-s", "-o", (work / "curl.bin").string(), big.absoluteString()});
    };
    int transfersPerRun = 0;
    bool oneTransferEachRun = true;
    auto ourFiles = [&] {
        fs::remove_all(work / "files");
        // Taken before the requests, so that subtracting it leaves this run's transfers alone.
        int before = transfersOfBig();
        double elapsed = timeClient(100, [&](AssetsClient& client, int i, Countdown& countdown) {
            // The path has no trailing slash, so writeFile takes it as the file itself. The
            // directory was just removed, and writeFile makes it again within the timed part.
            URL destination = URL::fileURLWithPath((work / "files" / fmt::format("{}.bin", i)).string());
            // The first request starts the task at priority 0.5; those that join it at 1.0 raise
            // it, so the shared path is timed with its priority change included.
            client.file(big, destination, i == 0 ? Priority::background : Priority::userInitiated,
                        FetchPolicy::standard, [&countdown](AssetsClient::FileResult r) { countdown.done(r.has_value()); });
        });
        transfersPerRun = transfersOfBig() - before;
        // A single run with another count than 1 turns this false for good, and the warm-up run
        // counts as well.
        oneTransferEachRun = oneTransferEachRun && transfersPerRun == 1;
        return elapsed;
    };
    auto ourData = [&] {
        return timeClient(100, [&](AssetsClient& client, int, Countdown& countdown) {
            client.data(big, Priority::userInitiated, FetchPolicy::standard,
                        [&countdown](AssetsClient::DataResult r) { countdown.done(r && r->size() == bigSize); });
        });
    };
    auto curlSmall = [&] {
        fs::remove_all(work / "curl-small");
        // The output directory was just removed, so curl has to create it, as writeFile does for
        // the client.
        return timeProgram({"curl", "-s", "--no-progress-meter", "--parallel", "--parallel-max", "50", "--create-dirs", "-K",
                            (work / "curl-parallel.conf").string()});
    };
    auto ourSmall = [&] {
        // This is the output directory under `work`; the files being served are in `www / "small"`
        // and stay.
        fs::remove_all(work / "small");
        return timeClient(smallCount, [&](AssetsClient& client, int i, Countdown& countdown) {
            URL destination = URL::fileURLWithPath((work / "small" / fmt::format("{}.bin", i)).string());
            client.file(small[i], destination, Priority::background, FetchPolicy::standard,
                        [&countdown](AssetsClient::FileResult r) { countdown.done(r.has_value()); });
        });
    };

    // The same URLs without the file writes, to show how much of the time above goes to the disk.
    auto ourSmallData = [&] {
        return timeClient(smallCount, [&](AssetsClient& client, int i, Countdown& countdown) {
            client.data(small[i], Priority::background, FetchPolicy::standard,
                        [&countdown](AssetsClient::DataResult r) { countdown.done(r.has_value()); });
        });
    };

    // Warm the page cache, the server and both programs once.
    curlBig(), ourFiles(), ourData(), curlSmall(), ourSmall(), ourSmallData();
    std::vector<double> curlBigTimes, fileTimes, dataTimes, curlSmallTimes, smallTimes, smallDataTimes;
    for (int run = 0; run < runs; ++run) {
        // Odd runs go through the same six steps backwards, so a slow drift of the machine does
        // not always fall on the same side. With 9 runs, 5 go forwards and 4 backwards.
        if (run % 2 == 0) {
            curlBigTimes.push_back(curlBig());
            fileTimes.push_back(ourFiles());
            dataTimes.push_back(ourData());
            curlSmallTimes.push_back(curlSmall());
            smallTimes.push_back(ourSmall());
            smallDataTimes.push_back(ourSmallData());
        } else {
            smallDataTimes.push_back(ourSmallData());
            smallTimes.push_back(ourSmall());
            curlSmallTimes.push_back(curlSmall());
            dataTimes.push_back(ourData());
            fileTimes.push_back(ourFiles());
            curlBigTimes.push_back(curlBig());
        }
    }

    fmt::print("One shared transfer: 100 concurrent requests for one 5 MB URL, {} runs\n", runs);
    fmt::print("  {:<44} median {:9.2f} ms\n", "curl -s -o", median(curlBigTimes));
    printRatio("100 x getFile, each to its own file", median(fileTimes), median(curlBigTimes), 1.2);
    fmt::print("  {:<44} median {:9.2f} ms   ratio {:5.2f}\n", "100 x getData", median(dataTimes),
               median(dataTimes) / median(curlBigTimes));
    // The number is that of the last run; the text after it speaks for all of them.
    fmt::print("  HTTP transfers of the URL per run: {}{}\n", transfersPerRun,
               oneTransferEachRun ? " (1 in every run)" : "  NOT 1 IN EVERY RUN");
    fmt::print("Many URLs: 1,000 getFile requests for distinct 10 KB URLs, {} runs\n", runs);
    fmt::print("  {:<44} median {:9.2f} ms\n", "curl --parallel --parallel-max 50", median(curlSmallTimes));
    printRatio("1,000 x getFile", median(smallTimes), median(curlSmallTimes), 1.0);
    fmt::print("  {:<44} median {:9.2f} ms   ratio {:5.2f}\n", "1,000 x getData", median(smallDataTimes),
               median(smallDataTimes) / median(curlSmallTimes));

    // Stopped before the directory it serves from is deleted.
    server.stop();
    fs::remove_all(work);
    // The exit code reflects the transfer count alone; a ratio above its target still ends with 0.
    return oneTransferEachRun ? 0 : 1;
}
