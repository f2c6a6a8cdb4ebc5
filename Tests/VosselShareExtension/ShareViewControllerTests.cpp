/*
 * Exercises the share controller first through direct calls (identifiers, staging, hand-off,
 * failure report) and then through whole runs that load attachments. A run that succeeds copies
 * images into the group container, stores their records as JSON, opens the host's address and
 * completes the request once; a failed load ends it with an alert instead. Gates fix the order in
 * which loads complete, and finish() comes before the final checks of a loading run so that late
 * callbacks are counted too. Console output is captured around the steps that report errors and
 * compared with the expected text.
 */
#include "Tests/VosselShareExtension/ShareRun.h"

#include "VosselShareExtension/ShareViewController.h"
#include "Platform/ExtensionKit/NSExtensionContext.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/UIKit/UIAlertController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using namespace VosselShareExtension;
using namespace share_testing;
using platform::URL;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Matches an upper-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9, A
// or B. The single capture takes what follows the dot and may be empty.
const std::regex kCopyName("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.(.*)");

// The extension of a copy's name, after checking that the name is a fresh UUID + "." + extension.
std::string copyExtension(const std::string& name)
{
    std::smatch match;
    EXPECT_TRUE(std::regex_match(name, match, kCopyName)) << name;
    // A failed match leaves no captures, so the name check above is reported and the caller gets
    // an empty extension instead of an out-of-range access.
    return match.size() > 1 ? match[1].str() : "";
}

// An absent store and a stored "[]" both come back as an empty vector, so tests that must tell
// them apart look at run.store() directly. Each record has to decode, since the list reports
// errors per record.
std::vector<SharedMediaFile> storedRecords(const ShareRun& run)
{
    auto text = run.store();
    if (!text)
        return {};
    auto list = SharedMediaFile::decodeList(platform::Data(*text));
    EXPECT_TRUE(list);
    std::vector<SharedMediaFile> records;
    for (auto& record : *list) {
        EXPECT_TRUE(record);
        records.push_back(*record);
    }
    return records;
}

// Records hold URL strings rather than plain paths, so the expected value is built from the
// container path through URL.
std::string copyURL(const ShareRun& run, const std::string& name)
{
    return URL::fileURLWithPath((run.container() / name).string()).absoluteString();
}

} // namespace

TEST(ShareViewController, HostIdentifierIsTheBundleIdentifierWithoutItsLast21Characters)
{
    struct Case {
        std::optional<std::string> bundleIdentifier;
        std::string host;
    };
    // The suffix ".VosselShareExtension" is 21 characters long: a dot plus 20 letters. The
    // alphabet rows pin the boundary, with 22 letters leaving "a" and 21 leaving nothing. Shorter
    // names give an empty host rather than an underflowing length, and only a missing identifier
    // selects the default.
    const Case cases[] = {
        {"com.example.vossel.VosselShareExtension", "com.example.vossel"},
        {"org.other.app.VosselShareExtension", "org.other.app"},
        {"org.other.app.SomeOtherExtensionName", "org.other.app.S"},   // not compared, only cut
        {"abcdefghijklmnopqrstuv", "a"},
        {"abcdefghijklmnopqrstu", ""},   // exactly 21
        {"short", ""},
        {std::nullopt, std::string(ShareViewController::defaultHostAppBundleIdentifier())},
    };
    for (const auto& c : cases) {
        // Constructing the run installs the main bundle that the controller takes its identifier
        // from, so it has to come first. start() is not needed, because both identifiers can be
        // read right after construction.
        ShareRun run(c.bundleIdentifier);
        auto controller = ShareViewController::initWithCoder(platform::NSCoder::forStoredInterface());
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(controller->hostAppBundleIdentifier(), c.host) << c.bundleIdentifier.value_or("(none)");
        // The prefix is added even to an empty host, so "short" leads to the bare "group.".
        EXPECT_EQ(controller->groupIdentifier(), "group." + c.host);
    }
    EXPECT_EQ(ShareViewController::defaultHostAppBundleIdentifier(), VOSSEL_DEFAULT_HOST_BUNDLE_ID);
}

