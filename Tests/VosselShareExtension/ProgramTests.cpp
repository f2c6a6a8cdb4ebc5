// The programs end to end: the share extension as a person runs it, then the host-app reader.
#include "Platform/Foundation/DeviceRoot.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// children inherit the test's environment.
extern char** environ;

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::readFile;
using testing_support::TemporaryDeviceRoot;

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// A started process and the files its output goes to. They are complete only once the process has
// ended, so wait() reads them.
struct Running {
    pid_t pid = -1;
    std::filesystem::path out;
    std::filesystem::path err;
};

// Starts a program without waiting for it. Output goes to files rather than pipes, so a child can
// never block on a full pipe while the test is busy elsewhere. Processes running at the same time
// need different tags, or they would truncate each other's files.
Running spawn(const std::filesystem::path& scratch, const std::string& tag, std::vector<std::string> arguments)
{
    Running running{-1, scratch / (tag + ".out"), scratch / (tag + ".err")};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a program that reads it meets the end at once instead of waiting
    // on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, running.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, running.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // These pointers refer into the strings of arguments, which therefore must not change or go
    // away before posix_spawn returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so the first argument must be the program's path.
    EXPECT_EQ(posix_spawn(&running.pid, argv[0], &actions, nullptr, argv.data(), environ), 0) << argv[0];
    posix_spawn_file_actions_destroy(&actions);
    return running;
}

Finished wait(const Running& running)
{
    int raw = 0;
    EXPECT_EQ(waitpid(running.pid, &raw, 0), running.pid);
    // A normal exit gives its own code; death by a signal gives 128 plus the signal number, as
    // shells do, so signal 9 shows as 137 and cannot pass for one of the small codes tested here.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), readFile(running.out), readFile(running.err)};
}

// Reuses the tag "run", which is fine because each process has ended and its output has been read
// before the next one starts.
Finished run(const std::filesystem::path& scratch, std::vector<std::string> arguments)
{
    return wait(spawn(scratch, "run", std::move(arguments)));
}

std::string example(const std::string& name) { return std::string(VOSSEL_SOURCE_DIR) + "/Examples/share/" + name; }

// The tests run the share extension against a device directory inside the scratch root, then look
// at the result from several sides: exit status, report, the copies in the group container, and
// what the reader program finds in the store. scratch_ has to be declared first, since the paths
// below are built from it.
class ShareProgram : public testing::Test {
protected:
    TemporaryDeviceRoot scratch_;
    std::filesystem::path device_ = scratch_.path() / "device";
    std::filesystem::path report_ = scratch_.path() / "report.json";
    std::filesystem::path container_ = device_ / "Containers/Shared/AppGroup/group.com.example.vossel";

    Finished share(std::vector<std::string> files)
    {
        std::vector<std::string> arguments{VOSSEL_SHARE_EXTENSION_PROGRAM, "--device-root", device_.string(),
                                           "--bundle-id", "com.example.vossel.VosselShareExtension",
                                           "--report", report_.string()};
        arguments.insert(arguments.end(), files.begin(), files.end());
        return run(scratch_.path(), std::move(arguments));
    }
    // Throws when there is no valid report, so it is meant for use after share(), which passes the
    // report path; tests that call run() directly leave that option out.
    nlohmann::json report() const { return nlohmann::json::parse(readFile(report_)); }
    Finished readStore()
    {
        return run(scratch_.path(), {VOSSEL_HOSTAPP_READER_PROGRAM, "--device-root", device_.string(), "--group",
                                     "group.com.example.vossel"});
    }
    // Looks at the top level of the container only, so the preferences database under Library is
    // not counted. The directory order is unspecified, so callers may rely on the number of names
    // but not on their sequence.
    std::vector<std::string> copies() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(container_))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        return names;
    }
};

// The pattern of a random (version 4) UUID in capitals: the third group starts with 4 and the
// fourth with 8, 9, A or B. It has no parentheses of its own, so it adds no capture group to the
// expression built around it.
const std::string kUUID = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";

} // namespace

