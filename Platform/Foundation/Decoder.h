// Decoder: the decoding context through which a decodable value reads itself. It stands at one
// JSON value and carries the user-info table of the JSONDecoder that made it. A Decoder refers to
// both, so it is valid only during the decode call that hands it out.
//
// A type T is Decodable when it has one of these, found next to the type:
// - `static Result<T> init(const platform::Decoder&)`, which reads what it needs from the context
//   (the user-info table, entries by key, the JSON value itself) and reports failure as a value
//   (a std::exception it lets out, e.g. from nlohmann's get, becomes a decoding error too);
// - `void from_json(const nlohmann::json&, T&)` for a default-constructible T, the counterpart of
//   the `to_json` that makes a type Encodable; an exception it throws becomes a decoding error.
// Booleans, numbers, texts, nlohmann::json, and std::optional, std::vector and text-keyed std::map
// of decodable values are decodable as they are.
//
//   struct Point {
//       double x, y;
//       static Result<Point> init(const Decoder& decoder)
//       {
//           auto x = decoder.decode<double>("x");
//           auto y = decoder.decode<double>("y");
//           if (!x || !y) return fail(!x ? x.error() : y.error());
//           return Point{*x, *y};
//       }
//   };
//
// Errors are in NSCocoaErrorDomain, as the platform bridges its decoding errors: 4864 for data of
// the wrong kind or form, 4865 for a missing key or a null where a value is needed. Descriptions
// name the coding path of the value that failed.
#pragma once

#include "Platform/Foundation/CodingUserInfoKey.h"
#include "Platform/Foundation/Error.h"

#include <nlohmann/json.hpp>

#include <any>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

class Decoder;

inline constexpr std::int64_t NSCoderReadCorruptError = 4864;
inline constexpr std::int64_t NSCoderValueNotFoundError = 4865;

template <class T>
concept DecodableFromContext = requires(const Decoder& decoder) {
    { T::init(decoder) } -> std::same_as<Result<T>>;
};

template <class T>
concept DecodableFromJSON = std::default_initializable<T> && requires(const nlohmann::json& json, T& value) {
    from_json(json, value);
};

template <class T>
concept DecodableScalar = std::same_as<T, bool> || std::integral<T> || std::floating_point<T> ||
                          std::same_as<T, std::string> || std::same_as<T, nlohmann::json>;

template <class T>
struct DecodableContainer : std::false_type {};

template <class T>
concept Decodable = DecodableFromContext<T> || DecodableFromJSON<T> || DecodableScalar<T> || DecodableContainer<T>::value;

template <class T, class Allocator>
struct DecodableContainer<std::vector<T, Allocator>> : std::bool_constant<Decodable<T>> {};

template <class T, class Compare, class Allocator>
struct DecodableContainer<std::map<std::string, T, Compare, Allocator>> : std::bool_constant<Decodable<T>> {};

template <class T>
struct DecodableContainer<std::optional<T>> : std::bool_constant<Decodable<T>> {};

class Decoder {
public:
    using UserInfo = std::map<CodingUserInfoKey, std::any>;

    Decoder(const nlohmann::json& value, const UserInfo& userInfo, std::vector<std::string> codingPath = {})
        : value_(&value), userInfo_(&userInfo), codingPath_(std::move(codingPath))
    {
    }

    const UserInfo& userInfo() const { return *userInfo_; }
    // The JSON value this context stands at.
    const nlohmann::json& json() const { return *value_; }
    // The keys and array positions from the top-level value down to this one.
    const std::vector<std::string>& codingPath() const { return codingPath_; }

    // The value here, as a T.
    template <Decodable T>
    Result<T> decode() const;
    // The entry `key` of the object here, as a T. Fails when this is no object or has no such entry.
    template <Decodable T>
    Result<T> decode(std::string_view key) const;
    // Like decode(key), but none when there is no such entry or it holds null.
    template <Decodable T>
    Result<std::optional<T>> decodeIfPresent(std::string_view key) const;

    // The platform's decoding errors at this context's coding path, for types that check their
    // own data too.
    Error typeMismatch(std::string_view expected) const;
    Error valueNotFound(std::string_view expected) const;
    Error keyNotFound(std::string_view key) const;
    Error dataCorrupted(std::string_view reason) const;

private:
    template <class T>
    struct Traits;

    Decoder child(const nlohmann::json& value, std::string component) const
    {
        auto path = codingPath_;
        path.push_back(std::move(component));
        return Decoder(value, *userInfo_, std::move(path));
    }
    // Fails for a null (nothing there) or for another kind than `kind`.
    Result<void> expect(bool isKind, std::string_view kind) const;
    template <std::integral T>
    Result<T> integer() const;

    const nlohmann::json* value_;
    const UserInfo* userInfo_;
    std::vector<std::string> codingPath_;
};

