// StringPath: a dotted key path given as a text, and the KeyPath concept that every key-path
// argument of this module satisfies: anything that gives its text form as a `rawValue`, either
// as a member `rawValue()` or as a free `rawValue(value)` found next to its type (how an enum
// class supplies one, e.g. Attachment::Keys).
//
//   dig(payload, StringPath("qx.att.url"));
//   StringPath("x..y").rawValue();   // "x..y": stored as given, never checked or normalised
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

namespace VelkoUtilsNotificationService {

struct StringPath {
    std::string path;

    explicit StringPath(std::string rawValue) : path(std::move(rawValue)) {}
    const std::string& rawValue() const { return path; }
};

template <class T>
concept KeyPath = requires(const T& keyPath) {
    { keyPath.rawValue() } -> std::convertible_to<std::string_view>;
} || requires(const T& keyPath) {
    { rawValue(keyPath) } -> std::convertible_to<std::string_view>;
};

// The text form of a key path. It may be a temporary: use it within the full expression.
template <KeyPath T>
decltype(auto) keyPathText(const T& keyPath)
{
    if constexpr (requires { keyPath.rawValue(); })
        return keyPath.rawValue();
    else
        return rawValue(keyPath);
}

} // namespace VelkoUtilsNotificationService
