// SEL: a selector, the name of a message a responder may answer ("openURL:"). Selectors compare
// by name, so two registrations of one name are the same selector.
//
//   SEL openURL = NSSelectorFromString("openURL:");
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct SEL {
    std::string name;

    bool operator==(const SEL&) const = default;
    auto operator<=>(const SEL&) const = default;
};

inline SEL NSSelectorFromString(std::string_view name) { return SEL{std::string(name)}; }

} // namespace platform
