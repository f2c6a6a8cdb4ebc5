/*
 * Decodes JSON text into C++ values and checks both the values and the errors. A type takes part
 * through a static init that reads from a decoder, or through a from_json function, and containers
 * and optionals of such types work as well. Settings placed in the decoder's user info before a
 * decode are visible to init while it runs. Failures come back as results that carry an error code
 * and a description, also when from_json throws.
 */
#include "Platform/Foundation/JSONDecoder.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace platform;

namespace shapes {

// Reads itself through the decoding context.
struct Point {
    double x = 0, y = 0;
    std::optional<std::string> label;

    static Result<Point> init(const Decoder& decoder)
    {
        // Each step returns a result whose error is passed on unchanged, so the first failing
        // field decides what the caller sees.
        auto x = decoder.decode<double>("x");
        if (!x)
            return fail(x.error());
        auto y = decoder.decode<double>("y");
        if (!y)
            return fail(y.error());
        // Two layers are checked apart: a failed result means the label could not be read, while a
        // successful one may hold an empty optional because the key was missing.
        auto label = decoder.decodeIfPresent<std::string>("label");
        if (!label)
            return fail(label.error());
        return Point{*x, *y, *label};
    }
    bool operator==(const Point&) const = default;
};

// Decodes with its own from_json, the counterpart of to_json.
struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
void from_json(const nlohmann::json& json, Size& size)
{
    // at() throws when the key is missing. Nothing is caught here; the decoder turns the exception
    // into an error.
    json.at("w").get_to(size.width);
    json.at("h").get_to(size.height);
}

// Takes its unit from the decoder's user info.
struct Length {
    std::string text;
    static Result<Length> init(const Decoder& decoder)
    {
        auto number = decoder.decode<int>();
        if (!number)
            return fail(number.error());
        auto unit = decoder.userInfo().find(CodingUserInfoKey("unit"));
        if (unit == decoder.userInfo().end())
            return fail(decoder.dataCorrupted("no unit"));
        // any_cast throws unless the stored value is exactly a std::string, which is why the test
        // wraps "cm" in one instead of storing a literal.
        return Length{std::to_string(*number) + std::any_cast<std::string>(unit->second)};
    }
};

// Has neither an init nor a from_json, so the concept must reject it, also inside a vector.
struct Plain {};

} // namespace shapes

// The concept has to look through every layer: vector, map, optional and finally the struct.
static_assert(Decodable<std::vector<std::map<std::string, std::optional<shapes::Point>>>>);
static_assert(Decodable<shapes::Size> && Decodable<int> && Decodable<std::string> && Decodable<nlohmann::json>);
static_assert(!Decodable<shapes::Plain> && !Decodable<std::vector<shapes::Plain>>);

TEST(JSONDecoder, DecodesEachKindOfDecodable)
{
    JSONDecoder decoder;
    auto points = decoder.decode<std::vector<shapes::Point>>(Data(R"([{"x":1,"y":2.5},{"x":-3,"y":0,"label":"o"}])"));
    ASSERT_TRUE(points) << points.error().description;
    EXPECT_EQ(*points, (std::vector<shapes::Point>{{1, 2.5, {}}, {-3, 0, "o"}}));

    EXPECT_EQ(decoder.decode<shapes::Size>(Data(R"({"w":3,"h":4})")), (shapes::Size{3, 4}));
    auto nested = decoder.decode<std::map<std::string, std::optional<int>>>(Data(R"({"a":1,"b":null})"));
    ASSERT_TRUE(nested);
    // A null for an optional element keeps its key and gives an empty optional.
    EXPECT_EQ(*nested, (std::map<std::string, std::optional<int>>{{"a", 1}, {"b", std::nullopt}}));
    EXPECT_EQ(decoder.decode<std::string>(Data(R"("top-level text")")), "top-level text");
    EXPECT_EQ(decoder.decode<bool>(Data(" true ")), true);
    // A whole number written with a fraction or an exponent is still a whole number.
    EXPECT_EQ(decoder.decode<std::vector<int>>(Data("[42.0, 1e2, -7]")), (std::vector<int>{42, 100, -7}));
    EXPECT_EQ(decoder.decode<std::uint64_t>(Data("18446744073709551615")), UINT64_MAX);

    // Must be set before the decode below, as Length::init fails without a unit. The number 12
    // then becomes "12cm".
    decoder.userInfo()[CodingUserInfoKey("unit")] = std::string("cm");
    auto length = decoder.decode<shapes::Length>(Data("12"));
    ASSERT_TRUE(length) << length.error().description;
    EXPECT_EQ(length->text, "12cm");
}

