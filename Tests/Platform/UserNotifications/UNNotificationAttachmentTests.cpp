/*
 * Checks which files can become notification attachments and which error each refusal carries.
 * Small helpers build the attachment from a path and create files of a chosen size, and the tests
 * feed them sample media under fitting and misleading names. Both forms of the factory are
 * covered, the one returning a result and the one filling an error through a pointer. The last
 * test calls the factory from several threads on the same two files.
 */
#include "Platform/UserNotifications/UNError.h"
#include "Platform/UserNotifications/UNNotificationAttachment.h"
#include "Tests/Support/MediaSamples.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

using namespace platform;
using namespace testing_support;

namespace {

// Fixes the identifier, so callers vary only the file; options default to none. The result holds
// either the attachment or the error.
Result<std::shared_ptr<UNNotificationAttachment>> attach(const std::filesystem::path& file,
                                                          std::optional<UNNotificationAttachment::Options> options = {})
{
    return UNNotificationAttachment::attachmentWithIdentifier("id", URL::fileURLWithPath(file.string()), options);
}

// Error carries its code as a plain 64-bit integer, and a scoped enum does not convert to one by
// itself.
std::int64_t code(UNErrorCode c) { return static_cast<std::int64_t>(c); }

// A file of `size` bytes whose first bytes are `head`; sparse, so large sizes cost nothing.
std::filesystem::path sized(const TemporaryDeviceRoot& root, const char* name, const std::string& head, std::uintmax_t size)
{
    // The head goes in first and the file is then extended with zero bytes. The leading bytes
    // still identify the format, so an oversized file is refused for its size and not for its
    // content.
    auto path = root.writeFile(name, head);
    std::filesystem::resize_file(path, size);
    return path;
}

} // namespace

TEST(UNNotificationAttachment, AcceptsMediaWhoseContentMatchesItsExtension)
{
    TemporaryDeviceRoot root;
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;
    };
    // The expected type follows from the extension without regard to case: "b.PNG" gives the same
    // type as "a.png".
    const Case cases[] = {
        {"a.png", pngSample(), "public.png"},
        {"b.PNG", pngSample(), "public.png"},
        {"c.jpeg", jpegSample(), "public.jpeg"},
        {"d.gif", gifSample(), "com.compuserve.gif"},
        {"e.mp4", mp4Sample(), "public.mpeg-4"},
        {"f.wav", wavSample(), "com.microsoft.waveform-audio"},
    };
    for (const auto& c : cases) {
        auto attachment = attach(root.writeFile(c.name, c.bytes));
        // Fatal, because the lines below dereference the result; error() is read only when this
        // check fails.
        ASSERT_TRUE(attachment) << c.name << ": " << attachment.error().description;
        EXPECT_EQ((*attachment)->identifier(), "id");
        EXPECT_EQ((*attachment)->type(), c.type) << c.name;
        EXPECT_EQ((*attachment)->URL(), URL::fileURLWithPath((root.path() / c.name).string()));
        EXPECT_TRUE(std::filesystem::exists(root.path() / c.name)) << "the file stays where it is";
    }
}

TEST(UNNotificationAttachment, KeepsOptionsAndMakesAnIdentifierWhenNoneIsGiven)
{
    TemporaryDeviceRoot root;
    auto file = URL::fileURLWithPath(root.writeFile("a.mp4", mp4Sample()).string());
    UNNotificationAttachment::Options options{{"k", 1}};
    auto withOptions = UNNotificationAttachment::attachmentWithIdentifier("x", file, options);
    ASSERT_TRUE(withOptions);
    EXPECT_EQ((*withOptions)->options(), options);
    auto without = UNNotificationAttachment::attachmentWithIdentifier("", file, std::nullopt);
    ASSERT_TRUE(without);
    // Absent options stay absent and do not turn into an empty dictionary.
    EXPECT_FALSE((*without)->options());
    // An empty identifier is replaced by a generated one. 36 characters is the length of a UUID in
    // text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ((*without)->identifier().size(), 36u);
}

