// CC_SHA256: the platform's SHA-256 digest functions (FIPS 180-4), one-shot and incremental.
//
//   unsigned char digest[CC_SHA256_DIGEST_LENGTH] = {};
//   CC_SHA256(text.data(), static_cast<CC_LONG>(text.size()), digest);
//
// The one-shot form takes at most 4,294,967,295 bytes, its count being a CC_LONG; longer inputs
// go through Init/Update/Final in pieces. Any thread may call these; they keep no shared state.
#pragma once

#include <cstdint>

namespace platform {

using CC_LONG = std::uint32_t;
inline constexpr unsigned CC_SHA256_DIGEST_LENGTH = 32;

// Writes the 32-byte digest of `len` bytes at `data` to `md` and returns `md`.
unsigned char* CC_SHA256(const void* data, CC_LONG len, unsigned char* md);

// Running state of an incremental digest; opaque, plain storage, needs no clean-up.
struct CC_SHA256_CTX {
    alignas(8) unsigned char opaque[128];
};
int CC_SHA256_Init(CC_SHA256_CTX* context);
int CC_SHA256_Update(CC_SHA256_CTX* context, const void* data, CC_LONG len);
// Writes the digest to `md` and returns 1.
int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* context);

} // namespace platform
