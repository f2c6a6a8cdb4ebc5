/*
 * Turns a media time into a dictionary of four integers and back. Reading is all or nothing: one
 * missing, mistyped or out-of-range entry gives kCMTimeInvalid, not a partly filled time.
 */
#include "Platform/UserNotifications/CMTime.h"

#include <limits>

namespace platform {

DynamicValue::Dictionary CMTimeCopyAsDictionary(CMTime time, CFAllocatorRef)
{
    return {
        {std::string(kCMTimeValueKey), time.value},
        {std::string(kCMTimeScaleKey), time.timescale},
        {std::string(kCMTimeFlagsKey), time.flags},
        {std::string(kCMTimeEpochKey), time.epoch},
    };
}

CMTime CMTimeMakeFromDictionary(const DynamicValue::Dictionary* dictionary)
{
    if (dictionary == nullptr)
        return kCMTimeInvalid;
    // Gives nothing both for an absent key and for a value not held as a 64-bit integer; no
    // conversion is tried.
    auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
        auto entry = dictionary->find(key);
        if (entry == dictionary->end())
            return std::nullopt;
        if (const auto* value = entry->second.get<std::int64_t>())
            return *value;
        return std::nullopt;
    };
    auto value = integer(kCMTimeValueKey);
    auto timescale = integer(kCMTimeScaleKey);
    auto flags = integer(kCMTimeFlagsKey);
    auto epoch = integer(kCMTimeEpochKey);
    if (!value || !timescale || !flags || !epoch)
        return kCMTimeInvalid;
    // Checked before the narrowing casts: a timescale of 2147483648 would not fit in 32 bits. Zero
    // passes, so the fields of kCMTimeInvalid survive a round trip.
    if (*timescale < 0 || *timescale > std::numeric_limits<CMTimeScale>::max() || *flags < 0 ||
        *flags > std::numeric_limits<std::uint32_t>::max())
        return kCMTimeInvalid;
    return CMTime{*value, static_cast<CMTimeScale>(*timescale), static_cast<std::uint32_t>(*flags), *epoch};
}

} // namespace platform
