// Error: the error value that crosses every module edge (the platform's error object), and the
// result type built on it. A failure is a value handed back, never an exception.
//
//   Result<Data> data = Data::contentsOfURL(url);
//   if (!data) fmt::print("{}\n", data.error().description);
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view NSURLErrorDomain = "NSURLErrorDomain";

struct Error {
    std::string domain;
    std::int64_t code = 0;
    // The readable text (the platform's localized description); what diagnostics print.
    std::string description;

    bool operator==(const Error&) const = default;

    // An error of the POSIX domain for `errnum`, its description "<what>: <strerror>".
    static Error posix(int errnum, std::string_view what);
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

} // namespace platform
