// SharedMediaType: the kind of a staged file, stored as its integer raw value.
#pragma once

#include <cstdint>
#include <optional>

namespace VosselShareExtension {

enum class SharedMediaType : int { image = 0, video = 1, file = 2 };

// The case for 0, 1 and 2; none for any other value.
constexpr std::optional<SharedMediaType> sharedMediaTypeFromRawValue(std::int64_t rawValue)
{
    if (rawValue < 0 || rawValue > 2)
        return std::nullopt;
    return static_cast<SharedMediaType>(rawValue);
}

constexpr int rawValue(SharedMediaType type) { return static_cast<int>(type); }

} // namespace VosselShareExtension