template <std::integral T>
Result<T> Decoder::integer() const
{
    if (auto kind = expect(value_->is_number(), "a whole number"); !kind)
        return fail(kind.error());
    if (value_->is_number_unsigned()) {
        if (auto value = value_->get<std::uint64_t>(); std::in_range<T>(value))
            return static_cast<T>(value);
    } else if (value_->is_number_integer()) {
        if (auto value = value_->get<std::int64_t>(); std::in_range<T>(value))
            return static_cast<T>(value);
    } else {
        // A JSON number written with a fraction or exponent still counts when it is whole.
        double value = value_->get<double>();
        double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
        if (std::trunc(value) == value && value < limit && value >= (std::is_signed_v<T> ? -limit : 0.0))
            return static_cast<T>(value);
    }
    return fail(dataCorrupted("Parsed JSON number <" + value_->dump() + "> does not fit."));
}

template <Decodable T>
Result<T> Decoder::decode() const
{
    if constexpr (DecodableFromContext<T>) {
        // An init that reads json() directly may meet nlohmann's exceptions; they fail the value.
        try {
            return T::init(*this);
        } catch (const std::exception& exception) {
            return fail(dataCorrupted(exception.what()));
        }
    } else if constexpr (std::same_as<T, bool>) {
        if (auto kind = expect(value_->is_boolean(), "a Boolean"); !kind)
            return fail(kind.error());
        return value_->get<bool>();
    } else if constexpr (std::integral<T>) {
        return integer<T>();
    } else if constexpr (std::floating_point<T>) {
        if (auto kind = expect(value_->is_number(), "a number"); !kind)
            return fail(kind.error());
        return static_cast<T>(value_->get<double>());
    } else if constexpr (std::same_as<T, std::string>) {
        if (auto kind = expect(value_->is_string(), "a text"); !kind)
            return fail(kind.error());
        return value_->get<std::string>();
    } else if constexpr (std::same_as<T, nlohmann::json>) {
        return *value_;
    } else if constexpr (DecodableContainer<T>::value) {
        return Traits<T>::decode(*this);
    } else {
        try {
            T value;
            from_json(*value_, value);
            return value;
        } catch (const std::exception& exception) {
            return fail(dataCorrupted(exception.what()));
        } catch (...) {
            return fail(dataCorrupted("The value could not be decoded."));
        }
    }
}

template <Decodable T>
Result<T> Decoder::decode(std::string_view key) const
{
    if (auto kind = expect(value_->is_object(), "a dictionary"); !kind)
        return fail(kind.error());
    auto entry = value_->find(key);
    if (entry == value_->end())
        return fail(keyNotFound(key));
    return child(*entry, std::string(key)).template decode<T>();
}

template <Decodable T>
Result<std::optional<T>> Decoder::decodeIfPresent(std::string_view key) const
{
    if (auto kind = expect(value_->is_object(), "a dictionary"); !kind)
        return fail(kind.error());
    auto entry = value_->find(key);
    if (entry == value_->end() || entry->is_null())
        return std::optional<T>();
    auto value = child(*entry, std::string(key)).template decode<T>();
    if (!value)
        return fail(std::move(value.error()));
    return std::optional<T>(std::move(*value));
}

template <class T>
struct Decoder::Traits<std::optional<T>> {
    static Result<std::optional<T>> decode(const Decoder& decoder)
    {
        if (decoder.json().is_null())
            return std::optional<T>();
        auto value = decoder.template decode<T>();
        if (!value)
            return fail(std::move(value.error()));
        return std::optional<T>(std::move(*value));
    }
};

template <class T, class Allocator>
struct Decoder::Traits<std::vector<T, Allocator>> {
    static Result<std::vector<T, Allocator>> decode(const Decoder& decoder)
    {
        if (auto kind = decoder.expect(decoder.json().is_array(), "an array"); !kind)
            return fail(kind.error());
        std::vector<T, Allocator> values;
        values.reserve(decoder.json().size());
        for (std::size_t index = 0; index < decoder.json().size(); ++index) {
            auto value = decoder.child(decoder.json()[index], std::to_string(index)).template decode<T>();
            if (!value)
                return fail(std::move(value.error()));
            values.push_back(std::move(*value));
        }
        return values;
    }
};

template <class T, class Compare, class Allocator>
struct Decoder::Traits<std::map<std::string, T, Compare, Allocator>> {
    static Result<std::map<std::string, T, Compare, Allocator>> decode(const Decoder& decoder)
    {
        if (auto kind = decoder.expect(decoder.json().is_object(), "a dictionary"); !kind)
            return fail(kind.error());
        std::map<std::string, T, Compare, Allocator> values;
        for (const auto& [key, member] : decoder.json().items()) {
            auto value = decoder.child(member, key).template decode<T>();
            if (!value)
                return fail(std::move(value.error()));
            values.emplace(key, std::move(*value));
        }
        return values;
    }
};

} // namespace platform
