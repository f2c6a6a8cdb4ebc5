// decode(data:_:) on arbitrary bytes, with a function that reads the top-level value in several
// typed ways. Checked on every input: the decoder's user-info table is as before the call, and a
// container that decoded serialises again to the same JSON.
#include "Utils/Coding.h"

#include "Platform/Foundation/NSJSONSerialization.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static const CodingUserInfoKey key("CustomDecoding.decode");
    JSONDecoder decoder;
    decoder.userInfo()[key] = std::string("earlier");

    Data data(std::vector<std::uint8_t>(bytes, bytes + size));
    auto value = VelkoUtilsNotificationService::decode(decoder, data, [](const Decoder& context) -> Result<DynamicValue> {
        (void)context.decode<std::vector<std::optional<double>>>();
        (void)context.decode<std::map<std::string, std::vector<std::int32_t>>>();
        (void)context.decodeIfPresent<std::string>("n");
        (void)context.decode<std::uint8_t>();
        return DynamicValue::fromJSON(context.json());
    });

    if (decoder.userInfo().size() != 1 || std::any_cast<std::string>(decoder.userInfo().at(key)) != "earlier")
        std::abort();
    if (value && (value->kind() == DynamicValue::Kind::array || value->kind() == DynamicValue::Kind::dictionary)) {
        auto written = NSJSONSerialization::dataWithJSONObject(*value, NSJSONWritingOptions::none);
        if (!written)
            std::abort();
        auto reread = JSONDecoder::parse(*written);
        if (!reread || *reread != JSONDecoder::parse(data).value())
            std::abort();
    }
    return 0;
}