TEST(ShareViewController, ConstructionFromTheStoredInterfaceOnly)
{
    ShareRun run;
    EXPECT_EQ(ShareViewController::initWithCoder(platform::NSCoder::undecodable()), nullptr);
    auto controller = ShareViewController::initWithCoder(platform::NSCoder::forStoredInterface());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->shareProtocol, "vossel");
    EXPECT_EQ(controller->sharedKey, "MediaData");
    EXPECT_EQ(controller->imageContentType, "public.image");
    EXPECT_TRUE(controller->sharedMedia().empty());
    // This initializer ends the process, so the death test runs it in a child process and matches
    // the message on its error stream.
    EXPECT_DEATH(ShareViewController::initWithNibName(std::nullopt, nullptr),
                 "initWithNibName:bundle: has not been implemented for class VosselShareExtension.ShareViewController");
}

TEST(ShareViewController, StagedFileExtension)
{
    struct Case {
        const char* name;
        SharedMediaType kind;
        const char* extension;
    };
    // Whatever follows the last dot is kept with its case, whatever the kind: "archive.tar.gz"
    // gives "gz", and "Mixed.JpEg" stays "JpEg" for a video. The kind matters only when the name
    // has no dot, where it supplies PNG, MP4 or TXT. A trailing dot counts as an empty extension,
    // so "photo." does not fall back to PNG.
    const Case cases[] = {
        {"IMG_0001.JPG", SharedMediaType::image, "JPG"}, {"photo", SharedMediaType::image, "PNG"},
        {"clip", SharedMediaType::video, "MP4"},         {"notes", SharedMediaType::file, "TXT"},
        {"archive.tar.gz", SharedMediaType::image, "gz"}, {".hidden", SharedMediaType::image, "hidden"},
        {"photo.", SharedMediaType::image, ""},          {"a..b", SharedMediaType::image, "b"},
        {"Mixed.JpEg", SharedMediaType::video, "JpEg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShareViewController::stagedFileExtension(URL::fileURLWithPath(std::string("/shared/") + c.name), c.kind),
                  c.extension)
            << c.name;
}

TEST(ShareViewController, StageFileCopiesReplacesAndReportsFailures)
{
    ShareRun run;
    auto source = run.sharedFile("IMG_0001.JPG", "new");
    auto existing = run.sharedFile("taken.JPG", "old");
    auto target = URL::fileURLWithPath((run.root() / "Elsewhere" / "copy.JPG").string());

    EXPECT_TRUE(ShareViewController::stageFile(URL::fileURLWithPath(source.string()), target));
    EXPECT_EQ(testing_support::readFile(target.path()), "new");
    // The destination already exists here, so staging has to replace "old" instead of failing as a
    // plain copy onto an existing file might.
    EXPECT_TRUE(ShareViewController::stageFile(URL::fileURLWithPath(source.string()), URL::fileURLWithPath(existing.string())));
    EXPECT_EQ(testing_support::readFile(existing), "new");

    auto missing = URL::fileURLWithPath((run.root() / "Elsewhere" / "gone.JPG").string());
    auto destination = URL::fileURLWithPath((run.root() / "Elsewhere" / "never.JPG").string());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ShareViewController::stageFile(missing, destination));
    std::string line = testing::internal::GetCapturedStdout();
    // Both descriptions and the system's reason are part of the line, and the exact comparison
    // also rules out further output.
    EXPECT_EQ(line, "Cannot copy item at " + missing.description() + " to " + destination.description() +
                        ": No such file or directory\n");
}

