// CMTime: a media time as a rational number of seconds (value / timescale), and its dictionary
// form, the shape in which media times travel through option dictionaries.
//
//   DynamicValue::Dictionary zero = CMTimeCopyAsDictionary(kCMTimeZero, kCFAllocatorDefault);
//   CMTime back = CMTimeMakeFromDictionary(&zero);   // == kCMTimeZero
//
// The dictionary holds the entries kCMTimeValueKey, kCMTimeScaleKey, kCMTimeEpochKey (integers)
// and kCMTimeFlagsKey (an integer of CMTimeFlags bits).
#pragma once

#include "Platform/Foundation/CFAllocator.h"
#include "Platform/Foundation/DynamicValue.h"

#include <cstdint>
#include <string_view>

namespace platform {

using CMTimeValue = std::int64_t;
using CMTimeScale = std::int32_t;
using CMTimeEpoch = std::int64_t;

enum CMTimeFlags : std::uint32_t {
    kCMTimeFlags_Valid = 1u << 0,
    kCMTimeFlags_HasBeenRounded = 1u << 1,
    kCMTimeFlags_PositiveInfinity = 1u << 2,
    kCMTimeFlags_NegativeInfinity = 1u << 3,
    kCMTimeFlags_Indefinite = 1u << 4,
};

struct CMTime {
    CMTimeValue value = 0;
    CMTimeScale timescale = 0;
    std::uint32_t flags = 0;
    CMTimeEpoch epoch = 0;

    bool operator==(const CMTime&) const = default;
};

inline constexpr CMTime kCMTimeZero{0, 1, kCMTimeFlags_Valid, 0};
inline constexpr CMTime kCMTimeInvalid{0, 0, 0, 0};

inline constexpr std::string_view kCMTimeValueKey = "value";
inline constexpr std::string_view kCMTimeScaleKey = "timescale";
inline constexpr std::string_view kCMTimeEpochKey = "epoch";
inline constexpr std::string_view kCMTimeFlagsKey = "flags";

constexpr CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale)
{
    return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}

// The dictionary form of `time`. `allocator` must be kCFAllocatorDefault.
DynamicValue::Dictionary CMTimeCopyAsDictionary(CMTime time, CFAllocatorRef allocator);
// The time a dictionary form describes; kCMTimeInvalid when `dictionary` is null or lacks an
// entry of the right kind.
CMTime CMTimeMakeFromDictionary(const DynamicValue::Dictionary* dictionary);

} // namespace platform
