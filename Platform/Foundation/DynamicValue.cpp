/*
 * Sorts a dynamic value into its kind and converts it to and from a JSON tree. Both conversions
 * recurse through arrays and dictionaries, building a new tree from the leaves up. Reading JSON
 * gives a value for every JSON type, while writing can fail, and one failure deep inside makes the
 * whole result none.
 */
#include "Platform/Foundation/DynamicValue.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace platform {

DynamicValue::Kind DynamicValue::kind() const
{
    return std::visit(
        [](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // The comparisons are on exact types. Both number alternatives share one kind, so
            // Kind::number alone doesn't tell whether get<std::int64_t>() or get<double>() will
            // succeed.
            if constexpr (std::is_same_v<T, Null>)
                return Kind::null;
            else if constexpr (std::is_same_v<T, bool>)
                return Kind::boolean;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
                return Kind::number;
            else if constexpr (std::is_same_v<T, std::string>)
                return Kind::text;
            else if constexpr (std::is_same_v<T, Array>)
                return Kind::array;
            else if constexpr (std::is_same_v<T, Dictionary>)
                return Kind::dictionary;
            else
                return Kind::object;
        },
        storage_);
}

std::optional<double> DynamicValue::number() const
{
    // Integers beyond 2^53 in magnitude may be rounded by this conversion.
    if (const auto* integer = get<std::int64_t>())
        return static_cast<double>(*integer);
    if (const auto* real = get<double>())
        return *real;
    return std::nullopt;
}

DynamicValue DynamicValue::fromJSON(const nlohmann::json& json)
{
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
    case Type::null:
    case Type::discarded:
        return DynamicValue();
    case Type::boolean:
        return DynamicValue(json.get<bool>());
    case Type::number_integer:
        return DynamicValue(json.get<std::int64_t>());
    // The integer constructor decides the storage: 9223372036854775807 stays an integer,
    // 9223372036854775808 becomes a double.
    case Type::number_unsigned:
        return DynamicValue(json.get<std::uint64_t>());
    case Type::number_float:
        return DynamicValue(json.get<double>());
    case Type::string:
        return DynamicValue(json.get_ref<const std::string&>());
    case Type::array: {
        Array array;
        array.reserve(json.size());
        for (const auto& element : json)
            array.push_back(fromJSON(element));
        return DynamicValue(std::move(array));
    }
    case Type::object: {
        Dictionary dictionary;
        for (const auto& [key, element] : json.items())
            dictionary.emplace(key, fromJSON(element));
        return DynamicValue(std::move(dictionary));
    }
    case Type::binary: {
        Array bytes;
        // Each byte becomes an integer from 0 to 255. The result is an ordinary array, so toJSON
        // won't turn it back into a binary value.
        for (auto byte : json.get_binary())
            bytes.emplace_back(static_cast<std::int64_t>(byte));
        return DynamicValue(std::move(bytes));
    }
    }
    return DynamicValue();
}

std::optional<nlohmann::json> DynamicValue::toJSON() const
{
    return std::visit(
        [](const auto& value) -> std::optional<nlohmann::json> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Null>) {
                return nlohmann::json(nullptr);
            } else if constexpr (std::is_same_v<T, double>) {
                // The library would hold such a number and later write it as null, so it is
                // refused here.
                if (!std::isfinite(value))
                    return std::nullopt;
                return nlohmann::json(value);
            } else if constexpr (std::is_same_v<T, Array>) {
                // Starting from an explicit array makes an empty one come out as [] instead of
                // null; the dictionary branch does the same for {}.
                nlohmann::json array = nlohmann::json::array();
                for (const auto& element : value) {
                    auto json = element.toJSON();
                    // No partial result is handed back: an array of 1 and NaN gives none, not [1].
                    if (!json)
                        return std::nullopt;
                    array.push_back(std::move(*json));
                }
                return array;
            } else if constexpr (std::is_same_v<T, Dictionary>) {
                nlohmann::json object = nlohmann::json::object();
                for (const auto& [key, element] : value) {
                    auto json = element.toJSON();
                    if (!json)
                        return std::nullopt;
                    object[key] = std::move(*json);
                }
                return object;
            } else if constexpr (std::is_same_v<T, Object>) {
                return std::nullopt;
            } else {
                // Booleans, integers and texts arrive here. Texts aren't checked for valid UTF-8
                // at this point; the library does that when the tree is dumped.
                return nlohmann::json(value);
            }
        },
        storage_);
}

} // namespace platform
