/*
 * Checks the client's value types (priority, fetch policy, error) and the way AssetsClient passes
 * calls to the functions it is built from. No network or disk is involved: recordingClient
 * supplies functions that store their arguments in a shared Recorded and complete before they
 * return. The tests hold the same shared pointers, so they can read what arrived after each call.
 */
#include "AssetsClient/AssetsClient.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace VelkoAssetsClientNotificationService;
using platform::URL;

TEST(Priority, RawValuesAndConstructionFromThem)
{
    EXPECT_EQ(rawValue(Priority::background), 0.5f);
    EXPECT_EQ(rawValue(Priority::userInitiated), 1.0f);

    // Only the two exact raw values give a priority. 0.75 lies between them and gives none, so
    // nothing is rounded to the nearest case.
    const std::pair<float, std::optional<Priority>> cases[] = {
        {0.5f, Priority::background}, {1.0f, Priority::userInitiated}, {0.75f, std::nullopt},
        {0.0f, std::nullopt},         {2.0f, std::nullopt},            {0.25f, std::nullopt},
    };
    for (auto [value, expected] : cases)
        EXPECT_EQ(priorityWithRawValue(value), expected) << value;

    std::hash<Priority> hash;
    // The expected hashes are those of the raw value's IEEE 754 single-precision bits: 0.5 is
    // 0x3f000000 and 1.0 is 0x3f800000.
    EXPECT_EQ(hash(Priority::background), std::hash<std::uint32_t>{}(0x3f000000u));
    EXPECT_EQ(hash(Priority::userInitiated), std::hash<std::uint32_t>{}(0x3f800000u));
}

TEST(FetchPolicy, EqualityAndHash)
{
    // The same policy is given twice and one element remains, which needs equal values to have
    // equal hashes.
    std::unordered_set<FetchPolicy> policies{FetchPolicy::cacheOnly, FetchPolicy::cacheOnly};
    EXPECT_EQ(policies.size(), 1u);
    EXPECT_TRUE(policies.contains(FetchPolicy::cacheOnly));
    EXPECT_FALSE(policies.contains(FetchPolicy::cacheElseLoad));
    EXPECT_NE(FetchPolicy::cacheOnly, FetchPolicy::cacheElseLoad);
}

TEST(AssetsClientError, ErrorObjectForm)
{
    platform::Error error = toError(AssetsClient::Error::noCacheData);
    EXPECT_EQ(error.domain, "_VelkoAssetsClientNotificationService.AssetsClient.Error");
    EXPECT_EQ(error.code, 0);

    AssetsClient::DataResult failed = platform::fail(error);
    ASSERT_FALSE(failed);
    // Compared with a newly built error, so equality rests on the error's contents and not on its
    // being the same object.
    EXPECT_EQ(failed.error(), toError(AssetsClient::Error::noCacheData));
}

namespace {

struct Recorded {
    std::optional<URL> url, destination;
    std::optional<Priority> priority;
    std::optional<FetchPolicy> policy;
    int completions = 0;
};

// A record whose functions write down what they were given and return a cancellation function
// that counts its calls, so the convenience operations can be seen to pass things through.
AssetsClient recordingClient(std::shared_ptr<Recorded> seen, std::shared_ptr<int> cancelled)
{
    // Each call replaces the whole record but carries the completion count over. The data function
    // sets the destination to none, so one left by an earlier file call cannot be mistaken for its
    // own.
    return AssetsClient(
        [=](const URL& url, const URL& destination, Priority priority, FetchPolicy policy,
            AssetsClient::FileCompletion completion) -> AssetsClient::Cancellation {
            *seen = {url, destination, priority, policy, seen->completions};
            completion(destination);
            seen->completions++;
            return [cancelled] { ++*cancelled; };
        },
        [=](const URL& url, Priority priority, FetchPolicy policy,
            AssetsClient::DataCompletion completion) -> AssetsClient::Cancellation {
            *seen = {url, std::nullopt, priority, policy, seen->completions};
            completion(platform::Data("body"));
            seen->completions++;
            // Adds ten where the file function's cancellation adds one, so the total tells which
            // of them ran.
            return [cancelled] { *cancelled += 10; };
        },
        [](const URL&) {}, [] {});
}

} // namespace

TEST(AssetsClient, ConvenienceOperationsForwardArgumentsAndCancellation)
{
    auto seen = std::make_shared<Recorded>();
    auto cancelled = std::make_shared<int>(0);
    AssetsClient client = recordingClient(seen, cancelled);
    URL url = *URL::withString("https://example.com/a.png");
    URL destination = URL::fileURLWithPath("/tmp/dest/a.png");

    // The completion runs inside the call, so the local it captures by reference is filled before
    // the checks below.
    std::optional<URL> written;
    auto cancel = client.file(url, destination, Priority::background, FetchPolicy::cacheElseLoad,
                              [&](AssetsClient::FileResult result) { written = *result; });
    EXPECT_EQ(seen->url, url);
    EXPECT_EQ(seen->destination, destination);
    EXPECT_EQ(seen->priority, Priority::background);
    EXPECT_EQ(seen->policy, FetchPolicy::cacheElseLoad);
    EXPECT_EQ(written, destination);
    cancel();
    EXPECT_EQ(*cancelled, 1);

    std::optional<std::string> body;
    cancel = client.data(url, Priority::userInitiated, FetchPolicy::cacheOnly,
                         [&](AssetsClient::DataResult result) { body = std::string(result->stringView()); });
    EXPECT_EQ(seen->url, url);
    EXPECT_EQ(seen->destination, std::nullopt);
    EXPECT_EQ(seen->priority, Priority::userInitiated);
    EXPECT_EQ(seen->policy, FetchPolicy::cacheOnly);
    EXPECT_EQ(body, "body");
    cancel();
    // One from the file cancellation plus ten from the data cancellation; calling the first one
    // again would have given 2.
    EXPECT_EQ(*cancelled, 11);
}

TEST(AssetsClient, ReplacingAFieldInACopyLeavesTheOriginal)
{
    auto seen = std::make_shared<Recorded>();
    auto cancelled = std::make_shared<int>(0);
    AssetsClient original = recordingClient(seen, cancelled);
    AssetsClient copy = original;
    bool replacementRan = false;
    // This replacement neither calls its completion nor touches the record. As both clients share
    // one record, a count that stays at 1 after the copy's call shows that the recording function
    // was not reached.
    copy.getFile = [&](const URL&, const URL&, Priority, FetchPolicy, AssetsClient::FileCompletion) {
        replacementRan = true;
        return AssetsClient::Cancellation([] {});
    };

    URL url = *URL::withString("https://example.com/a.png");
    original.file(url, url, Priority::background, FetchPolicy::standard, [](AssetsClient::FileResult) {});
    EXPECT_FALSE(replacementRan);
    EXPECT_EQ(seen->completions, 1);
    copy.file(url, url, Priority::background, FetchPolicy::standard, [](AssetsClient::FileResult) {});
    EXPECT_TRUE(replacementRan);
    EXPECT_EQ(seen->completions, 1);
}
