/*
 * Checks that hashing a buffer in one call and in several updates gives the same SHA-256 digest.
 */
#include "Platform/Foundation/CC_SHA256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace platform;

TEST(CC_SHA256, PiecesGiveTheOneShotDigest)
{
    std::string text(1000, 'x');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7);
    unsigned char whole[CC_SHA256_DIGEST_LENGTH] = {};
    // The one-shot call returns the output buffer it was given.
    EXPECT_EQ(CC_SHA256(text.data(), static_cast<CC_LONG>(text.size()), whole), whole);

    CC_SHA256_CTX context;
    ASSERT_EQ(CC_SHA256_Init(&context), 1);
    // Pieces start at 0, 333, 666 and 999, the last being 1 byte. As 333 is no multiple of the
    // 64-byte block, partial blocks must carry over between updates.
    for (std::size_t at = 0; at < text.size(); at += 333)
        CC_SHA256_Update(&context, text.data() + at, static_cast<CC_LONG>(std::min<std::size_t>(333, text.size() - at)));
    unsigned char pieces[CC_SHA256_DIGEST_LENGTH] = {};
    ASSERT_EQ(CC_SHA256_Final(pieces, &context), 1);
    EXPECT_EQ(std::memcmp(whole, pieces, sizeof whole), 0);
}
