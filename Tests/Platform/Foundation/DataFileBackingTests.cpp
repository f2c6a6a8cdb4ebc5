/*
 * Tests how Data holds its bytes, in memory or backed by a file, and that both kinds read and
 * write alike. DataBuilder collects pieces in memory until a threshold is passed, then moves them
 * to an unlinked temporary file, and build turns the result into a Data. The remaining tests write
 * such data out, map an existing file and check the errors from paths that cannot be opened.
 */
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/DataBuilder.h"
#include "Tests/Support/LoopbackHTTPServer.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform;
using testing_support::patternBytes;
using testing_support::readFile;
using testing_support::TemporaryDeviceRoot;

namespace {

// The span only borrows the text, which must stay alive while the span is in use.
std::span<const std::uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Builds `body` in pieces of `piece` bytes.
Data build(std::string_view body, std::size_t threshold, const std::filesystem::path& directory, std::size_t piece = 1000)
{
    DataBuilder builder(threshold, directory);
    // substr shortens the last piece when fewer than piece bytes remain.
    for (std::size_t offset = 0; offset < body.size(); offset += piece)
        EXPECT_TRUE(builder.append(asBytes(body.substr(offset, piece))));
    // build is called on an rvalue: it uses up the builder, which must not be appended to
    // afterwards.
    return std::move(builder).build();
}

} // namespace

TEST(DataBuilder, StaysInMemoryUpToItsThresholdThenMovesIntoAnUnlinkedFile)
{
    TemporaryDeviceRoot root;
    std::string body = patternBytes(10'000);

    // Exactly at the threshold, 4096 bytes against 4096, the data still stays in memory.
    Data small = build(std::string_view(body).substr(0, 4096), 4096, root.path());
    EXPECT_FALSE(small.isFileBacked());
    EXPECT_EQ(small.stringView(), std::string_view(body).substr(0, 4096));

    // In pieces of 1000, the fifth brings the total to 5000 and passes 4096, so the move happens
    // in mid-build and the earlier pieces must be carried over.
    Data large = build(body, 4096, root.path());
    EXPECT_TRUE(large.isFileBacked());
    EXPECT_EQ(large.size(), body.size());
    EXPECT_EQ(large.stringView(), body);
    // Nothing named is left behind in the directory the file lives in.
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

TEST(DataBuilder, FailsWhenNoTemporaryFileCanBeMadeAndKeepsWhatItHad)
{
    // With a threshold of 4, the 3 bytes of abc fit, but 5 more make 8 and need a file, which this
    // directory cannot provide.
    DataBuilder builder(4, "/nonexistent/directory");
    ASSERT_TRUE(builder.append(asBytes("abc")));
    auto result = builder.append(asBytes("defgh"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, NSPOSIXErrorDomain);
    // The failed append must add nothing, not even the part that would still have fitted.
    EXPECT_EQ(std::move(builder).build().stringView(), "abc");
}

TEST(DataFileBacking, WritesFileBackedAndMemoryBytesExactlyReplacingTheDestination)
{
    TemporaryDeviceRoot root;
    std::string body = patternBytes(3 << 20);
    auto destination = root.writeFile("out.bin", std::string(5 << 20, 'z')); // longer: must be truncated
    for (bool fileBacked : {true, false}) {
        // The 3 MiB body passes a 1 MiB threshold but not an 8 MiB one, so the same bytes are
        // tested with both kinds of storage.
        Data data = build(body, fileBacked ? 1 << 20 : 8 << 20, root.path(), 64 * 1024);
        ASSERT_EQ(data.isFileBacked(), fileBacked);
        ASSERT_TRUE(data.writeToURL(URL::fileURLWithPath(destination.string())));
        EXPECT_TRUE(readFile(destination) == body) << "file-backed: " << fileBacked;
        // The same Data can be written again: the copy reads by offset, not the file's position.
        ASSERT_TRUE(data.writeToURL(URL::fileURLWithPath((root.path() / "again.bin").string())));
        EXPECT_TRUE(readFile(root.path() / "again.bin") == body);
    }
}

TEST(DataFileBacking, MappedContentsOutliveTheFileAndWriteErrorsAreReported)
{
    TemporaryDeviceRoot root;
    auto source = root.writeFile("source.bin", "mapped bytes");
    auto mapped = Data::contentsOfURL(URL::fileURLWithPath(source.string()), DataReadingOptions::mappedIfSafe);
    ASSERT_TRUE(mapped) << mapped.error().description;
    EXPECT_TRUE(mapped->isFileBacked());
    // Removing the name does not end the mapping: the file's contents last as long as something
    // still maps them.
    std::filesystem::remove(source);
    EXPECT_EQ(mapped->stringView(), "mapped bytes");

    // The parent directory does not exist, so the file cannot be created and the system's ENOENT
    // must reach the caller.
    auto written = mapped->writeToURL(URL::fileURLWithPath((root.path() / "missing" / "x.bin").string()));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().domain, NSPOSIXErrorDomain);
    EXPECT_EQ(written.error().code, ENOENT);
}
