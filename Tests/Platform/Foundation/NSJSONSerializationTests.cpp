/*
 * Writes dynamic values as JSON text under different writing options and checks the exact bytes.
 * Values without a JSON form must fail with one error code, and the separate validity check must
 * agree with the writer about them. By default the top level has to be an array or a dictionary,
 * and slashes are escaped.
 */
#include "Platform/Foundation/NSJSONSerialization.h"

#include <gtest/gtest.h>

#include <limits>

using namespace platform;

TEST(NSJSONSerialization, WritesCompactJSONWithEscapedSlashes)
{
    DynamicValue::Dictionary media{
        {"url", "https://example.com/a.png"},
        {"size", 2.0},
        {"ratio", 0.5},
        {"count", std::int64_t(-3)},
        {"flags", DynamicValue::Array{true, false, nullptr}},
        {"nested", DynamicValue::Dictionary{}},
    };
    auto none = NSJSONSerialization::dataWithJSONObject(media, NSJSONWritingOptions::none);
    ASSERT_TRUE(none) << none.error().description;
    // The keys come out sorted, whatever their order above, and the real 2.0 is written as 2. The
    // backslashes before the slashes are real output, as this is a raw string.
    EXPECT_EQ(none->stringView(),
              R"({"count":-3,"flags":[true,false,null],"nested":{},"ratio":0.5,"size":2,"url":"https:\/\/example.com\/a.png"})");

    auto slashes = NSJSONSerialization::dataWithJSONObject(DynamicValue::Array{"a/b"},
                                                           NSJSONWritingOptions::withoutEscapingSlashes);
    EXPECT_EQ(slashes->stringView(), R"(["a/b"])");
    auto fragment = NSJSONSerialization::dataWithJSONObject(DynamicValue("x"), NSJSONWritingOptions::fragmentsAllowed);
    EXPECT_EQ(fragment->stringView(), R"("x")");
    EXPECT_EQ(NSJSONSerialization::dataWithJSONObject(DynamicValue::Array{}, NSJSONWritingOptions::none)->stringView(),
              "[]");
}

TEST(NSJSONSerialization, ValuesWithNoJSONFormFail)
{
    auto object = DynamicValue(std::make_shared<int>(1));
    // The infinity sits three containers deep, so the check has to descend all the way. The byte
    // \xc3 opens a two-byte UTF-8 sequence that never ends. The bare 5 is refused only because
    // fragmentsAllowed is not given.
    const std::pair<const char*, DynamicValue> cases[] = {
        {"another object", DynamicValue::Dictionary{{"o", object}}},
        {"NaN", DynamicValue::Array{std::numeric_limits<double>::quiet_NaN()}},
        {"infinity, deep", DynamicValue::Dictionary{{"a", DynamicValue::Array{DynamicValue::Dictionary{
                                                               {"b", -std::numeric_limits<double>::infinity()}}}}}},
        {"text that is not UTF-8", DynamicValue::Array{"\xc3"}},
        {"top-level fragment", DynamicValue(5)},
    };
    for (const auto& [what, value] : cases) {
        auto result = NSJSONSerialization::dataWithJSONObject(value, NSJSONWritingOptions::none);
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(result.error().domain, NSCocoaErrorDomain) << what;
        EXPECT_EQ(result.error().code, NSPropertyListWriteInvalidError) << what;
        EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(value)) << what;
    }
}
