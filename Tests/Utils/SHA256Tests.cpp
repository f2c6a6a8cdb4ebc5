#include "Utils/SHA256.h"

#include <gtest/gtest.h>

using VelkoUtilsNotificationService::sha256;

TEST(SHA256, KnownDigests)
{
    // FIPS 180-4 examples, and the digest of no bytes at all.
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Bytes after a NUL count too.
    EXPECT_NE(sha256(std::string_view("a\0b", 3)), sha256("a"));
}

TEST(SHA256, TakesTheUTF8BytesWithoutNormalising)
{
    const std::string precomposed = "caf\xc3\xa9";   // U+00E9
    const std::string decomposed = "cafe\xcc\x81";   // e + U+0301
    EXPECT_EQ(sha256(precomposed), "850f7dc43910ff890f8879c0ed26fe697c93a067ad93a7d50f466a7028a9bf4e");
    EXPECT_NE(sha256(precomposed), sha256(decomposed));
}
