/*
 * Parses JSON bytes into a tree under a nesting limit, turning a syntax error or excess depth into
 * an error value with code 4864.
 */
#include "Platform/Foundation/JSONDecoder.h"

#include <fmt/format.h>

namespace platform {
namespace {

// Thrown from the parser callback to abandon the parse at once; its own type keeps it apart from
// the library's exceptions.
struct TooDeep {};

Error notJSON(std::string_view reason)
{
    return Error{std::string(NSCocoaErrorDomain), NSCoderReadCorruptError,
                 fmt::format("The data couldn't be read because it isn't in the correct format. (The given data "
                             "was not valid JSON: {})",
                             reason)};
}

} // namespace

Result<nlohmann::json> JSONDecoder::parse(const Data& data)
{
    auto text = data.stringView();
    auto limitDepth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        // The depth counts containers already open, so the 512th level arrives with 511 and
        // passes, and the 513th throws.
        if ((event == Event::object_start || event == Event::array_start) && depth >= maximumDepth)
            throw TooDeep{};
        // Returning false would drop the value from the tree.
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), limitDepth);
    } catch (const TooDeep&) {
        return fail(notJSON(fmt::format("arrays and dictionaries nest deeper than {}", maximumDepth)));
    } catch (const nlohmann::json::exception& exception) {
        return fail(notJSON(exception.what()));
    }
}

} // namespace platform
