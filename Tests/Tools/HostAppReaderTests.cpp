/*
 * Runs the reader program as a child process on a temporary device root and compares its exit
 * status and printed text with what the test stored. The store is filled in this process through
 * NSUserDefaults, and the child is told just the root's path and the group. One test takes the
 * same root through an empty store, a mixed list, a value of the wrong shape and a bad group name.
 */
#include "Platform/Foundation/NSUserDefaults.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct Output {
    int status;
    std::string text;
};

// Runs the reader on `root`; arguments are fixed texts and temporary paths, so the shell line is safe.
Output readStore(const std::filesystem::path& root, const std::string& group)
{
    std::string command = std::string(VOSSEL_HOSTAPP_READER_PROGRAM) + " --device-root '" + root.string() +
                          "' --group '" + group + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, n);
    // pclose waits for the child and returns a wait status, not an exit code. The loop above reads
    // to end of file first, so a child with more to print is not cut off. A child ended by a
    // signal gives -1.
    int raw = ::pclose(pipe);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

} // namespace

TEST(HostAppReader, ListsEachRecordByTheReadingRules)
{
    // The host app: its identifier implies the group.
    testing_support::TemporaryDeviceRoot root("com.example.vossel.HostApp");
    auto copy = root.writeFile("Containers/Shared/AppGroup/group.com.example.vossel/A.JPG", "jpeg");
    auto suite = platform::NSUserDefaults::initWithSuiteName("group.com.example.vossel");
    ASSERT_TRUE(suite);

    EXPECT_EQ(readStore(root.path(), "group.com.example.vossel").status, 1);   // nothing stored yet

    // Of the three addresses only A.JPG exists on disk, so record 1 is marked as missing its copy.
    // Type 3 is unknown, yet the record is still counted and the exit status stays 0.
    std::string list = R"([{"path":"file://)" + copy.string() + R"(","type":0,"thumbnail":null},)"
                       R"({"type":1,"path":"file:///gone/B.MP4","thumbnail":"t","duration":2.5},)"
                       R"({"path":"file:///gone/C.PNG","type":3}])";
    ASSERT_TRUE(suite->setObject(platform::Data(list), "MediaData"));
    auto listed = readStore(root.path(), "group.com.example.vossel");
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.text, "group.com.example.vossel: \"MediaData\" holds 3 records\n"
                           "  [0] image file://" + copy.string() + "\n"
                           "  [1] video file:///gone/B.MP4 thumbnail=t duration=2.5 (copy missing)\n"
                           "  [2] unreadable: Cannot initialize SharedMediaType from invalid Int value 3\n");

    // A single object in place of an array gives status 1, like an empty store.
    ASSERT_TRUE(suite->setObject(platform::Data(R"({"path":"x","type":0})"), "MediaData"));
    EXPECT_EQ(readStore(root.path(), "group.com.example.vossel").status, 1);
    EXPECT_EQ(readStore(root.path(), "..").status, 2);
}
