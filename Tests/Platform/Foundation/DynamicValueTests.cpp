/*
 * Checks a value type that can hold null, text, a boolean, a number, an array, a dictionary or a
 * shared object of some other type. The tests build values from literals, ask for their kind and
 * compare them; equality depends on the kind and the stored number type as well as on the content.
 * The last test takes a parsed JSON document into the type and back out again.
 */
#include "Platform/Foundation/DynamicValue.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using platform::DynamicValue;

TEST(DynamicValue, NullIsAPresentValueOfItsOwnKind)
{
    DynamicValue::Dictionary dictionary{{"a", nullptr}};
    ASSERT_EQ(dictionary.count("a"), 1u);
    EXPECT_TRUE(dictionary.at("a").isNull());
    EXPECT_EQ(dictionary.at("a").kind(), DynamicValue::Kind::null);
    EXPECT_NE(DynamicValue(nullptr), DynamicValue(false));
    EXPECT_NE(DynamicValue(nullptr), DynamicValue(0));
    EXPECT_NE(DynamicValue(nullptr), DynamicValue(""));
}

TEST(DynamicValue, KindsOfLiterals)
{
    EXPECT_EQ(DynamicValue("text").kind(), DynamicValue::Kind::text);
    EXPECT_EQ(DynamicValue(true).kind(), DynamicValue::Kind::boolean);
    EXPECT_EQ(DynamicValue(5).kind(), DynamicValue::Kind::number);
    EXPECT_EQ(DynamicValue(5u).kind(), DynamicValue::Kind::number);
    EXPECT_EQ(DynamicValue(2.5).kind(), DynamicValue::Kind::number);
    EXPECT_EQ(DynamicValue(DynamicValue::Array{1, "x"}).kind(), DynamicValue::Kind::array);
    EXPECT_EQ(DynamicValue(DynamicValue::Dictionary{}).kind(), DynamicValue::Kind::dictionary);
    EXPECT_EQ(DynamicValue(5).number(), 5.0);
    EXPECT_FALSE(DynamicValue(true).number());
    // Both sides are of kind number, but an integer 1 and a real 1.0 stay unequal.
    EXPECT_NE(DynamicValue(1), DynamicValue(1.0));
    // UINT64_MAX is 2^64 - 1, which no double holds exactly; number() must round as the cast does,
    // to 2^64.
    EXPECT_EQ(DynamicValue(UINT64_MAX).number(), static_cast<double>(UINT64_MAX));
}

TEST(DynamicValue, OtherObjectsKeepTheirTypeAndIdentity)
{
    auto thing = std::make_shared<std::vector<int>>(std::vector<int>{1, 2});
    DynamicValue value(thing);
    EXPECT_EQ(value.kind(), DynamicValue::Kind::object);
    const auto* object = value.get<DynamicValue::Object>();
    ASSERT_TRUE(object);
    EXPECT_EQ(object->as<std::vector<int>>(), thing);
    // Asking for another type gives null, not a reinterpreted pointer.
    EXPECT_EQ(object->as<std::string>(), nullptr);
    EXPECT_EQ(value, DynamicValue(thing));
    // Equal contents in a second allocation are a different object, since equality here goes by
    // identity.
    EXPECT_NE(value, DynamicValue(std::make_shared<std::vector<int>>(std::vector<int>{1, 2})));
    // One object nested in an array is enough to make the whole conversion fail.
    EXPECT_FALSE(DynamicValue(DynamicValue::Array{value}).toJSON());
}

TEST(DynamicValue, JSONRoundTrip)
{
    auto json = nlohmann::json::parse(
        R"({"qx":{"att":{"url":"https://h/a.png","type":"png"}},"n":-3,"big":18446744073709551615,
            "f":0.5,"b":false,"z":null,"list":[1,"two",[3]]})");
    DynamicValue value = DynamicValue::fromJSON(json);
    const auto* top = value.dictionary();
    ASSERT_TRUE(top);
    EXPECT_EQ(*top->at("qx").dictionary()->at("att").dictionary()->at("type").text(), "png");
    EXPECT_EQ(top->at("n"), DynamicValue(-3));
    EXPECT_EQ(top->at("big").kind(), DynamicValue::Kind::number);
    EXPECT_TRUE(top->at("z").isNull());
    EXPECT_EQ(top->at("list"), DynamicValue(DynamicValue::Array{1, "two", DynamicValue::Array{3}}));

    auto back = value.toJSON();
    ASSERT_TRUE(back);
    // nlohmann compares an integer with a float as doubles, so this entry matches a number that
    // was rounded on its way through.
    json["big"] = 18446744073709551615.0;
    EXPECT_EQ(*back, json);
}
