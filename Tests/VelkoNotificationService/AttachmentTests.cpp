/*
 * Follows a notification attachment from the request's user info to a finished notification
 * attachment object. Parsing gives a URL and a type; the URL's text gives the digest, which serves
 * as identifier and as the base of the staging file name, and the type gives the extension and
 * decides on the thumbnail option. Creating the attachment then needs a real file at the given
 * URL, so those tests write sample media into a temporary device root. Parsing and naming leave
 * the disk alone.
 */
#include "VelkoNotificationService/Attachment.h"

#include "Platform/Foundation/DeviceRoot.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/UserNotifications/CMTime.h"
#include "Platform/UserNotifications/UNError.h"
#include "Platform/UserNotifications/UNMutableNotificationContent.h"
#include "Tests/Support/MediaSamples.h"
#include "Tests/Support/TemporaryDeviceRoot.h"
#include "Utils/SHA256.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace VelkoNotificationService;
using namespace platform;
using VelkoUtilsNotificationService::sha256;

namespace {

// Builds a request straight from a user info table, whose keys can be numbers, nulls or arrays.
// JSON cannot express such keys, so requestWithPayload is no substitute here.
std::shared_ptr<UNNotificationRequest> requestWithUserInfo(UNNotificationContent::UserInfo userInfo)
{
    auto content = std::make_shared<UNMutableNotificationContent>();
    content->setUserInfo(std::move(userInfo));
    return UNNotificationRequest::requestWithIdentifier("r", content);
}

// Builds a request from JSON text. The text must be a valid JSON object: parse throws on bad
// syntax, and the dictionary pointer is dereferenced without a check.
std::shared_ptr<UNNotificationRequest> requestWithPayload(std::string_view json)
{
    auto payload = DynamicValue::fromJSON(nlohmann::json::parse(json));
    return UNNotificationRequest::requestWithIdentifier(
        "r", UNNotificationContent::contentWithRemotePayload(*payload.dictionary()));
}

// Skips parsing of a payload, so the address must already be a valid URL; the result of withString
// is dereferenced directly.
Attachment attachment(std::string_view url, std::string type) { return Attachment{*URL::withString(url), std::move(type)}; }

} // namespace

TEST(AttachmentKeys, RawValues)
{
    EXPECT_EQ(rawValue(Attachment::Keys::attachmentURL), "qx.att.url");
    EXPECT_EQ(rawValue(Attachment::Keys::attachmentType), "qx.att.type");
    EXPECT_EQ(keysFromRawValue("qx.att.url"), Attachment::Keys::attachmentURL);
    EXPECT_EQ(keysFromRawValue("qx.att.type"), Attachment::Keys::attachmentType);
    // The match is exact: other letter case, a shorter path and a trailing dot all give none,
    // although a dotted path lookup would ignore that dot.
    for (const char* text : {"qx.att.URL", "qx.att", "", "qx.att.url."})
        EXPECT_EQ(keysFromRawValue(text), std::nullopt) << text;
}

