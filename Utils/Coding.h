// Decoding helpers around the platform's JSONDecoder.
//
//   JSONDecoder decoder;
//   Result<Point> p = decode<Point>(DynamicValue::Dictionary{{"x", 1}, {"y", 2}}, decoder);
//
//   // Read the top-level JSON value through a function instead of a decodable type:
//   Result<double> n = decode(decoder, Data(R"({"n":42})"),
//                             [](const Decoder& context) { return context.decode<double>("n"); });
//
// Failures come back unchanged from where they arose: the serialiser, the JSON parser, the
// decodable type or the caller's function. Nothing here adds an error of its own.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Decoder.h"
#include "Platform/Foundation/DynamicValue.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/JSONDecoder.h"

#include <any>
#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

namespace VelkoUtilsNotificationService {

// The receiver written as JSON (no writing options), then decoded as a T by `decoder` as the
// caller configured it. A receiver with no JSON form fails with the serialiser's error, and the
// decoder is not called.
platform::Result<platform::Data> jsonData(const platform::DynamicValue& value);

template <platform::Decodable T>
platform::Result<T> decode(const platform::DynamicValue::Dictionary& dictionary, const platform::JSONDecoder& decoder)
{
    auto data = jsonData(platform::DynamicValue(dictionary));
    if (!data)
        return platform::fail(std::move(data.error()));
    return decoder.decode<T>(*data);
}

template <platform::Decodable T>
platform::Result<T> decode(const platform::DynamicValue::Array& array, const platform::JSONDecoder& decoder)
{
    auto data = jsonData(platform::DynamicValue(array));
    if (!data)
        return platform::fail(std::move(data.error()));
    return decoder.decode<T>(*data);
}

// A caller's decoding function: reads a value from the decoding context of the top-level JSON
// value, or fails.
template <class T>
using DecodingFunction = std::function<platform::Result<T>(const platform::Decoder&)>;

// A decoded value of any type, boxed. Result<std::any> cannot be built: std::any would also take
// the Result itself, and checking that recurses. For the same reason this is no aggregate.
struct AnyValue {
    AnyValue() = default;
    explicit AnyValue(std::in_place_t, std::any held) : value(std::move(held)) {}
    std::any value;
};

using AnyDecodingFunction = DecodingFunction<AnyValue>;

// decode(data:_:) with the result type erased; `decode` below is the typed front.
platform::Result<AnyValue> decodeAny(platform::JSONDecoder& decoder, const platform::Data& data,
                                     AnyDecodingFunction function);

template <class F>
concept DecodingFunctionOf = std::copy_constructible<F> && requires(F function, const platform::Decoder& context) {
    typename std::invoke_result_t<F&, const platform::Decoder&>::value_type;
    requires std::same_as<std::invoke_result_t<F&, const platform::Decoder&>,
                          platform::Result<typename std::invoke_result_t<F&, const platform::Decoder&>::value_type>>;
};

// Parses `data` with `decoder` and calls `function` with the context of the top-level value
// (a single value, an object or an array). Bytes that are not JSON fail with the parser's error
// and `function` is not called; a failure of `function` comes back unchanged.
//
// The decoder's user-info table carries the function for the call's duration under the key
// "CustomDecoding.decode", and is as before the call when it returns, whether the call succeeded
// or failed. Until then no other call may use `decoder`.
template <DecodingFunctionOf F>
auto decode(platform::JSONDecoder& decoder, const platform::Data& data, F function)
    -> std::invoke_result_t<F&, const platform::Decoder&>
{
    using T = typename std::invoke_result_t<F&, const platform::Decoder&>::value_type;
    static_assert(std::copy_constructible<T>, "the result is carried as a std::any");
    auto result = decodeAny(decoder, data,
                            [function = std::move(function)](const platform::Decoder& context) mutable
                            -> platform::Result<AnyValue> {
                                auto value = function(context);
                                if (!value)
                                    return platform::fail(std::move(value.error()));
                                return AnyValue(std::in_place, std::any(std::move(*value)));
                            });
    if (!result)
        return platform::fail(std::move(result.error()));
    // Always a T: only the wrapper above produced it.
    return std::any_cast<T>(std::move(result->value));
}

} // namespace VelkoUtilsNotificationService