TEST(ShareViewController, HandOffOffersTheAddressToEveryAnsweringResponderNearestFirst)
{
    ShareRun run;
    run.start();   // no attachments: nothing loads, nothing ends
    auto& controller = run.controller();
    EXPECT_EQ(run.completions(), 0);

    // controller -> nearer (answers) -> silent -> application (answers, set by ShareRun)
    std::vector<std::string> nearer;
    auto near = std::make_shared<platform::UIResponder>();
    auto silent = std::make_shared<platform::UIResponder>();
    // Besides the address, this notes how many calls the application responder had received by
    // then, which turns the calling order into something the test can compare.
    near->addSelectorImplementation(platform::NSSelectorFromString("openURL:"), [&](const std::any& object) {
        nearer.push_back(std::any_cast<URL>(object).absoluteString() + " before " + std::to_string(run.opened().size()));
    });
    // silent has to take over the controller's old next responder before the controller is pointed
    // at near. In the reverse order silent would lead back to near, and the chain would become a
    // loop without the application in it.
    silent->setNextResponder(controller->nextResponder());
    near->setNextResponder(silent);
    controller->setNextResponder(near);

    controller->handOffToHost(RedirectType::media);
    // "before 0" shows that the nearer responder was called while the application's list was still
    // empty. The application is called as well, so an answer does not stop the walk, yet the
    // request completes once.
    EXPECT_THAT(nearer, ElementsAre("vossel://dataUrl=MediaData#media before 0"));
    EXPECT_THAT(run.opened(), ElementsAre("vossel://dataUrl=MediaData#media"));
    EXPECT_EQ(run.completions(), 1);
}

TEST(ShareViewController, HandOffWithoutAnsweringResponderStillCompletes)
{
    ShareRun run;
    run.start();
    // With no next responder the chain ends at the controller, which leaves nobody to open the
    // address. The request must still complete, or the host would be left waiting.
    run.controller()->setNextResponder(nullptr);
    run.controller()->handOffToHost(RedirectType::file);
    EXPECT_TRUE(run.opened().empty());
    EXPECT_EQ(run.completions(), 1);
}

TEST(ShareViewController, FailureReportShowsTheAlertCompletesAndDismissesOnTap)
{
    ShareRun run;
    run.start();
    // The report takes a weak reference, so this one can be used again below, after the controller
    // has been destroyed.
    std::weak_ptr<ShareViewController> weak = run.controller();
    testing::internal::CaptureStdout();
    ShareViewController::reportLoadFailure(weak);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] Error loading data!\n");
    // The request is completed by the report itself, before the alert is tapped; the tap below
    // merely dismisses the alert.
    EXPECT_EQ(run.completions(), 1);

    auto alert = std::dynamic_pointer_cast<platform::UIAlertController>(run.controller()->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Error");
    EXPECT_EQ(alert->message(), "Error loading data");
    EXPECT_EQ(alert->preferredStyle(), platform::UIAlertControllerStyle::alert);
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "Error");
    EXPECT_EQ(alert->actions()[0]->style(), platform::UIAlertActionStyle::cancel);
    alert->actions()[0]->tap();
    EXPECT_EQ(run.controller()->presentedViewController(), nullptr);

    // With the controller gone the report only writes its line; the tap does nothing.
    run.controller().reset();
    testing::internal::CaptureStdout();
    ShareViewController::reportLoadFailure(weak);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] Error loading data!\n");
    alert->actions()[0]->tap();
    EXPECT_EQ(run.completions(), 1);
    EXPECT_THAT(run.alerts(), ElementsAre("Error"));
}

TEST(ShareLoading, OneImageIsCopiedRecordedStoredAndHandedOff)
{
    ShareRun run;
    run.add(run.sharedFile("IMG_0001.JPG"), "public.jpeg");
    run.start();
    run.finish();

    auto copies = run.copies();
    // A fatal check, because copies[0] is read in the lines that follow.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copyExtension(copies[0]), "JPG");
    EXPECT_EQ(testing_support::readFile(run.container() / copies[0]), "image bytes");
    // Comparing parsed JSON ignores key order and spacing but still fails on extra keys, so the
    // absent thumbnail and duration must not be written. Type 0 is an image.
    EXPECT_EQ(nlohmann::json::parse(*run.store()),
              nlohmann::json::parse(R"([{"path":")" + copyURL(run, copies[0]) + R"(","type":0}])"));
    EXPECT_THAT(run.opened(), ElementsAre("vossel://dataUrl=MediaData#media"));
    EXPECT_EQ(run.completions(), 1);
    EXPECT_TRUE(run.alerts().empty());
    EXPECT_TRUE(std::filesystem::exists(run.root() / "Elsewhere" / "IMG_0001.JPG"));   // copied, not moved
}