TEST(Parse, ReadsTheNestedAttachmentEntries)
{
    // Neighbouring entries such as "aps" and the extra "x" do not get in the way.
    auto parsed = parse(*requestWithPayload(
        R"({"aps":{"alert":"hi","mutable-content":1},"qx":{"att":{"url":"https://cdn.example/a.png","type":"png","x":1}}})"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->url.absoluteString(), "https://cdn.example/a.png");
    EXPECT_EQ(parsed->type, "png");

    // The address becomes a URL through the lenient parse; neither scheme nor type is judged.
    auto spaced = parse(*requestWithPayload(R"({"qx":{"att":{"url":"ftp://h/a b.gif","type":"a/b"}}})"));
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->url.absoluteString(), "ftp://h/a%20b.gif");
    EXPECT_EQ(spaced->type, "a/b");
}

TEST(Parse, GivesNoneForPayloadsWithoutAUsableAttachment)
{
    // Both url and type must be texts at the nested place. The cases cover flat dotted keys, a
    // missing or null type, values of another kind, a text or array where a dictionary belongs,
    // and addresses that do not become a URL.
    for (const char* json : {
             R"({})",
             R"({"qx.att.url":"https://h/a.png","qx.att.type":"png"})",
             R"({"qx":{"att":{"url":5,"type":"png"}}})",
             R"({"qx":{"att":{"url":"https://h/a.png"}}})",
             R"({"qx":{"att":{"url":"https://h/a.png","type":null}}})",
             R"({"qx":{"att":{"url":"https://h/a.png","type":["png"]}}})",
             R"({"qx":"https://h/a.png"})",
             R"({"qx":{"att":["https://h/a.png","png"]}})",
             R"({"qx":{"att":{"url":"http://host:port/a.png","type":"png"}}})",
             R"({"qx":{"att":{"url":"","type":"png"}}})",
         }) {
        EXPECT_FALSE(parse(*requestWithPayload(json))) << json;
    }
}

TEST(Parse, IgnoresKeysThatAreNotTexts)
{
    DynamicValue::Dictionary qx{{"att", DynamicValue::Dictionary{{"url", "https://h/a.mp4"}, {"type", "mp4"}}}};
    auto parsed = parse(*requestWithUserInfo({
        {DynamicValue(7), DynamicValue::Dictionary{{"att", "x"}}},
        {DynamicValue(nullptr), "null key"},
        {DynamicValue(DynamicValue::Array{"qx"}), "array key"},
        {DynamicValue("qx"), qx},
    }));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type, "mp4");
    // The same nested entries under the number 1 are not found, so a key is not converted to text
    // to make it match.
    EXPECT_FALSE(parse(*requestWithUserInfo({{DynamicValue(1), qx}})));
}

TEST(Attachment, DigestIsTakenFromTheURLsText)
{
    // A strictly valid address is digested as written; another as the URL it became.
    EXPECT_EQ(attachment("https://h/a%20b.png", "png").digest(), sha256("https://h/a%20b.png"));
    // The space becomes %20 during parsing, so the digest covers the encoded text. Code that
    // compares digests has to start from the parsed URL, not from the payload's text.
    auto lenient = parse(*requestWithPayload(R"({"qx":{"att":{"url":"https://h/a b.png","type":"png"}}})"));
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->digest(), sha256("https://h/a%20b.png"));
    EXPECT_NE(lenient->digest(), sha256("https://h/a b.png"));
}

TEST(Attachment, StagingFileURL)
{
    testing_support::TemporaryDeviceRoot root("com.example.vossel.VosselNotificationExtension");
    const std::string url = "https://cdn.example/v?id=1";
    const std::string digest = sha256(url);
    // The expected folder is spelled out from the root, with the bundle identifier as one of its
    // parts, so it depends on the identifier set just above.
    const auto directory = root.path() / "Containers/Data/com.example.vossel.VosselNotificationExtension/Library/Caches" /
                           std::string(stagingDirectoryName());
    struct Case {
        std::string type;
        std::string name;
    };
    // The type is appended after a dot as it stands, with its letter case and inner dots kept. A
    // type that is empty or contains a slash or NUL adds nothing, so it cannot lead out of the
    // folder: "a/b" gives the bare digest. The type ".." just yields three dots at the end of the
    // name, and %2F stays as those three characters.
    const Case cases[] = {
        {"mp4", digest + ".mp4"},
        {"MP4", digest + ".MP4"},
        {"gif", digest + ".gif"},
        {"a/b", digest},
        {"/", digest},
        {std::string("p\0ng", 4), digest},
        {"", digest},
        {"tar.gz", digest + ".tar.gz"},
        {"..", digest + "..."},
        {"%2F..%2Fx", digest + ".%2F..%2Fx"},
        {"a b", digest + ".a b"},
    };
    for (const auto& c : cases) {
        auto staged = attachment(url, c.type).stagingFileURL();
        ASSERT_TRUE(staged) << staged.error().description;
        EXPECT_TRUE(staged->isFileURL());
        // Comparing the path also shows that "%2F" and the space come back from the file URL
        // unchanged and not as a decoded slash or an escape.
        EXPECT_EQ(staged->path(), (directory / c.name).string()) << c.type;
    }
    EXPECT_FALSE(std::filesystem::exists(directory)) << "nothing is created on disk";

    // One address with two types: one digest, one identifier, two files.
    auto video = attachment(url, "mp4");
    auto image = attachment(url, "gif");
    EXPECT_EQ(video.digest(), image.digest());
    // The extension keeps the two files apart, since the digest is taken from the URL alone and is
    // the same for both.
    EXPECT_NE(*video.stagingFileURL(), *image.stagingFileURL());
}

TEST(Attachment, FailedCachesLookupIsAnErrorValue)
{
    // With an empty bundle identifier the caches folder cannot be determined. The failure has to
    // come back as an error with a description, not as an exception or a made-up path.
    testing_support::TemporaryDeviceRoot root("");
    auto staged = attachment("https://h/a.png", "png").stagingFileURL();
    ASSERT_FALSE(staged);
    EXPECT_FALSE(staged.error().description.empty());
}

TEST(Attachment, ThumbnailOptionOnlyForExactVideoTypes)
{
    // The option's value is a time in dictionary form, so the expected zero time is converted the
    // same way before comparing.
    const auto zero = CMTimeCopyAsDictionary(kCMTimeZero, kCFAllocatorDefault);
    for (const char* type : {"mpg", "mpeg", "mpeg2", "mp4", "avi"}) {
        auto options = attachment("https://h/v", type).attachmentOptions();
        ASSERT_TRUE(options) << type;
        ASSERT_EQ(options->size(), 1u);
        const auto& value = options->at(std::string(UNNotificationAttachmentOptionsThumbnailTimeKey));
        EXPECT_EQ(value, DynamicValue(zero));
        // Converting back shows that the dictionary is a complete time and not merely equal to
        // another dictionary.
        EXPECT_EQ(CMTimeMakeFromDictionary(value.dictionary()), kCMTimeZero);
    }
    // Types in other letter case, with a trailing space or outside the five above get no options
    // at all, not an empty table.
    for (const char* type : {"MP4", "Avi", "m4v", "gif", "png", "mp3", "", "mp4 "})
        EXPECT_EQ(attachment("https://h/v", type).attachmentOptions(), std::nullopt) << type;
}

TEST(CreateAttachment, FromTheStagedFile)
{
    testing_support::TemporaryDeviceRoot root;
    auto image = attachment("https://cdn.example/a.png", "png");
    // The file needs real PNG bytes, because its contents are examined and not just its extension.
    auto file = URL::fileURLWithPath(root.writeFile("staged.png", testing_support::pngSample()).string());
    auto made = createAttachment(image.digest(), file, image.attachmentOptions());
    ASSERT_TRUE(made) << made.error().description;
    EXPECT_EQ((*made)->identifier(), image.digest());
    EXPECT_EQ((*made)->URL(), file);
    // No options passed in means none on the attachment, while the video below keeps the thumbnail
    // time it was given.
    EXPECT_FALSE((*made)->options());

    auto video = attachment("https://cdn.example/v", "mp4");
    auto movie = URL::fileURLWithPath(root.writeFile("staged.mp4", testing_support::mp4Sample()).string());
    auto withThumbnail = createAttachment(video.digest(), movie, video.attachmentOptions());
    ASSERT_TRUE(withThumbnail) << withThumbnail.error().description;
    EXPECT_EQ((*withThumbnail)->options(), video.attachmentOptions());

    // An HTML page saved under a .png name stands for a download that returned an error page.
    // Creation must refuse it as corrupt, although the extension and the identifier are fine.
    auto page = URL::fileURLWithPath(root.writeFile("error.png", testing_support::htmlSample()).string());
    auto refused = createAttachment(image.digest(), page, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain, UNErrorDomain);
    EXPECT_EQ(refused.error().code, static_cast<std::int64_t>(UNErrorCode::attachmentCorrupt));
}
