// Downloads one large file with the URL session into a file-backed body and writes it to a file,
// beside `curl -s -o` of the same URL from the same nginx, in the same run and alternating which
// goes first. Both sides are whole processes, so each side's peak RSS is its own (wait4).
// Prints both medians, their ratio and both peak RSS figures.
//
//   session-download-benchmark [--size-mb 50] [--rounds 9]
//   session-download-benchmark --fetch URL OUTPUT        (one download; what the benchmark runs)
#include "Platform/Networking/NSURLSession.h"
#include "Tests/Support/NginxServer.h"

#include <fmt/format.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::Data;
using platform::URL;

// The result becomes the child's exit status, 0 for a written file, 1 for a failed transfer or
// write and 2 for a URL that does not parse, and runProcess ends the benchmark on anything but 0.
int fetch(const char* urlText, const char* output)
{
    auto url = URL::withString(urlText);
    if (!url)
        return 2;
    auto session = platform::NSURLSession::sessionWithConfiguration(
        platform::NSURLSessionConfiguration::defaultSessionConfiguration());
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Starts as failure, so only a completed write turns it into 0.
    int status = 1;
    // The handler borrows this function's locals by reference, so fetch must not return before it
    // has run. The file is written inside the handler, which puts the write within the time the
    // parent measures.
    auto task = session->dataTaskWithRequest({*url}, [&](std::optional<Data> data, auto, std::optional<platform::Error> error) {
        if (data && !error) {
            auto written = data->writeToURL(URL::fileURLWithPath(output));
            status = written ? 0 : 1;
            if (!written)
                fmt::print(stderr, "{}\n", written.error().description);
        } else {
            fmt::print(stderr, "{}\n", error ? error->description : "no body");
        }
        // Setting the flag under the mutex also publishes `status`, written just before, to the
        // waiting thread.
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    task->resume();
    std::unique_lock lock(mutex);
    // The predicate covers a handler that finishes before the wait begins, when the notification
    // would otherwise be missed.
    done.wait(lock, [&] { return finished; });
    return status;
}

struct Run {
    double seconds;
    long peakKilobytes;
};

// Times one child from before the spawn until it is reaped, so process start and exit count for
// both sides. The child inherits standard error, so its own message appears ahead of "failed"
// here.
Run runProcess(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    // These pointers borrow from `arguments`, which outlives the spawn; the list must end with a
    // null pointer.
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        fmt::print(stderr, "cannot start {}\n", arguments[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fmt::print(stderr, "{} failed\n", arguments[0]);
        std::exit(1);
    }
    // Linux reports ru_maxrss in kilobytes.
    return {seconds, usage.ru_maxrss};
}

// Sorts its own copy. Nine values give index 4, the middle one; an even count gives the upper of
// the two middle values, so eight also give index 4.
double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Checked before the options, since a child started by the benchmark must only download and
    // never start a server or further children.
    if (argc == 4 && std::strcmp(argv[1], "--fetch") == 0)
        return fetch(argv[2], argv[3]);
    std::size_t sizeMB = 50;
    int rounds = 9;
    // Options are read as flag and value pairs; an unknown flag is skipped with its value, and a
    // last flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mb") == 0)
            sizeMB = std::stoul(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::stoi(argv[i + 1]);
    }

    std::string pattern = (fs::temp_directory_path() / "vossel-bench-download-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real directory name afterwards.
    if (!::mkdtemp(pattern.data()))
        return 1;
    fs::path work = pattern;
    fs::create_directories(work / "www");
    {
        std::ofstream file(work / "www" / "video.mp4", std::ios::binary);
        // The fixed seed gives the same file contents on every run.
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 17);
        // A block is 2^17 words of 8 bytes, exactly 1 MiB, so the default 50 writes 50 blocks,
        // 52,428,800 bytes.
        for (std::size_t written = 0; written < sizeMB << 20; written += block.size() * 8) {
            for (auto& word : block)
                word = random();
            file.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
        }
    }
    int result = 0;
    {
        // Lives in this inner scope so that it is destroyed before the final removal of the
        // directory it serves.
        testing_support::NginxServer server(work / "www", testing_support::NginxServer::Transport::http1);
        if (!server.running()) {
            fmt::print(stderr, "{}\n", server.failure());
            fs::remove_all(work);
            return 1;
        }
        std::string url = server.url("/video.mp4").absoluteString();
        // Resolves to this running binary, however it was started, so the child can be launched by
        // full path.
        std::string self = fs::canonical("/proc/self/exe").string();
        std::vector<double> oursTimes, curlTimes;
        long oursPeak = 0, curlPeak = 0;
        for (int round = 0; round < rounds; ++round) {
            auto ours = [&] {
                // Without this, a file left from the round before could satisfy the size check
                // below.
                fs::remove(work / "ours.mp4");
                Run run = runProcess({self, "--fetch", url, (work / "ours.mp4").string()});
                oursTimes.push_back(run.seconds);
                oursPeak = std::max(oursPeak, run.peakKilobytes);
            };
            auto curl = [&] {
                fs::remove(work / "curl.mp4");
                Run run = runProcess({"curl", "-s", "-o", (work / "curl.mp4").string(), url});
                curlTimes.push_back(run.seconds);
                curlPeak = std::max(curlPeak, run.peakKilobytes);
            };
            // With nine rounds the session goes first in five and curl in four.
            if (round % 2 == 0) {
                ours();
                curl();
            } else {
                curl();
                ours();
            }
            // Compares the length only, not the contents; a mismatch stops the rounds, suppresses
            // the figures and makes the exit status 1.
            if (fs::file_size(work / "ours.mp4") != fs::file_size(work / "www" / "video.mp4")) {
                fmt::print(stderr, "the session's file has the wrong size\n");
                result = 1;
                break;
            }
        }
        if (result == 0) {
            double oursMedian = median(oursTimes), curlMedian = median(curlTimes);
            fmt::print("{} MB over HTTP/1.1 from nginx on 127.0.0.1, {} rounds\n", sizeMB, rounds);
            fmt::print("URL session -> file: median {:.3f} s, peak RSS {:.1f} MB\n", oursMedian, oursPeak / 1024.0);
            fmt::print("curl -s -o:          median {:.3f} s, peak RSS {:.1f} MB\n", curlMedian, curlPeak / 1024.0);
            // The targets are only printed; missing one leaves the exit status at 0.
            fmt::print("ratio (session / curl): {:.3f}   targets: <= 1.10, session peak RSS < 24 MB\n", oursMedian / curlMedian);
        }
    }
    fs::remove_all(work);
    return result;
}
