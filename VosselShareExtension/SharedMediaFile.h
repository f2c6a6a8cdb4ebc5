// SharedMediaFile: the record of one staged copy, as the host app reads it from the hand-off
// store. The store holds a JSON array of these objects:
//   {"path": "file:///.../E621E1F8-C36C-495A-93FC-0C247A3E6E5F.JPG", "type": 0}
// "thumbnail" (text) and "duration" (number) appear only when present; the extension never sets
// them. Readers must not depend on key order.
#pragma once

#include "VosselShareExtension/SharedMediaType.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace VosselShareExtension {

struct SharedMediaFile {
    // The copy's file URL text (absoluteString).
    std::string path;
    std::optional<std::string> thumbnail;
    std::optional<double> duration;
    SharedMediaType type = SharedMediaType::image;

    bool operator==(const SharedMediaFile&) const = default;

    // Reads one record by the store's rules: "path" a string and "type" an integer 0, 1 or 2,
    // both required; "thumbnail" a string and "duration" a number, each optional, null counting
    // as absent; other keys ignored. Anything else is a decoding error (NSCocoaErrorDomain 4864
    // for a wrong value, 4865 for a missing one) and no record.
    static platform::Result<SharedMediaFile> decode(const nlohmann::json& object);

    // Reads a stored list: fails when the bytes are not a JSON array; each element is decoded
    // on its own, so one bad record does not hide the others.
    static platform::Result<std::vector<platform::Result<SharedMediaFile>>> decodeList(const platform::Data& bytes);
};

// The writing form: absent fields leave their key out.
void to_json(nlohmann::json& json, const SharedMediaFile& record);

} // namespace VosselShareExtension
