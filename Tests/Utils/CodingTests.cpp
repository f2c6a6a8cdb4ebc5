/*
 * Checks the JSON decoding helpers, the user defaults helpers built on JSON, the compression
 * wrappers and the key-based sort. Dynamic values are first turned into JSON bytes and then
 * decoded, so failures can come from either stage, and the tests tell the two apart by error and
 * by a decoding counter. Decoding with a function passes that function through the decoder's user
 * info table under one key, and several tests check that the table is restored on every exit they
 * try. Errors are compared with those of the underlying platform calls to show that the helpers
 * add nothing of their own.
 */
#include "Utils/Coding.h"
#include "Utils/Compression.h"
#include "Utils/Sorted.h"
#include "Utils/UserDefaultsCoding.h"

#include "Platform/Foundation/NSJSONSerialization.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <list>
#include <thread>

using namespace platform;
using namespace VelkoUtilsNotificationService;

namespace records {

// Sample record whose equality compares both coordinates exactly, which lets the round-trip tests
// compare whole vectors.
struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
void to_json(nlohmann::json& json, const Point& p) { json = {{"x", p.x}, {"y", p.y}}; }
void from_json(const nlohmann::json& json, Point& p)
{
    // at() throws when the key is absent, so an object with just one coordinate fails to decode
    // instead of leaving the other at 0.
    json.at("x").get_to(p.x);
    json.at("y").get_to(p.y);
}

// Counts how often a decoder builds one, to show when no decoding happened at all.
struct Counted {
    static inline int decodings = 0;
    static Result<Counted> init(const Decoder&)
    {
        ++decodings;
        return Counted{};
    }
};

} // namespace records

namespace {

// The key under which decode puts its function while a decoding runs. A caller may already have a
// value there, so the tests look at it before, during and after.
const CodingUserInfoKey kCustomKey("CustomDecoding.decode");

// Gives none when the key is absent and a marker text when it holds something other than a string.
// A function left behind in the table would therefore show up as "(not a text)" and not pass for
// an empty entry.
std::optional<std::string> earlierText(const JSONDecoder& decoder)
{
    auto entry = decoder.userInfo().find(kCustomKey);
    if (entry == decoder.userInfo().end())
        return std::nullopt;
    // The pointer form of any_cast gives null on a type mismatch, where the value form would
    // throw.
    const auto* text = std::any_cast<std::string>(&entry->second);
    return text ? std::optional(*text) : std::optional<std::string>("(not a text)");
}

} // namespace

TEST(DecodeDynamicValues, DecodesDictionariesAndArraysThroughJSON)
{
    JSONDecoder decoder;
    // The integer 1 and the fraction 2.5 both arrive as doubles, so x may be stored as either kind
    // of number.
    EXPECT_EQ(decode<records::Point>(DynamicValue::Dictionary{{"x", 1}, {"y", 2.5}}, decoder), (records::Point{1, 2.5}));
    EXPECT_EQ((decode<std::vector<records::Point>>(DynamicValue::Array{DynamicValue::Dictionary{{"x", 0}, {"y", -1}}},
                                                   decoder)),
              (std::vector<records::Point>{{0, -1}}));
    // An empty dictionary becomes an empty JSON object.
    EXPECT_EQ((decode<std::map<std::string, int>>(DynamicValue::Dictionary{}, decoder)), (std::map<std::string, int>{}));
    EXPECT_EQ((decode<nlohmann::json>(DynamicValue::Dictionary{}, decoder)), nlohmann::json::object());

    // With "y" absent the dictionary still serialises, and the failure comes from from_json. The
    // missing key is reported as corrupt data, not as a value not found.
    auto wrongShape = decode<records::Point>(DynamicValue::Dictionary{{"x", 1}}, decoder);
    ASSERT_FALSE(wrongShape);
    EXPECT_EQ(wrongShape.error().code, NSCoderReadCorruptError);
}

