// ChildProcess: runs a program of ours as a person would, with standard input from a text and
// standard output and error captured, and waits for it (bounded: it is killed after `limit`).
//
//   auto finished = runProgram({VOSSEL_PROGRAM, "--device-root", root}, "", std::chrono::seconds(60));
//   EXPECT_EQ(finished.status, 0) << finished.err;
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

struct FinishedProgram {
    // The exit status, or 128 + the signal that ended it.
    int status = -1;
    std::string out;
    std::string err;
};

FinishedProgram runProgram(std::vector<std::string> arguments, const std::string& standardInput = {},
                           std::chrono::milliseconds limit = std::chrono::seconds(120));

} // namespace testing_support
