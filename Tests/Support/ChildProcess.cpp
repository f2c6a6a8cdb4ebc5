/*
 * Starts a program with its three standard streams tied to files in a fresh scratch directory,
 * polls until it ends or the time limit passes, then gathers status and output into a
 * FinishedProgram. Using files instead of pipes means the child can't block on a full pipe while
 * the parent is only waiting.
 */
#include "Tests/Support/ChildProcess.h"

#include "Tests/Support/TemporaryDeviceRoot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

FinishedProgram runProgram(std::vector<std::string> arguments, const std::string& standardInput,
                           std::chrono::milliseconds limit)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vossel-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    std::filesystem::path scratch = pattern;
    std::filesystem::path in = scratch / "in", out = scratch / "out", err = scratch / "err";
    std::ofstream(in, std::ios::binary) << standardInput;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The pointers borrow the strings in arguments, which is this function's own copy and outlives
    // the spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program.
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + arguments.front());

    int raw = 0;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // With WNOHANG, 0 means the child still runs; any other result ends the loop.
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An exit with 3 gives 3, and a kill by SIGKILL (9) gives 128 + 9 = 137. The output files are
    // read here, before their directory is removed.
    FinishedProgram finished{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), readFile(out), readFile(err)};
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return finished;
}

} // namespace testing_support
