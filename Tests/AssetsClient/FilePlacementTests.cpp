/*
 * Checks how a downloaded body becomes a file: which extension it gets, what it is named, and what
 * is left on disk when a step fails. Each writing test works under its own temporary root and
 * passes writeFile a made-up download result, so nothing is fetched. Directory listings are
 * compared as well as file contents, because a leftover temporary file would show up only there.
 */
#include "AssetsClient/FilePlacement.h"

#include "Platform/Networking/NSURLResponse.h"
#include "Tests/AssetsClient/StandInSession.h"
#include "Tests/Support/TemporaryDeviceRoot.h"
#include "Utils/SHA256.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

using namespace VelkoAssetsClientNotificationService;
using platform::Data;
using platform::URL;
using testing_support::readFile;
namespace fs = std::filesystem;

namespace {

// The status is 200 throughout; the tests vary the body, the source and the MIME type.
DownloadResult download(std::string_view body, const URL& source, std::optional<std::string> mimeType = "image/png")
{
    return Download{Data(body), standin::response(source, 200, std::move(mimeType))};
}

std::vector<std::string> entries(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare equal from run
    // to run.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(FileExtension, FromThePathFirstThenFromTheMIMEType)
{
    // The first two rows show the path winning over the MIME type, with its letter case kept and
    // the query left out: data.php?id=7 gives php. The rest have no extension in the path, so the
    // type decides, and a type with no known extension, or no type, gives an empty text.
    struct Case {
        const char* source;
        std::optional<std::string> mimeType;
        const char* extension;
    } cases[] = {
        {"https://cdn.example.com/p/photo.JPG", "image/png", "JPG"},
        {"https://cdn.example.com/data.php?id=7", "image/png", "php"},
        {"https://cdn.example.com/media", "image/jpeg", "jpg"},
        {"https://cdn.example.com/media", "image/svg+xml", "svg"},
        {"https://cdn.example.com/media", "font/woff2", "woff2"},
        {"https://cdn.example.com/media", "application/json", "json"},
        {"https://cdn.example.com/media", "image/webp", ""},
        {"https://cdn.example.com/media", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        URL source = *URL::withString(c.source);
        EXPECT_EQ(fileExtension(source, standin::response(source, 200, c.mimeType)), c.extension)
            << c.source << " " << c.mimeType.value_or("(none)");
    }
    // A null response is accepted and counts as having no MIME type.
    EXPECT_EQ(fileExtension(*URL::withString("https://cdn.example.com/media"), nullptr), "");
}

TEST(WriteFile, DirectoryDestinationIsNamedByTheSourceDigest)
{
    testing_support::TemporaryDeviceRoot root;
    // The second argument marks the URL as a directory, which makes writeFile choose the file name
    // itself.
    URL directory = URL::fileURLWithPath((root.path() / "Caches/assets/").string(), true);
    struct Case {
        const char* source;
        std::optional<std::string> mimeType;
        const char* suffix;
    } cases[] = {
        {"https://cdn.example.com/p/photo.JPG", "image/png", ".JPG"},
        {"https://cdn.example.com/media", "image/jpeg", ".jpg"},
        {"https://cdn.example.com/other", "image/webp", ""},
    };
    for (const auto& c : cases) {
        URL source = *URL::withString(c.source);
        // The source text doubles as the body, so each file's content shows which download it came
        // from.
        auto written = writeFile(download(c.source, source, c.mimeType), source, directory);
        ASSERT_TRUE(written) << written.error().description;
        // The digest covers the whole source text, and the suffix includes its dot; without an
        // extension the name is the bare digest.
        std::string name = VelkoUtilsNotificationService::sha256(c.source) + c.suffix;
        EXPECT_EQ(written->path(), (root.path() / "Caches/assets" / name).string());
        EXPECT_EQ(readFile(written->path()), c.source);
    }
    EXPECT_EQ(entries(root.path() / "Caches/assets").size(), 3u);
}

TEST(WriteFile, FileDestinationIsUsedAsGivenAndReplaced)
{
    testing_support::TemporaryDeviceRoot root;
    URL source = *URL::withString("https://cdn.example.com/p/photo.png");
    // The name ends in mp4 while the source ends in png: a file destination keeps its own
    // extension.
    URL destination = URL::fileURLWithPath((root.path() / "a/b/dir/file.mp4").string());

    auto first = writeFile(download("first version", source), source, destination);
    ASSERT_TRUE(first) << first.error().description;
    EXPECT_EQ(*first, destination);
    // The second body is shorter than the first (6 bytes against 13), so any remains of the old
    // content would show at the end.
    auto second = writeFile(download("second", source), source, destination);
    ASSERT_TRUE(second) << second.error().description;
    EXPECT_EQ(readFile(destination.path()), "second");

    // An empty body is a valid download and leaves a file of zero bytes, not an error.
    auto empty = writeFile(download("", source), source, destination);
    ASSERT_TRUE(empty);
    EXPECT_EQ(fs::file_size(destination.path()), 0u);
    EXPECT_EQ(entries(root.path() / "a/b/dir"), std::vector<std::string>{"file.mp4"});
}

TEST(WriteFile, FailuresComeBackAndLeaveNoTrace)
{
    testing_support::TemporaryDeviceRoot root;
    URL source = *URL::withString("https://cdn.example.com/p/photo.png");

    platform::Error timedOut{"NSURLErrorDomain", -1001, "The request timed out."};
    auto failed = writeFile(platform::fail(timedOut), source, URL::fileURLWithPath((root.path() / "never/x.png").string()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), timedOut);
    // The download's error is returned before any directory is made for the destination.
    EXPECT_FALSE(fs::exists(root.path() / "never"));

    root.writeFile("blocker", "a file where a directory should be");
    auto noDirectory = writeFile(download("x", source), source, URL::fileURLWithPath((root.path() / "blocker/x.png").string()));
    ASSERT_FALSE(noDirectory);
    // A regular file stands where the path needs a directory, which the system reports as ENOTDIR.
    EXPECT_EQ(noDirectory.error().code, ENOTDIR);

    // The target is a directory: the rename fails, and the temporary file goes with it.
    fs::create_directories(root.path() / "out/x.png/inside");
    auto onDirectory = writeFile(download("x", source), source, URL::fileURLWithPath((root.path() / "out/x.png").string()));
    ASSERT_FALSE(onDirectory);
    // The one entry is the directory that was there before.
    EXPECT_EQ(entries(root.path() / "out"), std::vector<std::string>{"x.png"});
}

TEST(WriteFile, AFailedWriteKeepsTheEarlierFileWhole)
{
    testing_support::TemporaryDeviceRoot root;
    URL source = *URL::withString("https://cdn.example.com/p/photo.png");
    fs::path target = root.writeFile("staging/photo.png", "the earlier, complete file");

    // Files may grow to 8 bytes only: the write of the new body fails part-way.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG; by default the signal would
    // end the test process.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = writeFile(download(std::string(4096, 'n'), source), source, URL::fileURLWithPath(target.string()));
    // Restored before the checks, since a failing ASSERT leaves the test at once and would keep
    // the limit on for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, EFBIG);
    // The new body goes to a temporary file that replaces the target only when complete, so 4096
    // bytes stopped at 8 never touch the earlier file.
    EXPECT_EQ(readFile(target), "the earlier, complete file");
    EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"photo.png"});
}
