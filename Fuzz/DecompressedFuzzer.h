// The body of the decompressed(using:) fuzz targets, one per algorithm: arbitrary bytes must
// decompress or fail cleanly, and whatever decompresses must compress and decompress back to
// the same bytes.
#pragma once

#include "Utils/Compression.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

inline int fuzzDecompressed(platform::NSDataCompressionAlgorithm algorithm, const std::uint8_t* bytes, std::size_t size)
{
    using namespace VelkoUtilsNotificationService;
    auto plain = decompressed(platform::Data(std::vector<std::uint8_t>(bytes, bytes + size)), algorithm);
    if (!plain)
        return 0;
    auto packed = compressed(*plain, algorithm);
    if (!packed)
        std::abort();
    auto again = decompressed(*packed, algorithm);
    if (!again || *again != *plain)
        std::abort();
    return 0;
}
