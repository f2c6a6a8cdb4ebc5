// PropertyListValue: one value of the kinds a property list holds, as user defaults store them:
// bytes, text, an integer, a double, a Boolean, or an array or text-keyed dictionary of these.
//
//   PropertyListValue value = Data("{}");
//   if (const Data* bytes = value.get<Data>()) ...
//   PropertyListValue list = PropertyListValue::Array{1, "two", 3.0, true};
#pragma once

#include "Platform/Foundation/Data.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class PropertyListValue {
public:
    using Array = std::vector<PropertyListValue>;
    using Dictionary = std::map<std::string, PropertyListValue, std::less<>>;
    using Storage = std::variant<Data, std::string, std::int64_t, double, bool, Array, Dictionary>;

    PropertyListValue(Data value) : storage_(std::move(value)) {}
    PropertyListValue(std::string value) : storage_(std::move(value)) {}
    PropertyListValue(std::string_view value) : storage_(std::string(value)) {}
    // Without it a string literal would become a Boolean.
    PropertyListValue(const char* value) : storage_(std::string(value)) {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    PropertyListValue(Integer value) : storage_(static_cast<std::int64_t>(value))
    {
    }
    PropertyListValue(double value) : storage_(value) {}
    PropertyListValue(bool value) : storage_(value) {}
    PropertyListValue(Array value) : storage_(std::move(value)) {}
    PropertyListValue(Dictionary value) : storage_(std::move(value)) {}

    const Storage& storage() const { return storage_; }
    // The value when it is of kind T, else null.
    template <class T>
    const T* get() const
    {
        return std::get_if<T>(&storage_);
    }

    bool operator==(const PropertyListValue&) const = default;

private:
    Storage storage_;
};

} // namespace platform
