/*
 * Exercises several small Foundation types: identifiers, bundles read from property lists, the
 * caches directory and byte buffers on disk. The tests that touch files first create a temporary
 * device root, and the paths they expect are built from it. The bundle identifier given to that
 * root becomes a path component of the caches directory, which ties the bundle to the file
 * manager.
 */
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/UUID.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace platform;

TEST(UUID, CanonicalUpperCaseVersion4)
{
    std::set<std::string> seen;
    // The third group must start with 4, the version, and the fourth with 8, 9, A or B, the
    // variant. regex_match tests the whole text, so extra characters at either end fail too.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 100; ++i) {
        std::string text = UUID().uuidString();
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    // A set drops duplicates, so 100 entries mean that no two identifiers were equal.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Bundle, ReadsIdentifierPrincipalClassAndGroups)
{
    // The first list supplies the identifier and the principal class, the second the entitlements
    // with the application groups.
    auto bundle = NSBundle::fromPropertyLists(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.example.vossel.VosselShareExtension</string>
  <key>NSExtension</key><dict>
    <key>NSExtensionPrincipalClass</key><string>VosselShareExtension.ShareViewController</string>
  </dict>
</dict></plist>)",
                                            R"(<?xml version="1.0"?><plist version="1.0"><dict>
  <key>com.apple.security.application-groups</key><array><string>group.com.example.vossel</string></array>
</dict></plist>)");
    ASSERT_TRUE(bundle) << bundle.error().description;
    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.vossel.VosselShareExtension");
    EXPECT_EQ(bundle->principalClass(), "VosselShareExtension.ShareViewController");
    EXPECT_EQ(bundle->applicationGroups(), std::vector<std::string>{"group.com.example.vossel"});

    // Text that does not parse gives an error, not a bundle with empty fields.
    EXPECT_FALSE(NSBundle::fromPropertyLists("not a plist", ""));
}

TEST(FileManager, CachesDirectoryLiesUnderTheDeviceRoot)
{
    testing_support::TemporaryDeviceRoot root("com.example.vossel.Ext");
    // With false as the last argument the call only works out the path. The directory must still
    // be absent afterwards, and the second call, with true, creates it.
    auto caches = NSFileManager::defaultManager().URLForDirectory(SearchPathDirectory::caches,
                                                                SearchPathDomainMask::user, std::nullopt, false);
    ASSERT_TRUE(caches);
    EXPECT_EQ(caches->path(), (root.path() / "Containers/Data/com.example.vossel.Ext/Library/Caches").string());
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(caches->path()));

    auto created = NSFileManager::defaultManager().URLForDirectory(SearchPathDirectory::caches,
                                                                 SearchPathDomainMask::user, std::nullopt, true);
    ASSERT_TRUE(created);
    bool isDirectory = false;
    EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(created->path(), isDirectory));
    EXPECT_TRUE(isDirectory);
}

TEST(FileManager, NoCachesDirectoryWithoutAUsableBundleIdentifier)
{
    // Used as a path component, this identifier would climb out of Containers/Data, so the lookup
    // must fail even when asked to create the directory.
    testing_support::TemporaryDeviceRoot root("../escape");
    auto caches = NSFileManager::defaultManager().URLForDirectory(SearchPathDirectory::caches,
                                                                SearchPathDomainMask::user, std::nullopt, true);
    EXPECT_FALSE(caches);
}

TEST(Data, WritesAndReadsBack)
{
    testing_support::TemporaryDeviceRoot root;
    URL file = URL::fileURLWithPath((root.path() / "bytes.bin").string());
    // The explicit length keeps the zero byte and the b; without it the view would end after the
    // a.
    Data bytes(std::string_view("a\0b", 3));
    ASSERT_TRUE(bytes.writeToURL(file));
    auto back = Data::contentsOfURL(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
    auto missing = Data::contentsOfURL(URL::fileURLWithPath((root.path() / "none").string()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}