TEST(DecodeDynamicValues, ASerialiserFailureNeverReachesTheDecoder)
{
    JSONDecoder decoder;
    // The counter is static and outlives a test, so it is reset before anything is counted.
    records::Counted::decodings = 0;
    // Neither a shared pointer to an int nor infinity can be written as JSON, so both dictionaries
    // fail in the serialiser.
    const DynamicValue::Dictionary noJSONForm[] = {
        {{"o", DynamicValue(std::make_shared<int>(1))}},
        {{"n", std::numeric_limits<double>::infinity()}},
    };
    for (const auto& dictionary : noJSONForm) {
        auto result = decode<records::Counted>(dictionary, decoder);
        ASSERT_FALSE(result);
        // The whole error is compared with the serialiser's own, so a wrapped or reworded error
        // would fail here.
        EXPECT_EQ(result.error(),
                  NSJSONSerialization::dataWithJSONObject(dictionary, NSJSONWritingOptions::none).error());
    }
    auto array = decode<records::Counted>(DynamicValue::Array{std::numeric_limits<double>::quiet_NaN()}, decoder);
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().code, NSPropertyListWriteInvalidError);
    EXPECT_EQ(records::Counted::decodings, 0);

    // This successful decoding raises the counter to 1, which proves that the 0 above was not
    // caused by a counter that never moves.
    EXPECT_TRUE(decode<records::Counted>(DynamicValue::Dictionary{}, decoder));
    EXPECT_EQ(records::Counted::decodings, 1);
}

TEST(DecodeData, ReadsTheTopLevelValueThroughTheFunction)
{
    JSONDecoder decoder;
    // The function picks out one value and its result becomes the result of decode. The key
    // "other" is ignored, and the integer 42 can be read as a double.
    auto n = decode(decoder, Data(R"({"n":42,"other":"x"})"),
                    [](const Decoder& context) { return context.decode<double>("n"); });
    ASSERT_TRUE(n) << n.error().description;
    EXPECT_EQ(*n, 42);

    // Without a key, the context decodes the whole top-level value, here an array.
    auto list = decode(decoder, Data("[3,1,2]"), [](const Decoder& context) { return context.decode<std::vector<int>>(); });
    EXPECT_EQ(list, (std::vector<int>{3, 1, 2}));
    // A bare string is accepted as a top-level value. The lambda names its return type because
    // size() alone would give a plain number and not a Result.
    auto single = decode(decoder, Data(R"("alone")"), [](const Decoder& context) -> Result<std::size_t> {
        return context.json().get<std::string>().size();
    });
    EXPECT_EQ(single, 5u);
}

TEST(DecodeData, ErrorsComeBackUnchangedAndInvalidJSONSkipsTheFunction)
{
    JSONDecoder decoder;
    int calls = 0;
    auto counting = [&calls](const Decoder&) -> Result<int> {
        ++calls;
        return 1;
    };
    // The four inputs are no bytes at all, an object cut short, an incomplete literal and two
    // values in a row. Each must give the parser's own error without a call to the function.
    for (const char* notJSON : {"", "{\"n\":", "nul", "{} {}"}) {
        auto result = decode(decoder, Data(notJSON), counting);
        ASSERT_FALSE(result) << notJSON;
        EXPECT_EQ(result.error(), JSONDecoder::parse(Data(notJSON)).error()) << notJSON;
    }
    EXPECT_EQ(calls, 0);

    // An error made by the function must keep its domain, code and description, although the
    // domain is foreign to the decoder.
    const Error own{"com.example.TestDomain", 17, "the function's own failure"};
    auto refused = decode(decoder, Data("{}"), [&own](const Decoder&) -> Result<int> { return fail(own); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), own);

    // A key missing through the context's own decode gives the value-not-found code, unlike the
    // missing coordinate above, where at() throws and the result is the corrupt-data code.
    auto missing = decode(decoder, Data("{}"), [](const Decoder& context) { return context.decode<int>("n"); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, NSCoderValueNotFoundError);

    // A function that lets a library exception out fails like any decoding, and leaves the table clean.
    auto thrown = decode(decoder, Data("7"), [](const Decoder& context) -> Result<std::string> {
        return context.json().get<std::string>();
    });
    // Reading the number 7 as a string makes the JSON library throw. The exception must come back
    // as an error value, and the function's table entry must be gone even on this path.
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().code, NSCoderReadCorruptError);
    EXPECT_TRUE(decoder.userInfo().empty());
}

