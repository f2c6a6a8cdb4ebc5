#include "Utils/Coding.h"

#include "Platform/Foundation/CodingUserInfoKey.h"
#include "Platform/Foundation/NSJSONSerialization.h"

#include <optional>

namespace VelkoUtilsNotificationService {
namespace {

// Made on first use and shared by every call; a function-local static is initialised once,
// safely against concurrent first use.
const platform::CodingUserInfoKey& customDecodingKey()
{
    static const platform::CodingUserInfoKey key("CustomDecoding.decode");
    return key;
}

// Decoded at the top level in place of the caller's type: it runs the function that
// decodeAny left in the user-info table and keeps what it made.
struct CustomDecoding {
    AnyValue value;

    static platform::Result<CustomDecoding> init(const platform::Decoder& decoder)
    {
        auto entry = decoder.userInfo().find(customDecodingKey());
        const auto* function = entry == decoder.userInfo().end() ? nullptr
                                                                 : std::any_cast<AnyDecodingFunction>(&entry->second);
        if (!function || !*function)
            return platform::fail(decoder.dataCorrupted("No decoding function in the user info"));
        auto value = (*function)(decoder);
        if (!value)
            return platform::fail(std::move(value.error()));
        return CustomDecoding{std::move(*value)};
    }
};

// Puts back what the table held under the key, on every way out of decodeAny.
class UserInfoRestorer {
public:
    UserInfoRestorer(platform::JSONDecoder::UserInfo& userInfo, const platform::CodingUserInfoKey& key)
        : userInfo_(userInfo), key_(key)
    {
        if (auto entry = userInfo_.find(key_); entry != userInfo_.end())
            earlier_ = std::move(entry->second);
    }
    ~UserInfoRestorer()
    {
        if (earlier_)
            userInfo_.insert_or_assign(key_, std::move(*earlier_));
        else
            userInfo_.erase(key_);
    }
    UserInfoRestorer(const UserInfoRestorer&) = delete;
    UserInfoRestorer& operator=(const UserInfoRestorer&) = delete;

private:
    platform::JSONDecoder::UserInfo& userInfo_;
    const platform::CodingUserInfoKey& key_;
    std::optional<std::any> earlier_;
};

} // namespace

platform::Result<platform::Data> jsonData(const platform::DynamicValue& value)
{
    return platform::NSJSONSerialization::dataWithJSONObject(value, platform::NSJSONWritingOptions::none);
}

platform::Result<AnyValue> decodeAny(platform::JSONDecoder& decoder, const platform::Data& data,
                                     AnyDecodingFunction function)
{
    const auto& key = customDecodingKey();
    UserInfoRestorer restorer(decoder.userInfo(), key);
    decoder.userInfo().insert_or_assign(key, std::any(std::move(function)));
    auto wrapper = decoder.decode<CustomDecoding>(data);
    if (!wrapper)
        return platform::fail(std::move(wrapper.error()));
    return std::move(wrapper->value);
}

} // namespace VelkoUtilsNotificationService
