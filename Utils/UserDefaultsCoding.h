// JSON-encoded values in user defaults: one data entry per key holding the encoder's bytes.
//
//   setEncodable(*defaults, records, "MediaData", JSONEncoder());
//   std::optional<std::vector<Record>> back = decodableValue<std::vector<Record>>(*defaults, "MediaData", JSONDecoder());
//
// Neither reports failure: reading gives none for a missing entry, an entry that is not data, or
// bytes that do not decode as the type; writing does nothing when the value does not encode, and
// the earlier entry stays as it was.
#pragma once

#include "Platform/Foundation/JSONDecoder.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/NSUserDefaults.h"

#include <optional>
#include <string_view>

namespace VelkoUtilsNotificationService {

template <platform::Decodable T>
std::optional<T> decodableValue(const platform::NSUserDefaults& defaults, std::string_view key,
                                const platform::JSONDecoder& decoder)
{
    auto data = defaults.dataForKey(key);
    if (!data)
        return std::nullopt;
    auto value = decoder.decode<T>(*data);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

template <platform::Encodable T>
void setEncodable(platform::NSUserDefaults& defaults, const T& value, std::string_view key,
                  const platform::JSONEncoder& encoder)
{
    auto data = encoder.encode(value);
    if (!data)
        return;
    // A failed write is dropped too: the store still holds the earlier entry, whole.
    (void)defaults.setObject(*data, key);
}

} // namespace VelkoUtilsNotificationService
