/*
 * Tests a key-value store that keeps each suite in an SQLite file, either in a shared group
 * container or in the app's own data directory. Values are written through one suite object and
 * read back through the same one, a reopened one or plain SQLite, which shows what really reached
 * the file. The later tests put the store under stress, with a writer killed in the middle of its
 * work, two processes writing at once and several threads. Each test creates its root first,
 * because opening a suite depends on the main bundle and the device root.
 */
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view groupSuite = "group.com.example.vossel";

// An extension bundle "com.example.vossel.VosselShareExtension", so groupSuite is its implied group.
struct ExtensionRoot : testing_support::TemporaryDeviceRoot {
    ExtensionRoot() : TemporaryDeviceRoot("com.example.vossel.VosselShareExtension") {}
};

// Runs `query` on the database file with plain SQLite and gives its first column of its first row.
std::string queryDatabase(const fs::path& path, const char* query)
{
    // If opening, preparing or stepping fails, the answer stays empty and the caller's comparison
    // with the expected text fails.
    sqlite3* database = nullptr;
    std::string answer;
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database, query, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // The column text belongs to the statement, so it has to be copied into the answer before
        // this call frees it. After a failed prepare the statement is null, which SQLite accepts
        // here.
        sqlite3_finalize(statement);
    }
    // Needed after a failed open too, since SQLite usually hands out a handle even then.
    sqlite3_close(database);
    return answer;
}

Data filledBlob(std::size_t size, unsigned char fill) { return Data(std::vector<std::uint8_t>(size, fill)); }

// Waits for a child process; true when it exited with status 0.
bool childSucceeded(pid_t child)
{
    int status = 0;
    // A child ended by a signal has no exit status, so WIFEXITED is checked before the status is
    // read.
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(UserDefaults, EveryKindReadsBackAsWritten)
{
    ExtensionRoot root;
    // The kinds must survive as well as the contents: 1, 1.0 and true sit side by side in the
    // array, and empty data is distinct from empty text. The integer limits show that numbers do
    // not pass through a double, which could not hold the largest one exactly.
    const std::pair<std::string, PropertyListValue> values[] = {
        {"data", Data(std::string_view("\0\x01\xff", 3))},
        {"empty data", Data()},
        {"text", "Grüße / \"quoted\""},
        {"empty text", ""},
        {"negative", std::numeric_limits<std::int64_t>::min()},
        {"large", std::numeric_limits<std::int64_t>::max()},
        {"real", 2.5},
        {"infinite", -std::numeric_limits<double>::infinity()},
        {"true", true},
        {"false", false},
        {"array", PropertyListValue::Array{1, "one", 1.0, true, Data("1"), PropertyListValue::Array{}}},
        {"dictionary", PropertyListValue::Dictionary{{"n", -7}, {"d", Data("x")},
                                                     {"nested", PropertyListValue::Dictionary{{"b", false}}}}},
        {"", "the empty key"},
    };
    {
        // This object lives only inside the block, so the values below are read through a newly
        // opened one.
        auto suite = NSUserDefaults::initWithSuiteName(groupSuite);
        ASSERT_TRUE(suite);
        for (const auto& [key, value] : values)
            ASSERT_TRUE(suite->setObject(value, key)) << key;
        EXPECT_TRUE(suite->synchronize());
    }
    auto reopened = NSUserDefaults::initWithSuiteName(groupSuite);
    ASSERT_TRUE(reopened);
    for (const auto& [key, value] : values)
        EXPECT_EQ(reopened->objectForKey(key), value) << key;

    EXPECT_EQ(reopened->dataForKey("data"), Data(std::string_view("\0\x01\xff", 3)));
    EXPECT_EQ(reopened->dataForKey("empty data"), Data());
    // dataForKey does not convert: a value of another kind gives nothing, just like a missing key.
    EXPECT_FALSE(reopened->dataForKey("text"));
    EXPECT_FALSE(reopened->dataForKey("array"));
    EXPECT_FALSE(reopened->objectForKey("missing"));

    // Kept out of the table because NaN is not equal to itself, so the comparison in the loop
    // would fail even for a correct value.
    ASSERT_TRUE(reopened->setObject(std::numeric_limits<double>::quiet_NaN(), "nan"));
    ASSERT_TRUE(reopened->objectForKey("nan"));
    EXPECT_TRUE(std::isnan(*reopened->objectForKey("nan")->get<double>()));
}

TEST(UserDefaults, ASetReplacesAndARemoveDeletes)
{
    ExtensionRoot root;
    auto suite = NSUserDefaults::initWithSuiteName(groupSuite);
    ASSERT_TRUE(suite);
    ASSERT_TRUE(suite->setObject(Data("[1]"), "MediaData"));
    ASSERT_TRUE(suite->setObject(Data("[]"), "MediaData"));
    EXPECT_EQ(suite->dataForKey("MediaData"), Data("[]"));
    // A new value may be of another kind than the one it replaces.
    ASSERT_TRUE(suite->setObject(3, "MediaData"));
    EXPECT_EQ(suite->objectForKey("MediaData"), PropertyListValue(3));

    ASSERT_TRUE(suite->removeObjectForKey("MediaData"));
    EXPECT_FALSE(suite->objectForKey("MediaData"));
    // Removing a key that does not exist counts as success.
    EXPECT_TRUE(suite->removeObjectForKey("never there"));
    // Asks the file directly, to show that the row is gone and not merely hidden from readers.
    EXPECT_EQ(queryDatabase(suite->databasePath(), "SELECT count(*) FROM defaults"), "0");
}

TEST(UserDefaults, UnsafeOrHomelessSuitesAreRefused)
{
    ExtensionRoot root;
    // The last name has an explicit length of 3, so its zero byte is part of the name and not its
    // end.
    for (std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                  std::string_view("a/b"), std::string_view("../group.com.example.vossel"),
                                  std::string_view("a\0b", 3)})
        EXPECT_FALSE(NSUserDefaults::initWithSuiteName(name)) << name;
    // The names must be refused before any directory is made for them.
    EXPECT_FALSE(fs::exists(root.path() / "Containers"));

    // A suite of its own needs an identifier to find the app's data container.
    auto bundle = NSBundle::mainBundle();
    // The bundle here is a copy, so the change counts only once it is installed as the main
    // bundle.
    bundle.setBundleIdentifier(std::nullopt);
    NSBundle::setMainBundle(bundle);
    EXPECT_FALSE(NSUserDefaults::initWithSuiteName("settings"));
}

