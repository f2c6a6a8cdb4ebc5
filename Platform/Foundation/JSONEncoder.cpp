/*
 * Checks a finished JSON tree for numbers that JSON can't express, then writes it as text; either
 * step's failure comes back as error 4866.
 */
#include "Platform/Foundation/JSONEncoder.h"

#include <cmath>

namespace platform {
namespace {

// Recurses once per nesting level and stops at the first bad number. Integers, texts and empty
// containers pass.
bool allNumbersFinite(const nlohmann::json& tree)
{
    if (tree.is_number_float())
        return std::isfinite(tree.get<double>());
    if (tree.is_structured()) {
        for (const auto& member : tree)
            if (!allNumbersFinite(member))
                return false;
    }
    return true;
}

} // namespace

Result<Data> JSONEncoder::finish(const nlohmann::json& tree)
{
    // The library would quietly write null for these.
    if (!allNumbersFinite(tree))
        return fail(invalidValue("JSON has no form for a number that is not finite"));
    // With its default settings, dump throws on a text that isn't valid UTF-8.
    try {
        return Data(tree.dump());
    } catch (const nlohmann::json::exception& exception) {
        return fail(invalidValue(exception.what()));
    }
}

Error JSONEncoder::invalidValue(std::string_view reason)
{
    return Error{std::string(NSCocoaErrorDomain), 4866,
                 "The data couldn't be written because it isn't in the correct format: " + std::string(reason)};
}

} // namespace platform
