// JSONDecoder: builds a decodable value (see Decoder.h) from JSON bytes. Its user-info table is
// handed to every value being decoded, through the decoding context.
//
//   JSONDecoder decoder;
//   decoder.userInfo()[CodingUserInfoKey("origin")] = std::string("cache");
//   Result<std::vector<Point>> points = decoder.decode<std::vector<Point>>(Data(R"([{"x":1,"y":2}])"));
//
// The bytes must be one UTF-8 JSON document (an object, an array or a single value), nested no
// deeper than `maximumDepth`; anything else fails with NSCocoaErrorDomain 4864 before any value
// is decoded. A std::exception thrown while a value decodes becomes a decoding error (4864).
//
// A decoder may be used by one call at a time; changing its user-info table while a call runs on
// another thread is a data race.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Decoder.h"
#include "Platform/Foundation/Error.h"

#include <nlohmann/json.hpp>

namespace platform {

class JSONDecoder {
public:
    using UserInfo = Decoder::UserInfo;

    // Arrays and dictionaries nested deeper than this are refused, as the platform's parser does;
    // it also keeps recursive readers of the parsed value within their stack.
    static constexpr int maximumDepth = 512;

    UserInfo& userInfo() { return userInfo_; }
    const UserInfo& userInfo() const { return userInfo_; }

    template <Decodable T>
    Result<T> decode(const Data& data) const
    {
        auto json = parse(data);
        if (!json)
            return fail(std::move(json.error()));
        return Decoder(*json, userInfo_).decode<T>();
    }

    // The parsed document, or the error decode gives for bytes that are not JSON.
    static Result<nlohmann::json> parse(const Data& data);

private:
    UserInfo userInfo_;
};

} // namespace platform