TEST(UserDefaults, GroupSuitesLiveInTheGroupContainerAndOthersInTheApp)
{
    ExtensionRoot root;
    auto group = NSUserDefaults::initWithSuiteName(groupSuite);
    // The "group." prefix alone does not make a group suite. This name is not among the
    // extension's groups, so its file goes to the app's own container.
    auto own = NSUserDefaults::initWithSuiteName("group.com.example.other");
    ASSERT_TRUE(group && own);
    ASSERT_TRUE(group->setObject(Data("shared"), "MediaData"));
    ASSERT_TRUE(own->setObject(Data("mine"), "MediaData"));

    auto groupFile = root.path() / "Containers/Shared/AppGroup/group.com.example.vossel/Library/Preferences/"
                                   "group.com.example.vossel.sqlite";
    auto ownFile = root.path() / "Containers/Data/com.example.vossel.VosselShareExtension/Library/Preferences/"
                                 "group.com.example.other.sqlite";
    EXPECT_EQ(group->databasePath(), groupFile);
    EXPECT_EQ(own->databasePath(), ownFile);
    // SQLite records WAL mode in the file itself, so this separate connection sees what the store
    // chose.
    EXPECT_EQ(queryDatabase(groupFile, "PRAGMA journal_mode"), "wal");
    // Data is stored as its plain bytes, readable without the store.
    EXPECT_EQ(queryDatabase(ownFile, "SELECT value FROM defaults WHERE key = 'MediaData'"), "mine");

    // The host app, another bundle with the group in its entitlements, reads what the extension wrote.
    auto host = NSBundle::fromPropertyLists("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>",
                                            R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>com.apple.security.application-groups</key><array><string>group.com.example.vossel</string></array>
</dict></plist>)");
    ASSERT_TRUE(host);
    // From this identifier the implied group would be group.com.example, so the host needs the
    // entitlement to reach the suite.
    host->setBundleIdentifier("com.example.vossel");
    NSBundle::setMainBundle(*host);
    auto hostSuite = NSUserDefaults::initWithSuiteName(groupSuite);
    ASSERT_TRUE(hostSuite);
    EXPECT_EQ(hostSuite->databasePath(), groupFile);
    EXPECT_EQ(hostSuite->dataForKey("MediaData"), Data("shared"));
}

TEST(UserDefaults, AWriterKilledMidWriteLeavesAWholeValue)
{
    ExtensionRoot root;
    constexpr std::size_t blobSize = 1 << 20;
    {
        // This object is gone before the fork below, because an SQLite connection must not be
        // carried into a child process. The child opens its own.
        auto suite = NSUserDefaults::initWithSuiteName(groupSuite);
        ASSERT_TRUE(suite && suite->setObject(filledBlob(blobSize, 0), "blob"));
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto suite = NSUserDefaults::initWithSuiteName(groupSuite);
        // The loop has no end of its own: the child runs until it is killed or a write fails.
        for (unsigned i = 1;; ++i) {
            // One write fills the whole blob with a single byte value, so a mixture of two writes
            // would show as differing bytes.
            if (!suite || !suite->setObject(filledBlob(blobSize, static_cast<unsigned char>(i)), "blob"))
                ::_exit(1);
            // Tells the parent that three writes are complete. The child keeps writing, so the
            // kill arrives while it is at work.
            if (i == 3)
                (void)!::write(ready[1], "x", 1);
        }
    }
    char byte = 0;
    // Blocks until the child has reported its third write.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    auto suite = NSUserDefaults::initWithSuiteName(groupSuite);
    ASSERT_TRUE(suite);
    auto blob = suite->dataForKey("blob");
    ASSERT_TRUE(blob);
    ASSERT_EQ(blob->size(), blobSize);
    auto first = blob->bytes()[0];
    // The fill values 0, 1 and 2 were replaced before the child reported, so finding one here
    // would mean that a finished write was lost.
    EXPECT_GE(first, 3);
    EXPECT_TRUE(std::all_of(blob->bytes().begin(), blob->bytes().end(), [&](auto b) { return b == first; }));
    // The values may look right while the file is damaged, so SQLite checks its structure as well.
    EXPECT_EQ(queryDatabase(suite->databasePath(), "PRAGMA integrity_check"), "ok");
}

