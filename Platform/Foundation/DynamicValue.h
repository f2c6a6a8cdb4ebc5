// DynamicValue: one value of a decoded payload, of a kind known only at run time: a text, a
// number, a Boolean, a null, an array of values, a text-keyed dictionary of values, or some other
// object. A stored null is a present value of the null kind; absence is spelled
// std::optional<DynamicValue> by whoever can miss.
//
//   DynamicValue payload = DynamicValue::fromJSON(nlohmann::json::parse(R"({"qx": {"n": 1}})"));
//   if (const auto* dict = payload.get<DynamicValue::Dictionary>()) ...
//   DynamicValue::Dictionary d{{"a", nullptr}, {"b", "text"}, {"c", 2.5}};
//
// Numbers keep whether they came as integers (std::int64_t) or not (double); `number()` reads
// either as a double. Another object is held by a shared pointer and compares by identity.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

namespace platform {

class DynamicValue {
public:
    struct Null {
        bool operator==(const Null&) const = default;
    };

    // Any other object, shared. It remembers its type so that its owner can get it back.
    class Object {
    public:
        template <class T>
        explicit Object(std::shared_ptr<const T> object) : pointer_(std::move(object)), type_(typeid(T))
        {
        }
        // The object when it was stored as a T, else null.
        template <class T>
        std::shared_ptr<const T> as() const
        {
            if (type_ != std::type_index(typeid(T)))
                return nullptr;
            return std::static_pointer_cast<const T>(pointer_);
        }
        std::type_index type() const { return type_; }
        bool operator==(const Object& other) const { return pointer_ == other.pointer_; }

    private:
        std::shared_ptr<const void> pointer_;
        std::type_index type_;
    };

    using Array = std::vector<DynamicValue>;
    using Dictionary = std::map<std::string, DynamicValue, std::less<>>;
    using Storage = std::variant<Null, bool, std::int64_t, double, std::string, Array, Dictionary, Object>;

    enum class Kind { null, boolean, number, text, array, dictionary, object };

    DynamicValue() = default; // null
    DynamicValue(std::nullptr_t) {}
    DynamicValue(Null) {}
    DynamicValue(bool value) : storage_(value) {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    DynamicValue(Integer value) : storage_(fromInteger(value))
    {
    }
    DynamicValue(double value) : storage_(value) {}
    DynamicValue(std::string value) : storage_(std::move(value)) {}
    DynamicValue(std::string_view value) : storage_(std::string(value)) {}
    // Without it a string literal would become a Boolean.
    DynamicValue(const char* value) : storage_(std::string(value)) {}
    DynamicValue(Array value) : storage_(std::move(value)) {}
    DynamicValue(Dictionary value) : storage_(std::move(value)) {}
    DynamicValue(Object value) : storage_(std::move(value)) {}
    template <class T>
    DynamicValue(std::shared_ptr<T> object) : storage_(Object(std::shared_ptr<const T>(std::move(object))))
    {
    }

    Kind kind() const;
    bool isNull() const { return std::holds_alternative<Null>(storage_); }

    const Storage& storage() const { return storage_; }
    // The value when it is held as exactly T (one of Storage's alternatives), else null.
    template <class T>
    const T* get() const
    {
        return std::get_if<T>(&storage_);
    }
    template <class T>
    T* get()
    {
        return std::get_if<T>(&storage_);
    }
    // Shorthands for the kinds callers test most.
    const std::string* text() const { return get<std::string>(); }
    const Dictionary* dictionary() const { return get<Dictionary>(); }
    // Either number alternative as a double; none for every other kind (a Boolean included).
    std::optional<double> number() const;

    // Exact equality: an integer 1 and a double 1.0 differ, objects compare by identity.
    bool operator==(const DynamicValue&) const = default;

    // The JSON value as a dynamic one: objects become dictionaries, unsigned integers beyond the
    // signed range become doubles, binary values become arrays of byte numbers. It recurses once
    // per level: bound the nesting of outside input when parsing it (the platform allows 512).
    static DynamicValue fromJSON(const nlohmann::json& json);
    // The JSON form; none when the value holds another object, or a non-finite double, anywhere.
    std::optional<nlohmann::json> toJSON() const;

private:
    template <class Integer>
    static Storage fromInteger(Integer value)
    {
        if constexpr (std::is_unsigned_v<Integer> && sizeof(Integer) >= sizeof(std::int64_t)) {
            if (value > static_cast<std::uint64_t>(INT64_MAX))
                return static_cast<double>(value);
        }
        return static_cast<std::int64_t>(value);
    }

    Storage storage_;
};

} // namespace platform
