#include "Platform/Foundation/CC_SHA256.h"

// The low-level SHA-256 calls keep the state in plain storage, as the platform's context is;
// OpenSSL 3 marks them deprecated but keeps them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>

namespace platform {

static_assert(sizeof(SHA256_CTX) <= sizeof(CC_SHA256_CTX::opaque));
static_assert(SHA256_DIGEST_LENGTH == CC_SHA256_DIGEST_LENGTH);

namespace {
SHA256_CTX* state(CC_SHA256_CTX* context) { return reinterpret_cast<SHA256_CTX*>(context->opaque); }
} // namespace

unsigned char* CC_SHA256(const void* data, CC_LONG len, unsigned char* md)
{
    // EVP_Digest would allocate a context per call; the low-level one-shot does not.
    ::SHA256(static_cast<const unsigned char*>(data), len, md);
    return md;
}

int CC_SHA256_Init(CC_SHA256_CTX* context)
{
    std::memset(context->opaque, 0, sizeof(context->opaque));
    return ::SHA256_Init(state(context));
}

int CC_SHA256_Update(CC_SHA256_CTX* context, const void* data, CC_LONG len)
{
    return ::SHA256_Update(state(context), data, len);
}

int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* context) { return ::SHA256_Final(md, state(context)); }

} // namespace platform
