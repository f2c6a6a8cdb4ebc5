/*
 * Converts shared-media records to and from JSON. decodeList parses the stored bytes and hands
 * each array element to decode, which checks one field after another and stops at the first
 * problem; to_json writes the same keys back. Failures are returned as errors built by the helpers
 * here, and the wording names the key or the kind of value found.
 */
#include "VosselShareExtension/SharedMediaFile.h"

#include <fmt/core.h>

namespace VosselShareExtension {
namespace {

// Corrupt covers a value of the wrong kind or range and unparsable text; missing covers a required
// key that is absent or null.
constexpr std::int64_t kCorruptValue = 4864;
constexpr std::int64_t kMissingValue = 4865;

platform::Error decodingError(std::int64_t code, std::string description)
{
    return {std::string(platform::NSCocoaErrorDomain), code, std::move(description)};
}

// Covers signed, unsigned and floating numbers in one test. The last line takes whatever is left,
// which for parsed JSON is an object.
std::string_view kindOf(const nlohmann::json& value)
{
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "a Boolean";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "a string";
    if (value.is_array()) return "an array";
    return "an object";
}

platform::Error typeMismatch(std::string_view key, std::string_view expected, const nlohmann::json& found)
{
    return decodingError(kCorruptValue, fmt::format("Expected {} for key \"{}\" but found {} instead.", expected, key,
                                                    kindOf(found)));
}

} // namespace

platform::Result<SharedMediaFile> SharedMediaFile::decode(const nlohmann::json& object)
{
    if (!object.is_object())
        return platform::fail(decodingError(kCorruptValue,
                                            fmt::format("Expected a record object but found {} instead.", kindOf(object))));
    SharedMediaFile record;

    auto path = object.find("path");
    // Null counts as absent for a required key; an empty string is accepted.
    if (path == object.end() || path->is_null())
        return platform::fail(decodingError(kMissingValue, "No value associated with key \"path\"."));
    if (!path->is_string())
        return platform::fail(typeMismatch("path", "a string", *path));
    record.path = path->get<std::string>();

    // For the optional keys, absent and null both leave the field unset, but a value of the wrong
    // kind fails the whole record.
    if (auto thumbnail = object.find("thumbnail"); thumbnail != object.end() && !thumbnail->is_null()) {
        if (!thumbnail->is_string())
            return platform::fail(typeMismatch("thumbnail", "a string", *thumbnail));
        record.thumbnail = thumbnail->get<std::string>();
    }

    if (auto duration = object.find("duration"); duration != object.end() && !duration->is_null()) {
        // Integers pass as well: 3 is read as 3.0.
        if (!duration->is_number())
            return platform::fail(typeMismatch("duration", "a number", *duration));
        record.duration = duration->get<double>();
    }

    auto type = object.find("type");
    if (type == object.end() || type->is_null())
        return platform::fail(decodingError(kMissingValue, "No value associated with key \"type\"."));
    // A number written as 1.0 is parsed as floating point and is rejected here.
    if (!type->is_number_integer())
        return platform::fail(typeMismatch("type", "an integer", *type));
    std::optional<SharedMediaType> kind;
    // The parser stores non-negative integers as unsigned. The bound is checked before narrowing,
    // because 18446744073709551615 would otherwise turn into -1 and be misreported or mismatched.
    // So 2 goes on to the lookup, 3 gives none, and a negative value takes the signed branch.
    if (type->is_number_unsigned())
        kind = type->get<std::uint64_t>() <= 2 ? sharedMediaTypeFromRawValue(type->get<std::int64_t>()) : std::nullopt;
    else
        kind = sharedMediaTypeFromRawValue(type->get<std::int64_t>());
    if (!kind)
        return platform::fail(decodingError(
            kCorruptValue, fmt::format("Cannot initialize SharedMediaType from invalid Int value {}", type->dump())));
    record.type = *kind;
    return record;
}

platform::Result<std::vector<platform::Result<SharedMediaFile>>> SharedMediaFile::decodeList(const platform::Data& bytes)
{
    // The false argument turns off exceptions; bad input, including empty bytes, yields a
    // discarded value instead.
    auto json = nlohmann::json::parse(bytes.stringView(), nullptr, false);
    if (json.is_discarded())
        return platform::fail(decodingError(kCorruptValue, "The stored list is not valid JSON."));
    if (!json.is_array())
        return platform::fail(
            decodingError(kCorruptValue, fmt::format("Expected an array of records but found {} instead.", kindOf(json))));
    std::vector<platform::Result<SharedMediaFile>> records;
    // Each element keeps its own result, so one bad record does not cost the others: a valid
    // record followed by 5 gives a success, then an error, in that order.
    for (const auto& element : json)
        records.push_back(decode(element));
    return records;
}

void to_json(nlohmann::json& json, const SharedMediaFile& record)
{
    json = nlohmann::json::object();
    json["path"] = record.path;
    // Unset fields are left out rather than written as null; decode reads the two alike.
    if (record.thumbnail)
        json["thumbnail"] = *record.thumbnail;
    if (record.duration)
        json["duration"] = *record.duration;
    json["type"] = rawValue(record.type);
}

} // namespace VosselShareExtension
