// The notification extension program against curl, side by side in one run, on a local nginx
// (HTTP/1.1 on 127.0.0.1), each a whole process from start to exit:
//  1. image: one payload with a 100 KB PNG, against `curl -s -o` of the same file.
//  2. many:  1,000 payloads with distinct 10 KB PNGs on standard input, one per line, through
//            one process, against `curl --parallel --parallel-max 50` writing the same files.
//  3. video: one payload with a 50,000,000-byte MP4, against `curl -s -o` of the same file;
//            the extension's peak resident memory is measured too (the budget is 24 MB).
// Every run of the extension must attach every payload's media, or the benchmark fails; a missed
// target is printed, not failed, since timings vary with the machine's load.
// Prints the medians and the ratios. Runs alternate which side goes first.
//   notification-benchmark PROGRAM [RUNS] [image|many|video ...]
#include "Tests/Support/NginxServer.h"

#include <fmt/format.h>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using testing_support::NginxServer;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Finished {
    double milliseconds = 0;
    long peakKilobytes = 0; // the child's own peak resident set
};

// Runs a program to its end, standard input from `input` (or /dev/null) and standard output and
// error into `log`; exits the benchmark when it fails.
Finished runProgram(std::vector<std::string> arguments, const fs::path& log, const fs::path& input = "/dev/null")
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    auto start = Clock::now();
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        fmt::print(stderr, "cannot start {}\n", arguments[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Finished finished{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), usage.ru_maxrss};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        fmt::print(stderr, "{} failed:\n{}\n", arguments[0], text.str());
        std::exit(1);
    }
    return finished;
}

// A deterministic byte stream, different for every seed, that does not compress.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    std::uint8_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint8_t>(state_ >> 24);
    }

private:
    std::uint64_t state_;
};

void appendChunk(std::string& png, std::string_view type, const std::string& data)
{
    auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png += static_cast<char>((value >> shift) & 0xff);
    };
    put32(static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type) + data;
    png += body;
    put32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A valid RGB PNG of noise, `width` wide, about `size` bytes long (noise does not compress).
