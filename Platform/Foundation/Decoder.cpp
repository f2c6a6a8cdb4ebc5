/*
 * Builds the error values that decoding reports. The public builders each pick a code and a
 * reason, and coderError joins them with a summary and the coding path into one text. The header's
 * templates call expect before they read a value, so it decides whether a refusal counts as
 * missing data or as the wrong kind.
 */
#include "Platform/Foundation/Decoder.h"

#include <fmt/format.h>

namespace platform {
namespace {

// Joins keys and array positions with dots: {"points", "0", "x"} gives "points.0.x", quotes
// included. A dot inside a key isn't escaped, so the text is for reading, not for splitting again.
std::string pathText(const std::vector<std::string>& codingPath)
{
    if (codingPath.empty())
        return "the top-level value";
    return "\"" + fmt::format("{}", fmt::join(codingPath, ".")) + "\"";
}

Error coderError(std::int64_t code, std::string_view reason, const std::vector<std::string>& codingPath)
{
    // Only 4865 reads as missing; every other code gets the format summary.
    std::string_view summary = code == NSCoderValueNotFoundError
                                   ? "The data couldn't be read because it is missing."
                                   : "The data couldn't be read because it isn't in the correct format.";
    return Error{std::string(NSCocoaErrorDomain), code,
                 fmt::format("{} ({} at {})", summary, reason, pathText(codingPath))};
}

std::string_view kindName(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::object: return "a dictionary";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a text";
    case nlohmann::json::value_t::boolean: return "a Boolean";
    case nlohmann::json::value_t::null: return "null";
    default: return "a number";
    }
}

} // namespace

Error Decoder::typeMismatch(std::string_view expected) const
{
    return coderError(NSCoderReadCorruptError, fmt::format("Expected {} but found {}", expected, kindName(*value_)),
                      codingPath_);
}

Error Decoder::valueNotFound(std::string_view expected) const
{
    return coderError(NSCoderValueNotFoundError, fmt::format("Expected {} but found null", expected), codingPath_);
}

Error Decoder::keyNotFound(std::string_view key) const
{
    return coderError(NSCoderValueNotFoundError, fmt::format("No value for the key \"{}\"", key), codingPath_);
}

Error Decoder::dataCorrupted(std::string_view reason) const
{
    return coderError(NSCoderReadCorruptError, reason, codingPath_);
}

Result<void> Decoder::expect(bool isKind, std::string_view kind) const
{
    if (isKind)
        return {};
    // Null is tested after isKind. With "a text" expected, null gives 4865 and the number 3 gives
    // 4864.
    if (value_->is_null())
        return fail(valueNotFound(kind));
    return fail(typeMismatch(kind));
}

} // namespace platform
