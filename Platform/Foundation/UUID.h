// UUID: a random (version 4) UUID and its canonical text, five groups of upper-case hex digits.
//
//   std::string name = UUID().uuidString();   // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

class UUID {
public:
    // A fresh random UUID (getrandom).
    UUID();

    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    bool operator==(const UUID&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace platform
