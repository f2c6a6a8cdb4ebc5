/*
 * Fills sixteen bytes from the kernel's random source, stamps the version and variant bits over a
 * few of them, and prints the result as grouped hex.
 */
#include "Platform/Foundation/UUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

UUID::UUID()
{
    std::size_t filled = 0;
    while (filled < bytes_.size()) {
        // getrandom may be interrupted or return fewer bytes than asked for, so each call
        // continues at `filled`.
        ssize_t n = ::getrandom(bytes_.data() + filled, bytes_.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::abort(); // no entropy source: nothing sensible to hand out
        }
        filled += static_cast<std::size_t>(n);
    }
    // Only the high bits are replaced: 0xAB becomes 0x4B here.
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40); // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80); // RFC 4122 variant
}

std::string UUID::uuidString() const
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Hyphens before these bytes give groups of 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += hex[bytes_[i] >> 4];
        text += hex[bytes_[i] & 0xF];
    }
    return text;
}

} // namespace platform
