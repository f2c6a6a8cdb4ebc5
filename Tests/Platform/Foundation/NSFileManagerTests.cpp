/*
 * Tests shared group containers and the copying and removal of items on a real file system under a
 * temporary root. Container lookups depend on the main bundle, so those cases create the root,
 * install a bundle and only then ask for a group. The copy and remove tests compare the disk
 * before and after, and after a failure they also check that nothing partial was left behind.
 * Errors from the system carry its errno code and message.
 */
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <set>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Installs a main bundle with `identifier` and, when given, an application-groups entitlement.
void installBundle(std::string_view identifier, std::optional<std::vector<std::string>> groups)
{
    // Without groups this text stays empty, while an empty list still writes an empty array. The
    // two differ: no entitlement leaves the implied group in force, an empty one allows no group.
    std::string entitlements;
    if (groups) {
        entitlements = R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>com.apple.security.application-groups</key><array>)";
        for (const auto& group : *groups)
            entitlements += "<string>" + group + "</string>";
        entitlements += "</array></dict></plist>";
    }
    auto bundle = NSBundle::fromPropertyLists(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", entitlements);
    // In a helper this ASSERT returns from the helper alone; the calling test goes on.
    ASSERT_TRUE(bundle) << bundle.error().description;
    // The property list above is an empty dictionary, so the identifier comes from here.
    bundle->setBundleIdentifier(std::string(identifier));
    NSBundle::setMainBundle(*bundle);
}

URL fileURL(const fs::path& path) { return URL::fileURLWithPath(path.string()); }

std::set<std::string> entries(const fs::path& directory)
{
    // A set makes the comparison independent of the order in which the directory is listed. Only
    // direct children are named, so anything left beside an expected file shows up.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

std::string randomBytes(std::size_t size)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

NSFileManager& manager() { return NSFileManager::defaultManager(); }

} // namespace

TEST(FileManagerGroupContainer, ResolvesOnlySafeGroupsOfTheExtension)
{
    using Groups = std::optional<std::vector<std::string>>;
    struct Case {
        const char* bundleIdentifier;
        Groups entitlement;
        std::string group;
        bool resolves;
    };
    // The implied group is "group." plus the bundle identifier without its last component:
    // com.example.vossel.VosselShareExtension gives group.com.example.vossel. The identifier
    // "vossel" has nothing left once its only component is dropped, so it implies no group. In the
    // last case the length 26 covers the 24 characters of the allowed name, a zero byte and an x;
    // code that stopped at the zero byte would take it for the allowed name.
    const Case cases[] = {
        {"com.example.vossel.VosselShareExtension", std::nullopt, "group.com.example.vossel", true},
        {"com.example.vossel.VosselShareExtension", std::nullopt, "group.com.example", false},
        {"com.example.vossel.VosselShareExtension", std::nullopt, "group.com.example.vossel.VosselShareExtension", false},
        {"vossel", std::nullopt, "group.vossel", false},
        {"vossel", std::nullopt, "group.", false},
        // An entitlement replaces the implied group, even when it lists none.
        {"com.example.vossel.Ext", Groups{{"group.other"}}, "group.other", true},
        {"com.example.vossel.Ext", Groups{{"group.other"}}, "group.com.example.vossel", false},
        {"com.example.vossel.Ext", Groups{std::vector<std::string>{}}, "group.com.example.vossel", false},
        // Listed or implied, a name that is not one path component never becomes a path.
        {"com.example.vossel.Ext", Groups{{"..", ".", "a/b", ""}}, "..", false},
        {"com.example.vossel.Ext", Groups{{"..", ".", "a/b", ""}}, ".", false},
        {"com.example.vossel.Ext", Groups{{"..", ".", "a/b", ""}}, "a/b", false},
        {"com.example.vossel.Ext", Groups{{"..", ".", "a/b", ""}}, "", false},
        {"../..", std::nullopt, "group..", false},
        {"com.example.vossel.Ext", std::nullopt, std::string("group.com.example.vossel\0x", 26), false},
    };
    for (const auto& c : cases) {
        // A fresh root for each case keeps a container made by an earlier case from hiding a wrong
        // result.
        testing_support::TemporaryDeviceRoot root;
        installBundle(c.bundleIdentifier, c.entitlement);
        auto url = manager().containerURLForSecurityApplicationGroupIdentifier(c.group);
        EXPECT_EQ(url.has_value(), c.resolves) << c.bundleIdentifier << " asks " << c.group;
        if (url && c.resolves) {
            EXPECT_EQ(url->path(), (root.path() / "Containers/Shared/AppGroup" / c.group).string());
            EXPECT_TRUE(url->hasDirectoryPath());
            // The lookup creates the directory as well, since nothing else in this case does.
            EXPECT_TRUE(fs::is_directory(url->path()));
        } else if (!c.resolves) {
            // A refused group must not leave even the parent directories behind.
            EXPECT_FALSE(fs::exists(root.path() / "Containers")) << c.group;
        }
    }
}

