// Data compression with the platform's algorithms and byte formats, so compressed bytes travel
// between this system and the platform's own readers and writers unchanged.
//
//   Result<Data> packed = compressedDataUsingAlgorithm(Data(text), NSDataCompressionAlgorithm::zlib);
//   Result<Data> back = decompressedDataUsingAlgorithm(*packed, NSDataCompressionAlgorithm::zlib);
//
// The formats:
// - zlib: raw DEFLATE (RFC 1951), with neither the zlib header nor a checksum.
// - lzma: an xz container (one stream, CRC64 check) holding LZMA2 data. A stream that needs more
//   than 128 MiB to decode (a dictionary larger than any xz preset uses) fails.
// - lz4: the platform's framing of LZ4 blocks. Each compressed block is "bv41", its decoded
//   size and its encoded size as 32-bit little-endian numbers, then the LZ4 block; a block that
//   would not shrink is stored as "bv4-", its size, then the bytes; "bv4$" ends the stream.
// - lzfse: no implementation is available here; both directions fail.
//
// Decompression accepts exactly one complete stream: truncated input, bytes after the end of the
// stream and corrupt data all fail. Failures are errors in NSCocoaErrorDomain with the codes
// NSCompressionFailedError and NSDecompressionFailedError.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"

#include <cstdint>

namespace platform {

// The values are the platform's, so stored or transmitted algorithm numbers keep their meaning.
enum class NSDataCompressionAlgorithm : std::int64_t {
    lzfse = 0,
    lz4 = 1,
    lzma = 2,
    zlib = 3,
};

inline constexpr std::int64_t NSCompressionFailedError = 5376;
inline constexpr std::int64_t NSDecompressionFailedError = 5377;

Result<Data> compressedDataUsingAlgorithm(const Data& data, NSDataCompressionAlgorithm algorithm);
Result<Data> decompressedDataUsingAlgorithm(const Data& data, NSDataCompressionAlgorithm algorithm);

} // namespace platform
