/*
 * Runs the shared decompress, compress and decompress check on the fuzzer's bytes with zlib.
 */
#include "Fuzz/DecompressedFuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    return fuzzDecompressed(platform::NSDataCompressionAlgorithm::zlib, bytes, size);
}