TEST(FileManagerCopy, CopiesBytesAndPermissionBits)
{
    testing_support::TemporaryDeviceRoot root;
    // Larger than one read buffer, so a copy that stops early shows.
    std::string bytes = randomBytes((3 << 20) + 17);
    // The size is 3,145,745 bytes, an odd number, so with any even buffer size the last read is a
    // partial one.
    auto source = root.writeFile("in/photo.JPG", bytes);
    ::chmod(source.c_str(), 0640);
    fs::create_directories(root.path() / "out");
    auto destination = root.path() / "out/copy.JPG";

    ASSERT_TRUE(manager().copyItemAtURL(fileURL(source), fileURL(destination)));
    EXPECT_EQ(testing_support::readFile(destination), bytes);
    EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0640));
    EXPECT_EQ(testing_support::readFile(source), bytes);
    // Also shows that no temporary file stays next to the copy.
    EXPECT_EQ(entries(root.path() / "out"), std::set<std::string>{"copy.JPG"});

    // An empty source gives no bytes to write, yet the destination must still appear.
    auto empty = root.writeFile("in/empty", "");
    ASSERT_TRUE(manager().copyItemAtURL(fileURL(empty), fileURL(root.path() / "out/empty")));
    EXPECT_EQ(fs::file_size(root.path() / "out/empty"), 0u);
}

TEST(FileManagerCopy, FailuresCarryTheSystemMessageAndLeaveNoPartialDestination)
{
    testing_support::TemporaryDeviceRoot root;
    auto source = root.writeFile("in/a.png", "new bytes");
    auto existing = root.writeFile("out/taken.png", "old bytes");
    struct Case {
        fs::path source;
        fs::path destination;
        int code;
        const char* description;
    };
    // In order: the destination is taken, the source is missing, and the destination's parent
    // directory is missing. A copy neither overwrites a file nor creates parents.
    const Case cases[] = {
        {source, existing, EEXIST, "File exists"},
        {root.path() / "in/missing.png", root.path() / "out/b.png", ENOENT, "No such file or directory"},
        {source, root.path() / "no-such-dir/b.png", ENOENT, "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto copied = manager().copyItemAtURL(fileURL(c.source), fileURL(c.destination));
        ASSERT_FALSE(copied) << c.destination;
        EXPECT_EQ(copied.error().domain, NSPOSIXErrorDomain);
        EXPECT_EQ(copied.error().code, c.code);
        EXPECT_EQ(copied.error().description, c.description);
    }
    // Checked after all the cases: the old file is intact and no failed copy added an entry.
    EXPECT_EQ(testing_support::readFile(existing), "old bytes");
    EXPECT_EQ(entries(root.path() / "out"), std::set<std::string>{"taken.png"});
    EXPECT_FALSE(fs::exists(root.path() / "no-such-dir"));

    // A URL that is not a file never reaches the file system, so the error is a Cocoa one without
    // an errno code.
    auto remote = manager().copyItemAtURL(*URL::withString("https://example.com/a.png"),
                                          fileURL(root.path() / "out/c.png"));
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().domain, NSCocoaErrorDomain);
}

TEST(FileManagerCopy, AWriteFailureHalfwayLeavesNothingBehind)
{
    testing_support::TemporaryDeviceRoot root;
    auto source = root.writeFile("in/big.bin", randomBytes(1 << 20));
    fs::create_directories(root.path() / "out");

    // A file-size limit makes the copy fail after its first 64 KiB, as a full disk would.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
    // EFBIG instead.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. Were the hard limit lowered too, an ordinary process could
    // not raise it again afterwards.
    struct rlimit limited = saved;
    limited.rlim_cur = 64 << 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit holds for every file this process writes, so it is lifted right after the copy,
    // before any check that could leave the test early.
    auto copied = manager().copyItemAtURL(fileURL(source), fileURL(root.path() / "out/big.bin"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, EFBIG);
    EXPECT_EQ(copied.error().description, "File too large");
    EXPECT_TRUE(entries(root.path() / "out").empty());
}

TEST(FileManagerCopy, CopiesADirectoryTreeWithItsLinks)
{
    testing_support::TemporaryDeviceRoot root;
    root.writeFile("tree/a.txt", "a");
    root.writeFile("tree/sub/b.txt", "b");
    // The target is relative to the link's own directory, so the same text "sub" is right in the
    // copy too. Reading the link back shows that it was copied as a link and not followed.
    fs::create_directory_symlink("sub", root.path() / "tree/link");

    ASSERT_TRUE(manager().copyItemAtURL(fileURL(root.path() / "tree"), fileURL(root.path() / "copy")));
    EXPECT_EQ(testing_support::readFile(root.path() / "copy/a.txt"), "a");
    EXPECT_EQ(testing_support::readFile(root.path() / "copy/sub/b.txt"), "b");
    EXPECT_EQ(fs::read_symlink(root.path() / "copy/link"), "sub");
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"copy", "tree"}));

    // An existing directory is refused like an existing file; the trees are not merged.
    auto again = manager().copyItemAtURL(fileURL(root.path() / "tree"), fileURL(root.path() / "copy"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);

    // The destination lies inside the source, where a copy would come across its own output. It
    // must be refused before anything is created in tree/sub.
    auto intoItself = manager().copyItemAtURL(fileURL(root.path() / "tree"), fileURL(root.path() / "tree/sub/copy"));
    ASSERT_FALSE(intoItself);
    EXPECT_EQ(intoItself.error().code, EINVAL);
    EXPECT_EQ(entries(root.path() / "tree/sub"), std::set<std::string>{"b.txt"});
}

TEST(FileManagerRemove, RemovesFilesAndTreesAndReportsAMissingItem)
{
    testing_support::TemporaryDeviceRoot root;
    auto file = root.writeFile("f.txt", "x");
    root.writeFile("dir/sub/g.txt", "y");

    EXPECT_TRUE(manager().removeItemAtURL(fileURL(file)));
    EXPECT_TRUE(manager().removeItemAtURL(fileURL(root.path() / "dir")));
    EXPECT_TRUE(entries(root.path()).empty());

    // The file was removed above, so a second removal is an error and not a silent success.
    auto missing = manager().removeItemAtURL(fileURL(file));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().description, "No such file or directory");
}
