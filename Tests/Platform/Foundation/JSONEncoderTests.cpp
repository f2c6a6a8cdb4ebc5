/*
 * Encodes C++ values to JSON bytes through their to_json functions, for single records as well as
 * for vectors and maps of them. The output is compared as exact text, so spacing, key order and
 * escaping are all fixed by these tests. Values that cannot be written, and a to_json that throws,
 * must come back as errors.
 */
#include "Platform/Foundation/JSONEncoder.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>

using platform::JSONEncoder;

namespace records {

struct Media {
    std::string path;
    std::optional<double> duration;
    int type = 0;
};

void to_json(nlohmann::json& json, const Media& media)
{
    json = {{"path", media.path}, {"type", media.type}};
    // An absent duration leaves the key out instead of writing a null.
    if (media.duration)
        json["duration"] = *media.duration;
}

struct Refusing {};
void to_json(nlohmann::json&, const Refusing&) { throw std::runtime_error("refused"); }

struct Plain {};

} // namespace records

static_assert(platform::Encodable<std::vector<std::map<std::string, records::Media>>>);
static_assert(!platform::Encodable<records::Plain> && !platform::Encodable<std::vector<records::Plain>>);

TEST(JSONEncoder, WritesCompactJSON)
{
    JSONEncoder encoder;
    auto one = encoder.encode(records::Media{"file:///c/A.JPG", 2.5, 0});
    ASSERT_TRUE(one) << one.error().description;
    // nlohmann keeps object keys sorted, so duration comes first although to_json adds it last.
    EXPECT_EQ(one->stringView(), R"({"duration":2.5,"path":"file:///c/A.JPG","type":0})");

    auto list = encoder.encode(std::vector<records::Media>{{"file:///a", {}, 0}, {"file:///b", {}, 1}});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->stringView(), R"([{"path":"file:///a","type":0},{"path":"file:///b","type":1}])");

    EXPECT_EQ(encoder.encode(std::vector<records::Media>{})->stringView(), "[]");
    auto keyed = encoder.encode(std::map<std::string, records::Media>{{"k", {"é\"\n", {}, 2}}});
    ASSERT_TRUE(keyed);
    // In this raw string the backslashes are part of the output: quote and newline are escaped,
    // while é stays as plain UTF-8.
    EXPECT_EQ(keyed->stringView(), R"({"k":{"path":"é\"\n","type":2}})");
}

TEST(JSONEncoder, InvalidValuesFailWithACocoaError)
{
    JSONEncoder encoder;
    // nlohmann by itself writes NaN and infinity as null, so these two need a check of their own
    // to become errors.
    const std::pair<const char*, platform::Result<platform::Data>> failures[] = {
        {"NaN", encoder.encode(records::Media{"p", std::numeric_limits<double>::quiet_NaN(), 0})},
        {"infinity in a list",
         encoder.encode(std::vector<records::Media>{{"p", {}, 0}, {"q", std::numeric_limits<double>::infinity(), 0}})},
        {"invalid UTF-8", encoder.encode(records::Media{"\xff\xfe", {}, 0})},
        {"throwing to_json", encoder.encode(records::Refusing{})},
    };
    for (const auto& [what, result] : failures) {
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(result.error().domain, platform::NSCocoaErrorDomain) << what;
        EXPECT_EQ(result.error().code, 4866) << what;
    }
}