TEST_F(ShareProgram, SharesAJPEGAndADotlessPNGAndTheReaderListsThem)
{
    // The second example has no extension in its name, yet its copy must end in .PNG, so the type
    // has to come from somewhere other than the name.
    auto result = share({example("IMG_0001.JPG"), example("photo")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");

    auto names = copies();
    ASSERT_EQ(names.size(), 2u);
    auto suite = container_ / "Library/Preferences/group.com.example.vossel.sqlite";
    ASSERT_TRUE(std::filesystem::exists(suite));

    auto reader = readStore();
    ASSERT_EQ(reader.status, 0) << reader.out << reader.err;
    // Records in sharing order: the JPEG's copy, then the PNG's; each names a copy that exists.
    const std::regex listing("group\\.com\\.example\\.vossel: \"MediaData\" holds 2 records\n"
                             "  \\[0\\] image (file://" + container_.string() + "/" + kUUID + "\\.JPG)\n"
                             "  \\[1\\] image (file://" + container_.string() + "/" + kUUID + "\\.PNG)\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(reader.out, match, listing)) << reader.out;
    for (std::size_t i : {1u, 2u})
        EXPECT_TRUE(std::filesystem::exists(match[i].str().substr(std::string("file://").size()))) << match[i];
    EXPECT_EQ(readFile(match[1].str().substr(7)), readFile(example("IMG_0001.JPG")));

    // The stored bytes themselves: exactly "path" and "type" 0 per object, in that order.
    platform::setDeviceRoot(device_);
    // The host app, which belongs to the group its identifier implies.
    platform::NSBundle::setMainBundle(*platform::NSBundle::fromPropertyLists(
        R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.vossel.HostApp</string></dict></plist>)", ""));
    // Reads the store in this process, past the reader program, so a mistake in the reader's
    // listing cannot hide one in the stored data.
    auto stored = platform::NSUserDefaults::initWithSuiteName("group.com.example.vossel")->dataForKey("MediaData");
    ASSERT_TRUE(stored);
    EXPECT_EQ(nlohmann::json::parse(stored->stringView()),
              nlohmann::json::array({{{"path", match[1].str()}, {"type", 0}}, {{"path", match[2].str()}, {"type", 0}}}));

    auto json = report();
    EXPECT_EQ(json["outcome"], "handed-off");
    EXPECT_EQ(json["opened"], nlohmann::json::parse(R"(["vossel://dataUrl=MediaData#media"])"));
    EXPECT_EQ(json["alerts"], nlohmann::json::array());
    // The time differs from run to run, so only its type is checked.
    EXPECT_TRUE(json["elapsed_ms"].is_number_integer());
    EXPECT_THAT(result.err, HasSubstr("handed-off; opened vossel://dataUrl=MediaData#media"));
}

TEST_F(ShareProgram, AFileThatCannotBeLoadedFailsWithTheAlert)
{
    // The first file is good and the second missing: one failure is enough to fail the whole
    // share.
    auto result = share({example("IMG_0001.JPG"), (scratch_.path() / "missing.jpg").string()});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "[ERROR] Error loading data!\n");
    EXPECT_THAT(result.err, HasSubstr("alert \"Error\": Error loading data [Error (cancel)]"));
    auto json = report();
    EXPECT_EQ(json["outcome"], "failed");
    EXPECT_EQ(json["opened"], nlohmann::json::array());
    EXPECT_EQ(json["alerts"], nlohmann::json::parse(R"([{"title":"Error","message":"Error loading data","actions":["Error"]}])"));
    // The reader's status 1 shows that the good JPEG was not recorded either; a share stores its
    // whole list or nothing.
    EXPECT_EQ(readStore().status, 1);   // nothing stored
}

TEST_F(ShareProgram, ExitStatusTellsHowTheRequestEnded)
{
    // The name says JPEG but the content is plain text. The request then neither succeeds nor
    // fails but stays open, which has its own status, 3.
    auto text = scratch_.writeFile("notes.jpg", "words, not an image\n");
    auto leftOpen = share({text.string()});
    EXPECT_EQ(leftOpen.status, 3) << leftOpen.err;
    EXPECT_EQ(report()["outcome"], "left-open");

    // Usage errors give 2, here for a call without files and below for an unknown option. Asking
    // for help is no error and gives 0.
    auto noFiles = run(scratch_.path(), {VOSSEL_SHARE_EXTENSION_PROGRAM, "--device-root", device_.string()});
    EXPECT_EQ(noFiles.status, 2);
    EXPECT_EQ(std::ranges::count(noFiles.err, '\n'), 1) << noFiles.err;
    auto badOption = run(scratch_.path(), {VOSSEL_SHARE_EXTENSION_PROGRAM, "--no-such-option", "x.png"});
    EXPECT_EQ(badOption.status, 2);
    EXPECT_EQ(run(scratch_.path(), {VOSSEL_SHARE_EXTENSION_PROGRAM, "--help"}).status, 0);
}

TEST_F(ShareProgram, AnIdentifierOutsideTheEntitledGroupReportsTheLoadFailure)
{
    // This bundle identifier implies the group group.com.elsewhere, which the extension is not
    // entitled to. The user sees the same message as for a file that cannot be loaded, and no
    // container is created for that group.
    auto result = run(scratch_.path(), {VOSSEL_SHARE_EXTENSION_PROGRAM, "--device-root", device_.string(), "--bundle-id",
                                        "com.elsewhere.VosselShareExtension", example("IMG_0001.JPG")});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "[ERROR] Error loading data!\n");
    EXPECT_FALSE(std::filesystem::exists(device_ / "Containers/Shared/AppGroup/group.com.elsewhere"));
}

TEST_F(ShareProgram, TwoSharesAtOnceLeaveOneWholeList)
{
    std::vector<Running> running;
    // Both processes are started before either is waited for, so that they can overlap. Each has
    // its own tag and therefore its own output files.
    for (int i = 0; i < 2; ++i)
        running.push_back(spawn(scratch_.path(), "share" + std::to_string(i),
                                {VOSSEL_SHARE_EXTENSION_PROGRAM, "--device-root", device_.string(), example("IMG_0001.JPG"),
                                 example("photo"), example("dot.gif")}));
    for (const auto& process : running) {
        auto result = wait(process);
        EXPECT_EQ(result.status, 0) << result.err;
    }
    // Two processes with three files each make six copies, since every share writes its copies
    // under new names.
    EXPECT_EQ(copies().size(), 6u);
    auto reader = readStore();
    EXPECT_EQ(reader.status, 0);
    // The later list replaces the earlier one: three records, not six, and not a mixture of both.
    EXPECT_THAT(reader.out, HasSubstr("holds 3 records"));
    // Whichever list was stored last, each copy it names must still be there.
    EXPECT_THAT(reader.out, testing::Not(HasSubstr("copy missing")));
}
