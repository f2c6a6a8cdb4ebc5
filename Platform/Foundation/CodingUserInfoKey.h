// CodingUserInfoKey: the key of an entry in a coder's user-info table, through which a caller
// hands context to the values being decoded. Keys compare by their text.
//
//   CodingUserInfoKey key("com.example.origin");
//   decoder.userInfo()[key] = std::string("cache");
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class CodingUserInfoKey {
public:
    explicit CodingUserInfoKey(std::string rawValue) : rawValue_(std::move(rawValue)) {}

    const std::string& rawValue() const { return rawValue_; }

    auto operator<=>(const CodingUserInfoKey&) const = default;
    bool operator==(const CodingUserInfoKey&) const = default;

private:
    std::string rawValue_;
};

} // namespace platform
