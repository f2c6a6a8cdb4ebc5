// NSJSONSerialization: writes a DynamicValue as JSON bytes, as the platform's serialiser does.
//
//   Result<Data> bytes = NSJSONSerialization::dataWithJSONObject(DynamicValue(dictionary), NSJSONWritingOptions::none);
//
// Without options the output is compact, "/" is written as "\/", and the top-level value must be
// an array or a dictionary. Dictionary keys come out in sorted order whatever the options (the
// platform leaves the order open). A double with no fraction that an integer holds exactly is
// written as that integer (2.0 as 2).
//
// A value with no JSON form fails with NSCocoaErrorDomain NSPropertyListWriteInvalidError, naming
// what was wrong: another object, a number that is not finite (NaN, infinity), a text that is not
// UTF-8, or a top-level value that is neither array nor dictionary without fragmentsAllowed.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/DynamicValue.h"
#include "Platform/Foundation/Error.h"

#include <cstdint>

namespace platform {

// The platform's option bits.
enum class NSJSONWritingOptions : std::uint64_t {
    none = 0,
    prettyPrinted = 1 << 0,
    sortedKeys = 1 << 1,
    fragmentsAllowed = 1 << 2,
    withoutEscapingSlashes = 1 << 3,
};

constexpr NSJSONWritingOptions operator|(NSJSONWritingOptions a, NSJSONWritingOptions b)
{
    return NSJSONWritingOptions(std::uint64_t(a) | std::uint64_t(b));
}

constexpr bool contains(NSJSONWritingOptions options, NSJSONWritingOptions option)
{
    return (std::uint64_t(options) & std::uint64_t(option)) != 0;
}

inline constexpr std::int64_t NSPropertyListWriteInvalidError = 3852;

class NSJSONSerialization {
public:
    static Result<Data> dataWithJSONObject(const DynamicValue& object, NSJSONWritingOptions options);
    // Whether dataWithJSONObject with no options would succeed.
    static bool isValidJSONObject(const DynamicValue& object);
};

} // namespace platform