TEST(DecodeData, LeavesTheUserInfoTableAsItFoundIt)
{
    // One input for each way out of decode: success, failure before the function runs, and failure
    // inside it.
    const std::pair<const char*, const char*> inputs[] = {
        {"success", R"({"n":1})"},
        {"invalid JSON", "{"},
        {"the function fails", R"({"m":1})"},
    };
    auto readN = [](const Decoder& context) { return context.decode<int>("n"); };
    for (bool withEarlierValue : {false, true}) {
        for (const auto& [what, bytes] : inputs) {
            // A new decoder for each case keeps leftovers of one from hiding a fault in the next.
            // The unrelated entry must survive, so the final size is 1, or 2 with an earlier
            // value.
            JSONDecoder decoder;
            decoder.userInfo()[CodingUserInfoKey("unrelated")] = 5;
            if (withEarlierValue)
                decoder.userInfo()[kCustomKey] = std::string("earlier");
            bool sawFunction = false;
            (void)decode(decoder, Data(bytes), [&](const Decoder& context) {
                // During the call the key holds the decoding function, even when an earlier text
                // was stored there. That text is set aside and must be back once decode returns.
                auto entry = context.userInfo().find(kCustomKey);
                sawFunction = entry != context.userInfo().end() && entry->second.type() == typeid(AnyDecodingFunction);
                return readN(context);
            });
            // Invalid JSON stops before the function is called, so the flag keeps its starting
            // value of false.
            EXPECT_EQ(sawFunction, std::string_view(what) != "invalid JSON") << what;
            EXPECT_EQ(earlierText(decoder), withEarlierValue ? std::optional<std::string>("earlier") : std::nullopt)
                << what << (withEarlierValue ? ", with an earlier value" : ", without one");
            EXPECT_EQ(decoder.userInfo().size(), withEarlierValue ? 2u : 1u) << what;
        }
    }
}

TEST(DecodeDataConcurrent, FirstUseFromManyThreads)
{
    // Each thread has its own decoder and writes its own element of a vector that is not resized,
    // so the test needs no lock. Whatever the threads still share lies inside the helpers.
    std::vector<std::thread> threads;
    std::vector<int> results(8, 0);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &results] {
            JSONDecoder decoder;
            // Doubled braces stand for literal ones in a format string, so thread 3 decodes
            // {"n":3}.
            auto n = decode(decoder, Data(fmt::format(R"({{"n":{}}})", i)),
                            [](const Decoder& context) { return context.decode<int>("n"); });
            // A failed decoding is stored as -1, which none of the expected results equals.
            results[i] = n.value_or(-1);
        });
    // Every thread must be joined before the results are read, and also before the vector of
    // threads is destroyed, since destroying a joinable thread ends the process.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(results, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

namespace {

// Runs the defaults tests under the share extension's identifier, so that the group's suite is
// opened as that bundle.
struct DefaultsRoot : testing_support::TemporaryDeviceRoot {
    DefaultsRoot() : TemporaryDeviceRoot("com.example.vossel.VosselShareExtension") {}
};

} // namespace

