/*
 * Checks reading and writing nested dictionaries by dotted paths, and the bounds-checked element
 * access. A path is split at its dots, empty pieces are dropped, and each remaining piece is
 * looked up one dictionary deeper. Reading stops with none at anything that is not a dictionary,
 * while writing puts a new dictionary in its place. A path can be a StringPath or an enum with a
 * rawValue function.
 */
#include "Utils/DictionaryKeyPaths.h"
#include "Utils/Safe.h"

#include <gtest/gtest.h>

#include <array>

using namespace VelkoUtilsNotificationService;
using platform::DynamicValue;

namespace {

enum class Path { url };
std::string_view rawValue(Path) { return "qx.att.url"; }

// Holds a nested dictionary, an array, a null and a key that looks like an index, so each way a
// walk can go on or stop has an entry.
const Dictionary payload{
    {"qx", Dictionary{{"att", Dictionary{{"url", "U"}, {"type", "T"}}}}},
    {"list", DynamicValue::Array{"U", "T"}},
    {"a", nullptr},
    {"0", Dictionary{{"x", 1}}},
};

} // namespace

TEST(Dig, WalksDictionariesOnly)
{
    struct Case {
        const char* path;
        std::optional<DynamicValue> expected;
    };
    // Extra dots change nothing, and a path without any pieces gives the whole dictionary. A
    // stored null is found as a null value, which differs from none. "list.0" gives none because
    // arrays are not indexed, while "0.x" works because "0" is an ordinary key there.
    const Case cases[] = {
        {"qx.att.url", DynamicValue("U")},
        {"qx..att.url.", DynamicValue("U")},
        {".qx.att.url", DynamicValue("U")},
        {"qx.att", DynamicValue(Dictionary{{"url", "U"}, {"type", "T"}})},
        {"qx.att.url.more", std::nullopt},
        {"qx.att.size", std::nullopt},
        {"qx.missing.url", std::nullopt},
        {"list", DynamicValue(DynamicValue::Array{"U", "T"})},
        {"list.0", std::nullopt},
        {"a", DynamicValue(nullptr)},
        {"a.b", std::nullopt},
        {"0.x", DynamicValue(1)},
        {"QX.att.url", std::nullopt},
        {"", DynamicValue(payload)},
        {"...", DynamicValue(payload)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dig(payload, StringPath(c.path)), c.expected) << c.path;

    EXPECT_EQ(dig(payload, Path::url), DynamicValue("U"));
    EXPECT_EQ(dig(Dictionary{}, StringPath("a")), std::nullopt);
    // A key that itself contains dots cannot be reached, because the path is split before the
    // lookup.
    EXPECT_EQ(dig(Dictionary{{"qx.att.url", "U"}}, StringPath("qx.att.url")), std::nullopt);
}

TEST(Set, StoresReplacesAndRemoves)
{
    struct Case {
        Dictionary before;
        std::optional<DynamicValue> value;
        const char* path;
        Dictionary after;
    };
    // An intermediate value that is not a dictionary is replaced, so setting "a.b" over {"a": 5}
    // loses the 5, while sibling keys in a real dictionary stay. A null value is stored, whereas
    // none removes the last key. Even removal creates the dictionaries on the way: "a.b.c" on an
    // empty one leaves {"a": {"b": {}}}. A path with no pieces changes nothing.
    const Case cases[] = {
        {{}, "U", "a.b", {{"a", Dictionary{{"b", "U"}}}}},
        {{{"a", 5}}, "U", "a.b", {{"a", Dictionary{{"b", "U"}}}}},
        {{{"a", nullptr}}, "U", "a.b", {{"a", Dictionary{{"b", "U"}}}}},
        {{{"a", DynamicValue::Array{1}}}, "U", "a.b", {{"a", Dictionary{{"b", "U"}}}}},
        {{{"a", Dictionary{{"c", 5}}}}, "U", "a.b", {{"a", Dictionary{{"c", 5}, {"b", "U"}}}}},
        {{{"a", 5}}, nullptr, "a", {{"a", nullptr}}},
        {{}, "U", ".a.", {{"a", "U"}}},
        {{}, std::nullopt, "a.b", {{"a", Dictionary{}}}},
        {{}, std::nullopt, "a.b.c", {{"a", Dictionary{{"b", Dictionary{}}}}}},
        {{{"a", Dictionary{{"b", 1}}}}, std::nullopt, "a.b", {{"a", Dictionary{}}}},
        {{{"a", 5}, {"b", "U"}}, std::nullopt, "a", {{"b", "U"}}},
        {{{"b", "U"}}, std::nullopt, "a", {{"b", "U"}}},
        {{{"b", "U"}}, "V", "", {{"b", "U"}}},
        {{{"b", "U"}}, std::nullopt, "..", {{"b", "U"}}},
    };
    for (const auto& c : cases) {
        // set works in place, so each case changes a copy and the table stays constant.
        Dictionary dictionary = c.before;
        set(dictionary, c.value, StringPath(c.path));
        EXPECT_EQ(dictionary, c.after) << c.path;
    }
}

TEST(Set, ThenDigGivesTheValueBack)
{
    Dictionary dictionary;
    set(dictionary, "https://h/a.png", Path::url);
    EXPECT_EQ(dig(dictionary, Path::url), DynamicValue("https://h/a.png"));
}

TEST(StringPath, KeepsItsTextUnchanged)
{
    EXPECT_EQ(StringPath("x..y").rawValue(), "x..y");
    StringPath path("a");
    path.path = ".b";
    EXPECT_EQ(path.rawValue(), ".b");
}

TEST(Safe, GivesNoneOutsideTheBounds)
{
    const std::vector<int> three{10, 20, 30};
    EXPECT_EQ(safe(three, 0), 10);
    EXPECT_EQ(safe(three, 2), 30);
    EXPECT_EQ(safe(three, 3), std::nullopt);
    // A negative index must give none too, and not turn into a huge unsigned position.
    EXPECT_EQ(safe(three, -1), std::nullopt);
    EXPECT_EQ(safe(std::vector<int>{}, 0), std::nullopt);
    EXPECT_EQ(safe(std::array<int, 2>{7, 8}, 1), 8);
}
