/*
 * Hashes a text and spells the digest in lowercase hexadecimal, in one call when the length fits
 * the hash function's counter and piece by piece otherwise.
 */
#include "Utils/SHA256.h"

#include "Platform/Foundation/CC_SHA256.h"

#include <cstdint>
#include <limits>

namespace VelkoUtilsNotificationService {

std::string sha256(std::string_view text)
{
    using namespace platform;
    unsigned char digest[CC_SHA256_DIGEST_LENGTH] = {};
    constexpr std::size_t longest = std::numeric_limits<CC_LONG>::max();
    if (text.size() <= longest) {
        CC_SHA256(text.data(), static_cast<CC_LONG>(text.size()), digest);
    } else {
        // Beyond what one call can count, the same digest in pieces.
        CC_SHA256_CTX context;
        CC_SHA256_Init(&context);
        for (std::string_view rest = text; !rest.empty();) {
            // Never above the counter's maximum, so the cast below loses nothing, and never 0, so
            // the loop ends.
            std::size_t piece = std::min(rest.size(), longest);
            CC_SHA256_Update(&context, rest.data(), static_cast<CC_LONG>(piece));
            rest.remove_prefix(piece);
        }
        CC_SHA256_Final(digest, &context);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * CC_SHA256_DIGEST_LENGTH);
    for (unsigned char byte : digest) {
        // High half first, so the byte 0xBA gives "b" and then "a".
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
    return out;
}

} // namespace VelkoUtilsNotificationService