TEST(ShareLoading, RecordsFollowLoadPositionWhateverTheCompletionOrder)
{
    ShareRun run;
    std::vector<std::shared_ptr<Gate>> gates{std::make_shared<Gate>(), std::make_shared<Gate>(), std::make_shared<Gate>()};
    run.add(run.sharedFile("zero.GIF"), "com.compuserve.gif", gates[0]);
    run.add(run.sharedFile("one"), "public.png", gates[1]);
    run.add(run.sharedFile("two.tiff"), "public.tiff", gates[2]);
    run.start();

    // Completions arrive 2, 0, 1: the last position is not the last to finish.
    gates[2]->open();
    // Waiting for the record to appear before the next gate opens is what fixes the completion
    // order. Opening the gates back to back would let the loads race.
    ASSERT_TRUE(ShareRun::eventually([&] { return run.controller()->sharedMedia().size() == 1; }));
    // One of three loads has finished, and it is the one at the last position, so a store written
    // on reaching the last index would show up here.
    EXPECT_FALSE(run.store());
    gates[0]->open();
    ASSERT_TRUE(ShareRun::eventually([&] { return run.controller()->sharedMedia().size() == 2; }));
    EXPECT_EQ(run.completions(), 0);
    gates[1]->open();
    run.finish();

    auto records = storedRecords(run);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(copyExtension(URL::withString(records[0].path)->lastPathComponent()), "GIF");
    // "one" has no extension and therefore gets the image default, while the other two keep
    // theirs. The three different endings identify which attachment each record came from.
    EXPECT_EQ(copyExtension(URL::withString(records[1].path)->lastPathComponent()), "PNG");
    EXPECT_EQ(copyExtension(URL::withString(records[2].path)->lastPathComponent()), "tiff");
    EXPECT_EQ(run.copies().size(), 3u);
    EXPECT_EQ(run.completions(), 1);
    EXPECT_THAT(run.opened(), ElementsAre("vossel://dataUrl=MediaData#media"));
}

TEST(ShareLoading, ANonImageAtTheLastPositionNoLongerBlocksTheHandOff)
{
    ShareRun run;
    run.add(run.sharedFile("IMG_0001.JPG"), "public.jpeg");
    // The plain-text attachment is not an image, so it adds no record, and the hand-off must not
    // depend on its position being reached.
    run.add(run.sharedFile("notes.txt"), "public.plain-text");
    run.start();
    run.finish();
    EXPECT_EQ(storedRecords(run).size(), 1u);
    EXPECT_EQ(run.completions(), 1);
    EXPECT_THAT(run.opened(), ElementsAre("vossel://dataUrl=MediaData#media"));
}

TEST(ShareLoading, NothingToLoadLeavesTheRequestOpen)
{
    struct Case {
        const char* what;
        std::function<void(ShareRun&)> setUp;
    };
    // Each setup leaves no image to load, so no completion arrives that could end the request.
    // That is why the checks expect zero completions and no store, not an empty list.
    const Case cases[] = {
        {"no image attachment", [](ShareRun& run) { run.add(run.sharedFile("notes.txt"), "public.plain-text"); }},
        {"empty attachment list", [](ShareRun& run) { run.setAttachments(platform::NSExtensionItem::Attachments{}); }},
        {"absent attachment list", [](ShareRun& run) { run.setAttachments(std::nullopt); }},
    };
    for (const auto& c : cases) {
        ShareRun run;
        c.setUp(run);
        run.start();
        run.finish();
        EXPECT_EQ(run.completions(), 0) << c.what;
        EXPECT_TRUE(run.opened().empty()) << c.what;
        EXPECT_FALSE(run.store()) << c.what;
    }
}

