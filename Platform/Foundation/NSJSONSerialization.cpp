/*
 * Writes a DynamicValue as JSON in two stages: tree turns it into an nlohmann::json value, and
 * dump turns that into text. Numbers and objects with no JSON form are caught in the first stage,
 * texts that are not UTF-8 only in the second. Slashes are escaped last, on the finished text.
 * isValidJSONObject goes through the same path, so its answer cannot drift from what writing does.
 */
#include "Platform/Foundation/NSJSONSerialization.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace platform {
namespace {

Error invalid(std::string_view reason)
{
    return Error{std::string(NSCocoaErrorDomain), NSPropertyListWriteInvalidError,
                 "The data couldn't be written because it isn't in the correct format. (" + std::string(reason) + ")"};
}

// Works depth first, and the first member that fails ends the whole conversion with that member's
// error.
Result<nlohmann::json> tree(const DynamicValue& value)
{
    const auto& storage = value.storage();
    // Non-finite numbers are refused before the whole-number test, because the cast to an integer
    // has no defined result for them. 2.0 becomes the integer 2, while 2.5 and 1e300 stay doubles.
    if (const auto* number = std::get_if<double>(&storage)) {
        if (std::isnan(*number))
            return fail(invalid("Invalid number value (NaN) in JSON write"));
        if (std::isinf(*number))
            return fail(invalid("Invalid number value (infinite) in JSON write"));
        // 2^53: every whole double below it is an exact integer.
        if (std::trunc(*number) == *number && std::fabs(*number) < 9007199254740992.0)
            return nlohmann::json(static_cast<std::int64_t>(*number));
        return nlohmann::json(*number);
    }
    if (const auto* array = std::get_if<DynamicValue::Array>(&storage)) {
        auto json = nlohmann::json::array();
        for (const auto& element : *array) {
            auto member = tree(element);
            if (!member)
                return member;
            json.push_back(std::move(*member));
        }
        return json;
    }
    if (const auto* dictionary = std::get_if<DynamicValue::Dictionary>(&storage)) {
        auto json = nlohmann::json::object();
        for (const auto& [key, element] : *dictionary) {
            auto member = tree(element);
            if (!member)
                return member;
            // nlohmann::json keeps object members in a std::map by default, which is where the
            // sorted key order comes from.
            json[key] = std::move(*member);
        }
        return json;
    }
    if (std::holds_alternative<DynamicValue::Object>(storage))
        return fail(invalid("Invalid type in JSON write (an object with no JSON form)"));
    if (const auto* text = std::get_if<std::string>(&storage))
        return nlohmann::json(*text);
    if (const auto* integer = std::get_if<std::int64_t>(&storage))
        return nlohmann::json(*integer);
    if (const auto* boolean = std::get_if<bool>(&storage))
        return nlohmann::json(*boolean);
    return nlohmann::json(nullptr);
}

std::string escapingSlashes(const std::string& text)
{
    // Outside texts JSON has no "/", so every one of them is inside a text.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

Result<Data> NSJSONSerialization::dataWithJSONObject(const DynamicValue& object, NSJSONWritingOptions options)
{
    auto kind = object.kind();
    if (kind != DynamicValue::Kind::array && kind != DynamicValue::Kind::dictionary &&
        !contains(options, NSJSONWritingOptions::fragmentsAllowed))
        return fail(invalid("Invalid top-level type in JSON write"));
    auto json = tree(object);
    if (!json)
        return fail(std::move(json.error()));
    std::string text;
    try {
        // An indent of -1 asks for compact output on one line. dump throws when a text is not
        // valid UTF-8, and the catch turns that into an ordinary error.
        text = json->dump(contains(options, NSJSONWritingOptions::prettyPrinted) ? 2 : -1);
    } catch (const nlohmann::json::exception&) {
        return fail(invalid("Invalid string in JSON write (not UTF-8)"));
    }
    if (!contains(options, NSJSONWritingOptions::withoutEscapingSlashes))
        text = escapingSlashes(text);
    return Data(text);
}

bool NSJSONSerialization::isValidJSONObject(const DynamicValue& object)
{
    // This does all the work of writing and then drops the bytes, so a caller about to write gains
    // nothing by asking first.
    return dataWithJSONObject(object, NSJSONWritingOptions::none).has_value();
}

} // namespace platform
