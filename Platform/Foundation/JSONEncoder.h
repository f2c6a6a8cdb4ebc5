// JSONEncoder: turns an encodable value into compact JSON bytes, with the encoder's default
// settings: no whitespace, keys in sorted order, "/" not escaped. A type is encodable when it
// has its own `to_json(nlohmann::json&, const T&)`, found next to the type; an array
// (std::vector) or a text-keyed dictionary (std::map) of encodable values is encodable too.
//
//   struct Point { double x, y; };
//   void to_json(nlohmann::json& json, const Point& p) { json = {{"x", p.x}, {"y", p.y}}; }
//   Result<Data> bytes = JSONEncoder().encode(std::vector<Point>{{1, 2}});   // [{"x":1.0,"y":2.0}]
//
// JSON has no form for a NaN or an infinity, and its texts are UTF-8: a value holding either
// fails to encode with an error in NSCocoaErrorDomain (code 4866, an invalid value), as does a
// `to_json` that throws. No exception leaves `encode`.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {

template <class T>
struct EncodableContainer : std::false_type {};

template <class T>
concept Encodable = requires(nlohmann::json& j, const T& v) { to_json(j, v); } || EncodableContainer<T>::value;

template <class T, class Allocator>
struct EncodableContainer<std::vector<T, Allocator>> : std::bool_constant<Encodable<T>> {};

template <class T, class Compare, class Allocator>
struct EncodableContainer<std::map<std::string, T, Compare, Allocator>> : std::bool_constant<Encodable<T>> {};

class JSONEncoder {
public:
    template <Encodable T>
    Result<Data> encode(const T& value) const
    {
        try {
            return finish(tree(value));
        } catch (const std::exception& exception) {
            return fail(invalidValue(exception.what()));
        } catch (...) {
            return fail(invalidValue("the value could not be encoded"));
        }
    }

private:
    template <class T>
    static nlohmann::json tree(const T& value)
    {
        if constexpr (requires(nlohmann::json& j) { to_json(j, value); }) {
            nlohmann::json json;
            to_json(json, value);
            return json;
        } else if constexpr (requires { value.begin()->second; }) {
            auto object = nlohmann::json::object();
            for (const auto& [key, member] : value)
                object[key] = tree(member);
            return object;
        } else {
            auto array = nlohmann::json::array();
            for (const auto& member : value)
                array.push_back(tree(member));
            return array;
        }
    }

    // Refuses non-finite numbers and invalid UTF-8, then writes the compact text.
    static Result<Data> finish(const nlohmann::json& tree);
    static Error invalidValue(std::string_view reason);
};

} // namespace platform