TEST(ShareLoading, FailedCopiesAddNoRecordButTheHandOffStillHappens)
{
    ShareRun run;
    auto gone = run.root() / "Elsewhere" / "gone.JPG";
    run.add(gone, "public.jpeg");
    // A URL of another scheme goes on to staging too, and fails there; it never names a local file.
    run.sharedFile("remote.png");
    // The URL's path is that of the file just written, so staging that looked at the path and
    // ignored the scheme would succeed and leave a copy. The checks below would then fail.
    auto remote = *URL::withString("https://example.com" + (run.root() / "Elsewhere" / "remote.png").string());
    run.addLoading(std::any(remote), "public.png");
    testing::internal::CaptureStdout();
    run.start();
    run.finish();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Cannot copy item at " + URL::fileURLWithPath(gone.string()).description() + " to "));
    EXPECT_THAT(out, HasSubstr("Cannot copy item at " + remote.description() + " to "));
    // Two failed copies give two lines, which leaves no room for a load error line: a failed copy
    // is not treated as a failed load.
    EXPECT_EQ(std::ranges::count(out, '\n'), 2) << out;
    EXPECT_TRUE(run.copies().empty());
    // Both loads count as finished although neither gave a record, so an empty list is stored and
    // handed off. After a failed load, by contrast, nothing is stored.
    EXPECT_EQ(run.store(), "[]");
    EXPECT_THAT(run.opened(), ElementsAre("vossel://dataUrl=MediaData#media"));
    EXPECT_EQ(run.completions(), 1);
}

TEST(ShareLoading, AFailedLoadEndsTheRunOnceAndLaterCompletionsDoNothing)
{
    struct Case {
        const char* what;
        platform::Result<std::any> failing;
    };
    // Three ways for a load to yield no URL: an error result, an item of another type, and an
    // empty item. They must all end the run in the same way.
    const Case cases[] = {
        {"load error", platform::fail(platform::Error{"NSCocoaErrorDomain", 260, "no such file"})},
        {"item is image data, not a URL", std::any(platform::Data("\x89PNG"))},
        {"no item at all", std::any()},
    };
    for (const auto& c : cases) {
        ShareRun run;
        auto gate = std::make_shared<Gate>();
        run.add(run.sharedFile("IMG_0001.JPG"), "public.jpeg", gate);
        // The failing load has no gate while its neighbours on both sides do, so it is the first
        // to complete.
        run.addLoading(c.failing, "public.png");
        run.add(run.sharedFile("later.png"), "public.png", gate);
        testing::internal::CaptureStdout();
        run.start();
        ASSERT_TRUE(ShareRun::eventually([&] { return run.completions() == 1; })) << c.what;
        gate->open();   // the other loads finish after the run has ended
        run.finish();
        // A single line shows that the two late loads neither report again nor stage anything. The
        // run's end also has to hold for successful loads, whose files exist and could be copied.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] Error loading data!\n") << c.what;
        EXPECT_EQ(run.completions(), 1) << c.what;
        EXPECT_THAT(run.alerts(), ElementsAre("Error")) << c.what;
        EXPECT_TRUE(run.copies().empty()) << c.what;
        EXPECT_TRUE(run.controller()->sharedMedia().empty()) << c.what;
        EXPECT_FALSE(run.store()) << c.what;
        EXPECT_TRUE(run.opened().empty()) << c.what;
    }
}