TEST(UserDefaultsConcurrent, TwoProcessesWriteOneSuiteAtOnce)
{
    ExtensionRoot root;
    constexpr int writes = 200;
    // Both processes create the database and write at the same moment, after the pipe opens.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    // Gives what went wrong, or an empty text.
    auto writeAll = [&](const std::string& who) -> std::string {
        char byte = 0;
        // Blocks until the parent writes to the pipe. Each process takes one byte, which is why
        // two are sent.
        if (::read(start[0], &byte, 1) != 1)
            return "no start";
        auto suite = NSUserDefaults::initWithSuiteName(groupSuite);
        if (!suite)
            return "the suite did not open";
        for (int i = 0; i < writes; ++i) {
            // Each process has keys of its own, such as host0 and extension0, and both also
            // overwrite the one key "last writer".
            auto written = suite->setObject(Data(who + std::to_string(i)), who + std::to_string(i));
            if (written)
                written = suite->setObject(Data(who), "last writer");
            if (!written)
                return written.error().description;
        }
        return suite->synchronize() ? "" : "synchronize failed";
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto failure = writeAll("extension");
        // The child's memory is not visible to the parent, so the reason goes to stderr and the
        // exit status tells only success or failure. _exit skips the cleanup that belongs to the
        // parent's test run.
        std::fprintf(stderr, "%s\n", failure.c_str());
        ::_exit(failure.empty() ? 0 : 1);
    }
    ASSERT_EQ(::write(start[1], "xx", 2), 2);
    auto hostFailure = writeAll("host");
    // The child is waited for before the first check, so a failure in the host does not leave it
    // running.
    bool extensionWrote = childSucceeded(child);
    ::close(start[0]);
    ::close(start[1]);
    ASSERT_EQ(hostFailure, "");
    ASSERT_TRUE(extensionWrote) << "see the extension's line above";

    auto suite = NSUserDefaults::initWithSuiteName(groupSuite);
    ASSERT_TRUE(suite);
    // All 400 entries, 200 from each process, must be there; a missing one means that one writer
    // undid the other's work.
    for (std::string who : {"host", "extension"})
        for (int i = 0; i < writes; ++i)
            ASSERT_EQ(suite->dataForKey(who + std::to_string(i)), Data(who + std::to_string(i)));
    auto last = suite->dataForKey("last writer");
    ASSERT_TRUE(last);
    // Either process may have been last, but the value must be one of the two names in full.
    EXPECT_TRUE(last->stringView() == "host" || last->stringView() == "extension");
    EXPECT_EQ(queryDatabase(suite->databasePath(), "PRAGMA integrity_check"), "ok");
}

TEST(UserDefaultsConcurrent, ThreadsShareOneSuiteObject)
{
    ExtensionRoot root;
    auto shared = NSUserDefaults::initWithSuiteName(groupSuite);
    ASSERT_TRUE(shared);
    constexpr int threadCount = 4, writes = 50;
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock. They are read after the joins.
    std::vector<int> failures(threadCount, 0);
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop changes it while threads are running. The rest
        // can be captured by reference, as the threads are joined before those variables go away.
        threads.emplace_back([&, t] {
            // Half the threads use the shared object, half an object of their own on the same file.
            auto own = t % 2 ? NSUserDefaults::initWithSuiteName(groupSuite) : shared;
            for (int i = 0; i < writes; ++i) {
                std::string key = fmt::format("{}-{}", t, i);
                // Reads its own write back at once. Keys such as "2-7" combine thread and index,
                // so no two threads share one.
                if (!own || !own->setObject(i, key) || own->objectForKey(key) != PropertyListValue(i))
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(threadCount, 0));
    // The shared object must also see what threads 1 and 3 wrote through objects of their own.
    for (int t = 0; t < threadCount; ++t)
        for (int i = 0; i < writes; ++i)
            EXPECT_EQ(shared->objectForKey(fmt::format("{}-{}", t, i)), PropertyListValue(i));
}