TEST(JSONDecoder, FailuresAreCocoaErrorsNamingThePath)
{
    JSONDecoder decoder;
    struct Case {
        const char* what;
        Result<std::vector<shapes::Point>> result;
        std::int64_t code;
        const char* mentions;
    };
    // A missing key or a null where a number is needed gives 4865; malformed text or a value of
    // the wrong kind gives 4864. The path joins array indexes and keys with dots: "0.x" is x in
    // the first element, and "1" is the second element, which lacks y.
    const Case cases[] = {
        {"not JSON", decoder.decode<std::vector<shapes::Point>>(Data("[{\"x\":1,")), 4864, "not valid JSON"},
        {"trailing garbage", decoder.decode<std::vector<shapes::Point>>(Data("[] x")), 4864, "not valid JSON"},
        {"invalid UTF-8", decoder.decode<std::vector<shapes::Point>>(Data("[\"\xff\"]")), 4864, "not valid JSON"},
        {"wrong kind", decoder.decode<std::vector<shapes::Point>>(Data(R"({"x":1})")), 4864, "Expected an array"},
        {"missing key", decoder.decode<std::vector<shapes::Point>>(Data(R"([{"x":1,"y":1},{"x":1}])")), 4865,
         "\"1\""},
        {"null for a number", decoder.decode<std::vector<shapes::Point>>(Data(R"([{"x":null,"y":1}])")), 4865,
         "\"0.x\""},
        {"text for a number", decoder.decode<std::vector<shapes::Point>>(Data(R"([{"x":"1","y":1}])")), 4864,
         "Expected a number but found a text"},
    };
    for (const auto& [what, result, code, mentions] : cases) {
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(result.error().domain, NSCocoaErrorDomain) << what;
        EXPECT_EQ(result.error().code, code) << what;
        EXPECT_NE(result.error().description.find(mentions), std::string::npos) << what << ": "
                                                                                << result.error().description;
    }

    // A uint8_t holds 0 to 255: 42.5 has a fraction, 300 is too large and -1 is negative. Each
    // must fail instead of being rounded or wrapped.
    for (const char* number : {"42.5", "300", "-1"}) {
        auto byte = decoder.decode<std::uint8_t>(Data(number));
        ASSERT_FALSE(byte) << number;
        EXPECT_EQ(byte.error().code, 4864) << number;
    }
    // The missing "h" makes at() throw inside from_json, which is reported as 4864, not as the
    // 4865 that a missing key gives through init.
    auto thrown = decoder.decode<shapes::Size>(Data(R"({"w":3})"));
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().code, 4864);
}

TEST(JSONDecoder, RefusesNestingBeyondTheLimit)
{
    // A depth of 2 gives "[[]]".
    auto nested = [](int depth) { return Data(std::string(depth, '[') + std::string(depth, ']')); };
    JSONDecoder decoder;
    // The limit itself is still accepted; one level more is refused.
    EXPECT_TRUE(decoder.decode<nlohmann::json>(nested(JSONDecoder::maximumDepth)));
    auto deeper = decoder.decode<nlohmann::json>(nested(JSONDecoder::maximumDepth + 1));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().code, 4864);
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_FALSE(decoder.decode<nlohmann::json>(Data(std::string(1'000'000, '['))));
}