TEST(ShareLoading, AGroupContainerThatDoesNotResolveReportsTheLoadFailure)
{
    // The entitlements name another group than the one the bundle identifier leads to.
    ShareRun run(std::string("com.other.VosselShareExtension"), std::vector<std::string>{std::string(kGroup)});
    run.add(run.sharedFile("IMG_0001.JPG"), "public.jpeg");
    testing::internal::CaptureStdout();
    run.start();
    run.finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] Error loading data!\n");
    EXPECT_EQ(run.completions(), 1);
    EXPECT_THAT(run.alerts(), ElementsAre("Error"));
    EXPECT_TRUE(run.opened().empty());
    // The refused group must not get a folder as a side effect of the lookup.
    EXPECT_FALSE(std::filesystem::exists(run.root() / "Containers" / "Shared" / "AppGroup" / "group.com.other"));
}

TEST(ShareLoading, ACompletionAfterTheControllerIsGoneOnlyWritesTheLine)
{
    ShareRun run;
    auto gate = std::make_shared<Gate>();
    run.add(run.sharedFile("IMG_0001.JPG"), "public.jpeg", gate);
    run.start();
    // The load is still held by its gate when the run drops the controller. The pending completion
    // must therefore not keep the controller alive, or the late load would be staged as usual.
    run.controller().reset();
    testing::internal::CaptureStdout();
    gate->open();
    run.finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] Error loading data!\n");
    // The load itself succeeds, but without a controller nothing completes the request or shows an
    // alert; the error line is all that remains.
    EXPECT_EQ(run.completions(), 0);
    EXPECT_TRUE(run.alerts().empty());
    EXPECT_TRUE(run.copies().empty());
}

TEST(ShareLoadingConcurrent, ManyCompletionsAtOnceFromManyThreads)
{
    constexpr std::size_t kImages = 48;
    ShareRun run;
    auto gate = std::make_shared<Gate>();
    // Each file has its own contents, so a record can later be traced to its attachment even
    // though copies get random names. One shared gate holds all 48 loads until they are released
    // together.
    for (std::size_t i = 0; i < kImages; ++i)
        run.add(run.sharedFile("image-" + std::to_string(i) + ".PNG", "bytes " + std::to_string(i)), "public.png", gate);
    run.start();
    gate->open();   // every load's thread completes at once
    run.finish();

    auto records = storedRecords(run);
    // A fatal check, because the loop indexes records up to kImages. A record lost to a race
    // between completions would show up here.
    ASSERT_EQ(records.size(), kImages);
    for (std::size_t i = 0; i < kImages; ++i) {
        auto url = URL::withString(records[i].path);
        ASSERT_TRUE(url);
        // Position order: record i is the copy of image i.
        EXPECT_EQ(testing_support::readFile(url->path()), "bytes " + std::to_string(i));
    }
    EXPECT_EQ(run.copies().size(), kImages);
    EXPECT_EQ(run.completions(), 1);
    EXPECT_THAT(run.opened(), ElementsAre("vossel://dataUrl=MediaData#media"));
}

TEST(ShareLoadingConcurrent, AFailureAmongManyCompletionsEndsTheRunOnce)
{
    constexpr std::size_t kImages = 32;
    ShareRun run;
    auto gate = std::make_shared<Gate>();
    for (std::size_t i = 0; i < kImages; ++i) {
        // Picks indexes 5, 13, 21 and 29, so four of the 32 loads fail, with successful ones
        // before, between and after them.
        if (i % 8 == 5)
            run.addLoading(platform::fail(platform::Error{"NSCocoaErrorDomain", 256, "cannot read"}), "public.png", gate);
        else
            run.add(run.sharedFile("image-" + std::to_string(i) + ".PNG"), "public.png", gate);
    }
    testing::internal::CaptureStdout();
    run.start();
    gate->open();
    run.finish();
    // Requires the output to begin with the error line and leaves open what follows. Copies are
    // not checked either, because loads that complete ahead of the first failure may already have
    // staged their files.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("[ERROR] Error loading data!\n"), 0u);
    // Four failures compete to end the run, and exactly one of them may complete the request and
    // show the alert.
    EXPECT_EQ(run.completions(), 1);
    EXPECT_THAT(run.alerts(), ElementsAre("Error"));
    EXPECT_TRUE(run.opened().empty());
    EXPECT_FALSE(run.store());
}