std::string noisePNG(std::size_t size, int width, std::uint64_t seed)
{
    std::size_t row = 1 + static_cast<std::size_t>(width) * 3;
    int height = static_cast<int>(std::max<std::size_t>(1, (size - 100) / row));
    std::string raw;
    Noise noise(seed);
    for (int y = 0; y < height; ++y) {
        raw += '\0'; // no filter
        for (std::size_t x = 1; x < row; ++x)
            raw += static_cast<char>(noise.next());
    }
    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(compressedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), Z_BEST_SPEED);
    compressed.resize(compressedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    for (std::uint32_t value : {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += static_cast<char>((value >> shift) & 0xff);
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", "");
    return png;
}

// An MPEG-4 file of exactly `size` bytes: an "ftyp" box announcing mp42, then one "mdat" box of noise.
void writeMP4(const fs::path& path, std::uint32_t size)
{
    std::ofstream out(path, std::ios::binary);
    const std::array<unsigned char, 24> ftyp{0, 0, 0, 24, 'f', 't', 'y', 'p', 'm', 'p', '4', '2',
                                             0, 0, 0, 0,  'm', 'p', '4', '2', 'i', 's', 'o', 'm'};
    out.write(reinterpret_cast<const char*>(ftyp.data()), ftyp.size());
    std::uint32_t mdat = size - static_cast<std::uint32_t>(ftyp.size());
    const std::array<unsigned char, 8> mdatHeader{static_cast<unsigned char>(mdat >> 24), static_cast<unsigned char>(mdat >> 16),
                                                  static_cast<unsigned char>(mdat >> 8), static_cast<unsigned char>(mdat),
                                                  'm', 'd', 'a', 't'};
    out.write(reinterpret_cast<const char*>(mdatHeader.data()), mdatHeader.size());
    Noise noise(50);
    std::string block(1 << 20, '\0');
    for (std::uint32_t left = mdat - 8; left > 0;) {
        std::uint32_t n = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(block.size()));
        for (std::uint32_t i = 0; i < n; ++i)
            block[i] = static_cast<char>(noise.next());
        out.write(block.data(), n);
        left -= n;
    }
}

std::string payload(const std::string& title, const std::string& url, std::string_view type)
{
    return fmt::format(R"({{"aps": {{"alert": {{"title": "{}", "body": "benchmark"}}, "mutable-content": 1}}, )"
                       R"("qx": {{"att": {{"url": "{}", "type": "{}"}}}}}})",
                       title, url, type);
}

// Counts the report's lines whose outcome is "attached".
int attachedIn(const fs::path& report)
{
    std::ifstream in(report);
    int attached = 0;
    for (std::string line; std::getline(in, line);)
        attached += line.find(R"("outcome":"attached")") != std::string::npos;
    return attached;
}

std::string milliseconds(double value) { return fmt::format("{:9.2f} ms", value); }

void printPair(std::string_view ours, const std::vector<double>& ourTimes, std::string_view peer,
               const std::vector<double>& peerTimes, double target)
{
    double a = median(ourTimes), b = median(peerTimes);
    fmt::print("  {:<46} median {}\n", peer, milliseconds(b));
    fmt::print("  {:<46} median {}\n", ours, milliseconds(a));
    fmt::print("  {:<46} {:.2f} (target at most {:.1f}){}\n", "ratio", a / b, target, a / b <= target ? "" : "  MISSED");
}

// Times `ours` and `peer` `runs` times each after one warm-up, alternating which goes first.
void alternate(int runs, const auto& ours, const auto& peer, std::vector<double>& ourTimes, std::vector<double>& peerTimes)
{
    ours();
    peer();
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            ourTimes.push_back(ours());
            peerTimes.push_back(peer());
        } else {
            peerTimes.push_back(peer());
            ourTimes.push_back(ours());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fmt::print(stderr, "usage: notification-benchmark PROGRAM [RUNS] [image|many|video ...]\n");
        return 2;
    }
    std::string program = fs::absolute(argv[1]).string();
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    std::set<std::string> chosen(argv + std::min(argc, 3), argv + argc);
    auto wanted = [&](const std::string& name) { return chosen.empty() || chosen.contains(name); };

    fs::path work = fs::temp_directory_path() / fmt::format("vossel-bench-notifications-{}", ::getpid());
    fs::path www = work / "www";
    fs::create_directories(www / "small");
    constexpr int smallCount = 1000;
    if (wanted("image"))
        std::ofstream(www / "photo.png", std::ios::binary) << noisePNG(100 * 1000, 200, 0);
    if (wanted("many"))
        for (int i = 0; i < smallCount; ++i)
            std::ofstream(www / "small" / fmt::format("{}.png", i), std::ios::binary) << noisePNG(10 * 1000, 50, i + 1);
    constexpr std::uint32_t videoSize = 50 * 1000 * 1000;
    if (wanted("video"))
        writeMP4(www / "clip.mp4", videoSize);

    NginxServer server(www, NginxServer::Transport::http1, std::chrono::seconds(900));
    if (!server.running()) {
        fmt::print(stderr, "{}\n", server.failure());
        return 1;
    }
    fs::path log = work / "program.log";
    fs::path device = work / "device";
    fs::path report = work / "report.jsonl";

    // Runs the extension on the payload files (or standard input) in a fresh device root.
    auto extension = [&](std::vector<std::string> payloads, int expected, const fs::path& input = "/dev/null") {
        fs::remove_all(device);
        std::vector<std::string> arguments{program, "--device-root", device.string(), "--report", report.string()};
        arguments.insert(arguments.end(), payloads.begin(), payloads.end());
        Finished finished = runProgram(arguments, log, input);
        if (int attached = attachedIn(report); attached != expected) {
            fmt::print(stderr, "{} of {} payloads attached; see {}\n", attached, expected, report.string());
            std::exit(1);
        }
        return finished;
    };
    auto curlOne = [&](const std::string& url) {
        fs::remove(work / "curl.out");
        return runProgram({"curl", "-s", "-o", (work / "curl.out").string(), url}, log).milliseconds;
    };

    if (wanted("image")) {
        std::string url = server.url("/photo.png").absoluteString();
        std::ofstream(work / "photo.apns") << payload("photo", url, "png");
        std::vector<double> ours, curl;
        alternate(runs, [&] { return extension({(work / "photo.apns").string()}, 1).milliseconds; },
                  [&] { return curlOne(url); }, ours, curl);
        fmt::print("One notification with a {} byte PNG, whole process, {} runs\n", fs::file_size(www / "photo.png"), runs);
        printPair("VosselNotificationExtension (1 payload)", ours, "curl -s -o", curl, 1.0);
    }

    if (wanted("many")) {
        {
            std::ofstream lines(work / "many.jsonl");
            std::ofstream config(work / "curl-parallel.conf");
            for (int i = 0; i < smallCount; ++i) {
                std::string url = server.url(fmt::format("/small/{}.png", i)).absoluteString();
                lines << payload(fmt::format("photo {}", i), url, "png") << '\n';
                config << fmt::format("url = \"{}\"\noutput = \"{}\"\n", url,
                                      (work / "curl-small" / fmt::format("{}.png", i)).string());
            }
        }
        std::vector<double> ours, curl;
        alternate(runs, [&] { return extension({}, smallCount, work / "many.jsonl").milliseconds; },
                  [&] {
                      fs::remove_all(work / "curl-small");
                      return runProgram({"curl", "-s", "--no-progress-meter", "--parallel", "--parallel-max", "50", "--create-dirs", "-K",
                                         (work / "curl-parallel.conf").string()},
                                        log)
                          .milliseconds;
                  },
                  ours, curl);
        fmt::print("1,000 notifications with distinct 10 KB PNGs through one process, {} runs\n", runs);
        printPair("VosselNotificationExtension (1,000 on stdin)", ours, "curl --parallel --parallel-max 50", curl, 1.0);
    }

    if (wanted("video")) {
        std::string url = server.url("/clip.mp4").absoluteString();
        std::ofstream(work / "clip.apns") << payload("clip", url, "mp4");
        std::vector<double> ours, curl, peaks;
        alternate(runs,
                  [&] {
                      Finished finished = extension({(work / "clip.apns").string()}, 1);
                      peaks.push_back(static_cast<double>(finished.peakKilobytes));
                      return finished.milliseconds;
                  },
                  [&] { return curlOne(url); }, ours, curl);
        double peakMB = *std::max_element(peaks.begin(), peaks.end()) / 1024.0;
        fmt::print("One notification with a {} byte MP4, whole process, {} runs\n", videoSize, runs);
        printPair("VosselNotificationExtension (1 payload)", ours, "curl -s -o", curl, 1.1);
        fmt::print("  {:<46} median {:.1f} MiB, highest {:.1f} MiB (target under 24 MB){}\n", "extension peak RSS",
                   median(peaks) / 1024.0, peakMB, peakMB * 1024 * 1024 < 24e6 ? "" : "  MISSED");
    }

    server.stop();
    fs::remove_all(work);
    return 0;
}