TEST(UNNotificationAttachment, RefusesWhatThePlatformRefuses)
{
    TemporaryDeviceRoot root;
    // A directory with an accepted extension shows that the name alone is not enough: the path
    // must lead to a file.
    std::filesystem::create_directories(root.path() / "dir.png");
    struct Case {
        const char* what;
        std::filesystem::path file;
        UNErrorCode code;
    };
    // The rows also separate the checks from each other. A real PNG under an unknown extension
    // reports the type and not the content, and the file called "png" has no extension although
    // its name looks like one. Each size row is a single byte over its limit: 10485761 for images,
    // 5242881 for audio and 52428801 for video.
    const Case cases[] = {
        {"missing file", root.path() / "missing.png", UNErrorCode::attachmentInvalidURL},
        {"directory", root.path() / "dir.png", UNErrorCode::attachmentInvalidURL},
        {"unknown extension", root.writeFile("a.webp", pngSample()), UNErrorCode::attachmentUnrecognizedType},
        {"no extension", root.writeFile("png", pngSample()), UNErrorCode::attachmentUnrecognizedType},
        {"HTML named .png", root.writeFile("page.png", htmlSample()), UNErrorCode::attachmentCorrupt},
        {"empty file", root.writeFile("empty.jpg", ""), UNErrorCode::attachmentCorrupt},
        {"image named .mp4", root.writeFile("image.mp4", pngSample()), UNErrorCode::attachmentCorrupt},
        {"image named .mp3", root.writeFile("image.mp3", pngSample()), UNErrorCode::attachmentCorrupt},
        {"image over 10 MiB", sized(root, "big.png", pngSample(), 10 * 1024 * 1024 + 1), UNErrorCode::attachmentInvalidFileSize},
        {"audio over 5 MiB", sized(root, "big.wav", wavSample(), 5 * 1024 * 1024 + 1), UNErrorCode::attachmentInvalidFileSize},
        {"video over 50 MiB", sized(root, "big.mp4", mp4Sample(), 50 * 1024 * 1024 + 1), UNErrorCode::attachmentInvalidFileSize},
    };
    for (const auto& c : cases) {
        auto attachment = attach(c.file);
        // Must be fatal, since error() is read next and is meaningful only for a refusal.
        ASSERT_FALSE(attachment) << c.what;
        EXPECT_EQ(attachment.error().domain, UNErrorDomain) << c.what;
        EXPECT_EQ(attachment.error().code, code(c.code)) << c.what << ": " << attachment.error().description;
        EXPECT_FALSE(attachment.error().description.empty());
    }

    // The limit itself is allowed: exactly 10485760 bytes pass, while the row one byte larger is
    // refused.
    EXPECT_TRUE(attach(sized(root, "limit.png", pngSample(), 10 * 1024 * 1024)));
    // A well-formed URL that is not a file URL gets the same code as a missing file.
    auto remote = UNNotificationAttachment::attachmentWithIdentifier("id", *URL::withString("https://h/a.png"), {});
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().code, code(UNErrorCode::attachmentInvalidURL));
}

TEST(UNNotificationAttachment, ErrorOutParameterForm)
{
    TemporaryDeviceRoot root;
    Error error;
    // This form returns a plain pointer, null on refusal, and writes the reason through the last
    // argument. A caller that does not want the reason may pass null, as the second call does on
    // its successful path.
    auto refused = UNNotificationAttachment::attachmentWithIdentifier(
        "id", URL::fileURLWithPath(root.writeFile("page.png", htmlSample()).string()), std::nullopt, &error);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(error.code, code(UNErrorCode::attachmentCorrupt));
    auto made = UNNotificationAttachment::attachmentWithIdentifier(
        "id", URL::fileURLWithPath(root.writeFile("a.png", pngSample()).string()), std::nullopt, nullptr);
    EXPECT_NE(made, nullptr);
}

TEST(UNNotificationAttachmentConcurrent, ThreadsCheckFilesAtOnce)
{
    TemporaryDeviceRoot root;
    const auto image = URL::fileURLWithPath(root.writeFile("a.png", pngSample()).string());
    const auto page = URL::fileURLWithPath(root.writeFile("page.png", htmlSample()).string());
    // These count correct verdicts, not calls. They are atomic because eight threads increment
    // them without a lock.
    std::atomic<int> accepted = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Alternates the two files within a thread and between neighbouring threads. Even
                // threads see the image 13 times in 25 rounds and odd ones 12 times, so 4 * 13 + 4
                // * 12 = 100 calls expect success and the other 100 a refusal.
                bool good = (t + i) % 2 == 0;
                auto made = UNNotificationAttachment::attachmentWithIdentifier("id", good ? image : page, std::nullopt);
                // A wrong verdict raises neither counter, so the totals below come out short.
                if (made.has_value() == good)
                    (good ? accepted : refused)++;
            }
        });
    }
    // The threads use this function's locals by reference, so all must finish before the counters
    // are read and the directory is removed.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(accepted, 100);
    EXPECT_EQ(refused, 100);
}
