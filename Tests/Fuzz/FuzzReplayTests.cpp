// Replays every input kept for one fuzz target (seeds, and each input that ever crashed it)
// through the target's own entry, built as an ordinary test.
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FUZZ_SUITE, ReplaysKeptInputs)
{
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_INPUTS)) {
        std::string input = testing_support::readFile(entry.path());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0);
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << "no inputs under " << FUZZ_INPUTS;
}
