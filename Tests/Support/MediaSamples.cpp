/*
 * Builds tiny media files in memory, so that tests need no sample files beside them. Most are kept
 * as hexadecimal text and decoded on each call; the others are plain literals.
 */
#include "Tests/Support/MediaSamples.h"

namespace testing_support {
namespace {

// Each pair of digits becomes one byte, so "ffd8" gives two. An odd last digit is dropped, and a
// pair that does not begin with a hexadecimal digit makes std::stoi throw.
std::string fromHex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

} // namespace

std::string pngSample()
{
    return fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000b49444154789c63600002"
                   "00000500017a5eab3f0000000049454e44ae426082");
}

std::string gifSample() { return std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13); }

std::string jpegSample()
{
    return fromHex("ffd8ffe000104a46494600010100000100010000ffd9");
}

std::string mp4Sample()
{
    return fromHex("00000018667479706d703432000000006d70343269736f6d0000000866726565");
}

std::string wavSample()
{
    return fromHex("524946462400000057415645666d74201000000001000100401f0000401f0000010008006461746100000000");
}

std::string htmlSample() { return "<!DOCTYPE html><html><body>Not found</body></html>\n"; }

} // namespace testing_support