TEST(UserDefaultsCoding, RoundTripsAndRefusesQuietly)
{
    DefaultsRoot root;
    auto defaults = NSUserDefaults::initWithSuiteName("group.com.example.vossel");
    ASSERT_TRUE(defaults);
    JSONEncoder encoder;
    JSONDecoder decoder;

    // A negative fraction and a very large exponent show that doubles survive the trip through
    // text exactly.
    const std::vector<records::Point> points{{1, 2}, {-0.5, 1e300}};
    setEncodable(*defaults, points, "points", encoder);
    // The entry must hold the encoder's bytes as they are, so other readers of the same defaults
    // can parse it as plain JSON.
    EXPECT_EQ(defaults->dataForKey("points"), encoder.encode(points).value());
    EXPECT_EQ(decodableValue<std::vector<records::Point>>(*defaults, "points", decoder), points);

    // Three reasons for getting no value: no entry, an entry that is a text and not data, and data
    // that lacks "y". The helper gives none for all three, with no error to tell them apart.
    ASSERT_TRUE(defaults->setObject("a text, not data", "text"));
    ASSERT_TRUE(defaults->setObject(Data("{\"x\":1}"), "wrong shape"));
    for (const char* key : {"missing", "text", "wrong shape"})
        EXPECT_FALSE(decodableValue<records::Point>(*defaults, key, decoder)) << key;

    // A value the encoder refuses leaves the earlier entry as it was.
    setEncodable(*defaults, records::Point{std::numeric_limits<double>::quiet_NaN(), 0}, "points", encoder);
    EXPECT_EQ(decodableValue<std::vector<records::Point>>(*defaults, "points", decoder), points);
    // An empty list is a value like any other and replaces the earlier entry with "[]"; it does
    // not remove the key.
    setEncodable(*defaults, std::vector<records::Point>{}, "points", encoder);
    EXPECT_EQ(defaults->dataForKey("points"), Data("[]"));
}

TEST(Compression, PassesAlgorithmAndErrorThrough)
{
    Data text("compress me, compress me, compress me");
    for (auto algorithm : {NSDataCompressionAlgorithm::zlib, NSDataCompressionAlgorithm::lzma,
                           NSDataCompressionAlgorithm::lz4}) {
        auto packed = compressed(text, algorithm);
        ASSERT_TRUE(packed);
        EXPECT_EQ(*packed, compressedDataUsingAlgorithm(text, algorithm).value());
        EXPECT_EQ(decompressed(*packed, algorithm), text);
        // The plain text is no valid compressed stream in these three formats, so unpacking it
        // must fail with the platform's own error.
        auto garbage = decompressed(text, algorithm);
        ASSERT_FALSE(garbage);
        EXPECT_EQ(garbage.error(), decompressedDataUsingAlgorithm(text, algorithm).error());
    }
    // lzfse is left out of the loop because compressing with it is expected to fail.
    EXPECT_FALSE(compressed(text, NSDataCompressionAlgorithm::lzfse));
}

TEST(Sorted, OrdersByTheKeyAndLeavesTheReceiver)
{
    struct File {
        std::string name;
        double size;
    };
    // "a" and "d" share the size 1, which makes the order of equal keys visible.
    const std::vector<File> files{{"b", 3}, {"a", 1}, {"c", 2}, {"d", 1}};
    auto names = [](const std::vector<File>& list) {
        std::string text;
        for (const auto& file : list)
            text += file.name;
        return text;
    };
    // Ascending sizes give a(1), d(1), c(2), b(3) and descending ones b(3), c(2), a(1), d(1). Both
    // times "a" stays ahead of "d" as in the input, so the sort has to be stable.
    EXPECT_EQ(names(sorted(files, &File::size, std::less<>())), "adcb");
    EXPECT_EQ(names(sorted(files, &File::size, std::greater<>())), "bcad");
    EXPECT_EQ(names(sorted(files, &File::name, std::greater<>())), "dcba");
    EXPECT_EQ(names(files), "bacd");
    EXPECT_TRUE(sorted(std::vector<File>{}, &File::size, std::less<>()).empty());
    // Any sequence, any function of the element as the key.
    EXPECT_EQ(sorted(std::list<int>{3, -4, 1}, [](int n) { return n * n; }, std::less<>()), (std::vector<int>{1, 3, -4}));
}
