// Priority: how urgent one asset request is. Its raw value is the task priority handed to the URL
// session, on the session's scale of 0.0 to 1.0.
//
//   float value = rawValue(Priority::background);          // 0.5f
//   std::optional<Priority> p = priorityWithRawValue(1.0f); // Priority::userInitiated
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>

namespace VelkoAssetsClientNotificationService {

enum class Priority : std::uint8_t {
    // The middle of the session's scale, so a background fetch is not starved behind others.
    background = 0,
    userInitiated = 1,
};

constexpr float rawValue(Priority priority)
{
    return priority == Priority::userInitiated ? 1.0f : 0.5f;
}

// Exactly 0.5 or exactly 1.0; none for any other value.
constexpr std::optional<Priority> priorityWithRawValue(float value)
{
    if (value == 0.5f)
        return Priority::background;
    if (value == 1.0f)
        return Priority::userInitiated;
    return std::nullopt;
}

} // namespace VelkoAssetsClientNotificationService

// Priorities hash by the bit pattern of their raw value.
template <>
struct std::hash<VelkoAssetsClientNotificationService::Priority> {
    std::size_t operator()(VelkoAssetsClientNotificationService::Priority priority) const noexcept
    {
        return std::hash<std::uint32_t>{}(std::bit_cast<std::uint32_t>(rawValue(priority)));
    }
};
