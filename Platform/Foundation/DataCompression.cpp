/*
 * Compresses and decompresses whole buffers as raw DEFLATE, xz or framed LZ4, with the caller
 * naming the algorithm. The two public functions only dispatch on it; each codec takes the input
 * as one span and returns a new Data or an error that carries a reason. DEFLATE in both directions
 * and xz decoding don't know their output size beforehand, so they loop over a GrowingBuffer,
 * adding what each library call produced to `used`. The LZ4 code writes and parses its block
 * headers itself and leaves only the block contents to liblz4. Each decoder checks for leftover
 * input after the end of its stream before it returns data.
 */
#include "Platform/Foundation/DataCompression.h"

#include <lz4.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::span<const std::uint8_t>;

Error compressionFailed(std::string_view reason)
{
    return Error{std::string(NSCocoaErrorDomain), NSCompressionFailedError,
                 "The operation couldn't be completed. (compression failed: " + std::string(reason) + ")"};
}

Error decompressionFailed(std::string_view reason)
{
    return Error{std::string(NSCocoaErrorDomain), NSDecompressionFailedError,
                 "The operation couldn't be completed. (decompression failed: " + std::string(reason) + ")"};
}

// Output grows by doubling; the bytes past `used` are scratch space for the next call.
struct GrowingBuffer {
    // The vector's size is the space available, not the output length; `used` never exceeds it.
    std::vector<std::uint8_t> bytes;
    std::size_t used = 0;

    // Returns all the free space, at least `atLeast` bytes. With 60,000 of 65,536 bytes used only
    // 5,536 are free, so the vector grows to max(125,536, 131,072) = 131,072. Growing may move the
    // bytes, so a span from an earlier call must not be used again.
    std::span<std::uint8_t> spare(std::size_t atLeast = 64 * 1024)
    {
        if (bytes.size() - used < atLeast)
            bytes.resize(std::max(used + atLeast, bytes.size() * 2));
        return std::span(bytes).subspan(used);
    }
    Data finish()
    {
        // Cuts off the scratch space, which would otherwise count as output.
        bytes.resize(used);
        return Data(std::move(bytes));
    }
};

// The minus sign selects raw DEFLATE, without header or checksum, and 15 stands for a 32 KB
// window. Both directions must use it.
constexpr int kRawDeflateWindowBits = -15;

// zlib counts in 32 bits: hands it the next piece of input once it has used the last one, and
// fresh output space, each at most UINT_MAX bytes.
void feedZlib(z_stream& stream, Bytes input, std::size_t& consumed, GrowingBuffer& output)
{
    // Refilling only at zero keeps zlib from losing input it hasn't read yet. `consumed` counts
    // bytes handed over, not bytes used. An input of 5 GiB goes in as 4,294,967,295 bytes and then
    // 1,073,741,825.
    if (stream.avail_in == 0 && consumed < input.size()) {
        auto chunk = std::min<std::size_t>(input.size() - consumed, UINT_MAX);
        // zlib's field isn't const here, but zlib only reads through it.
        stream.next_in = const_cast<Bytef*>(input.data() + consumed);
        stream.avail_in = static_cast<uInt>(chunk);
        consumed += chunk;
    }
    auto spare = output.spare();
    // Set again before each call, because spare() may have moved the buffer.
    stream.next_out = spare.data();
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(spare.size(), UINT_MAX));
}

Result<Data> deflateRaw(Bytes input)
{
    z_stream stream{};
    // Level 5 trades a little size for speed, as the platform's own zlib encoder does.
    if (deflateInit2(&stream, 5, Z_DEFLATED, kRawDeflateWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(compressionFailed("zlib could not start"));
    GrowingBuffer output;
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        feedZlib(stream, input, consumed, output);
        auto before = stream.avail_out;
        // `consumed` already includes the piece just handed over, so a small or empty input gets
        // Z_FINISH on the first call. Later calls keep passing it, as zlib requires, until the
        // stream ends.
        status = deflate(&stream, consumed == input.size() ? Z_FINISH : Z_NO_FLUSH);
        output.used += before - stream.avail_out;
        // Z_BUF_ERROR only says that no progress was possible this time; the next turn brings
        // fresh output space.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            deflateEnd(&stream);
            return fail(compressionFailed("zlib reported an error"));
        }
    }
    deflateEnd(&stream);
    return output.finish();
}

Result<Data> inflateRaw(Bytes input)
{
    z_stream stream{};
    if (inflateInit2(&stream, kRawDeflateWindowBits) != Z_OK)
        return fail(decompressionFailed("zlib could not start"));
    GrowingBuffer output;
    std::size_t consumed = 0;
    for (;;) {
        feedZlib(stream, input, consumed, output);
        auto before = stream.avail_out;
        int status = inflate(&stream, Z_NO_FLUSH);
        output.used += before - stream.avail_out;
        if (status == Z_STREAM_END)
            break;
        std::string reason;
        // Output space is on offer at each call, so no progress with all input handed over and
        // used means the end of the stream is missing. In other cases Z_BUF_ERROR just leads to
        // another turn.
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && consumed == input.size())
            reason = "the DEFLATE stream is truncated";
        else if (status != Z_OK && status != Z_BUF_ERROR)
            reason = stream.msg ? stream.msg : "the input is not a DEFLATE stream";
        if (!reason.empty()) {
            inflateEnd(&stream);
            return fail(decompressionFailed(reason));
        }
    }
    // Both parts are needed: bytes may be left in the piece zlib holds, or in input it was never
    // handed. It is read before inflateEnd, while the stream is still in use.
    bool trailing = stream.avail_in != 0 || consumed != input.size();
    inflateEnd(&stream);
    if (trailing)
        return fail(decompressionFailed("bytes follow the end of the DEFLATE stream"));
    return output.finish();
}

Result<Data> compressXZ(Bytes input)
{
    // Sized for the worst case, so a single call is enough; the vector is cut to the real length
    // afterwards.
    std::vector<std::uint8_t> output(lzma_stream_buffer_bound(input.size()));
    std::size_t written = 0;
    auto status = lzma_easy_buffer_encode(LZMA_PRESET_DEFAULT, LZMA_CHECK_CRC64, nullptr, input.data(), input.size(),
                                          output.data(), &written, output.size());
    if (status != LZMA_OK)
        return fail(compressionFailed("liblzma reported error " + std::to_string(status)));
    output.resize(written);
    return Data(std::move(output));
}

std::string_view lzmaReason(lzma_ret status)
{
    switch (status) {
    case LZMA_FORMAT_ERROR: return "the input is not an xz stream";
    case LZMA_OPTIONS_ERROR: return "the xz stream uses unsupported options";
    case LZMA_DATA_ERROR: return "the xz stream is corrupt";
    // decompressXZ offers all the input and fresh output space on each call, so a lack of progress
    // can only come from input that ends too soon.
    case LZMA_BUF_ERROR: return "the xz stream is truncated";
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_MEMLIMIT_ERROR: return "the xz stream needs too much memory";
    default: return "liblzma reported an error";
    }
}

// The decoder allocates the dictionary a stream's header asks for, up to 4 GiB, before reading
// any data; every xz preset needs less than 128 MiB.
constexpr std::uint64_t kXZMemoryLimit = 128 * 1024 * 1024;

Result<Data> decompressXZ(Bytes input)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    // One stream only: no LZMA_CONCATENATED, so whatever follows the stream is left unread.
    if (lzma_stream_decoder(&stream, kXZMemoryLimit, 0) != LZMA_OK)
        return fail(decompressionFailed("liblzma could not start"));
    stream.next_in = input.data();
    stream.avail_in = input.size();
    GrowingBuffer output;
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK) {
        auto spare = output.spare();
        stream.next_out = spare.data();
        stream.avail_out = spare.size();
        // LZMA_FINISH is right from the first call because the whole input was set above. LZMA_OK
        // means more output is to come; any other status ends the loop.
        status = lzma_code(&stream, LZMA_FINISH);
        output.used += spare.size() - stream.avail_out;
    }
    // Taken before lzma_end, which comes ahead of both checks so that the decoder's memory is
    // released on failure too.
    bool trailing = stream.avail_in != 0;
    lzma_end(&stream);
    // Checked before `trailing`, since a decoder that stops on corrupt data usually leaves input
    // behind and should report its own reason.
    if (status != LZMA_STREAM_END)
        return fail(decompressionFailed(lzmaReason(status)));
    if (trailing)
        return fail(decompressionFailed("bytes follow the end of the xz stream"));
    return output.finish();
}

constexpr char kLZ4CompressedBlock[4] = {'b', 'v', '4', '1'};
constexpr char kLZ4StoredBlock[4] = {'b', 'v', '4', '-'};
constexpr char kLZ4End[4] = {'b', 'v', '4', '$'};
// Applies to compression only; the decoder goes by the sizes in the block headers.
constexpr std::size_t kLZ4BlockSize = 64 * 1024;
// LZ4 cannot expand a byte of input beyond 255 bytes of output; a header claiming more is
// corrupt, and trusting it would let a few bytes of input allocate gigabytes.
constexpr std::uint64_t kLZ4MaxExpansion = 255;

void appendMagic(std::vector<std::uint8_t>& out, const char (&magic)[4]) { out.insert(out.end(), magic, magic + 4); }

void appendUInt32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // Low byte first, whatever the machine's own order: 65,536 becomes 0, 0, 1, 0.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The caller must have checked that four bytes are there. Each byte is widened before its shift,
// so a high last byte can't overflow a signed int.
std::uint32_t readUInt32(Bytes bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

Result<Data> compressLZ4(Bytes input)
{
    std::vector<std::uint8_t> out;
    // Holds the worst case for a full block, so data that doesn't shrink still encodes and the
    // size comparison below can decide what to store.
    std::vector<char> scratch(LZ4_compressBound(static_cast<int>(kLZ4BlockSize)));
    // Each block is compressed on its own. 150,000 bytes make blocks of 65,536, 65,536 and 18,928;
    // an empty input makes none and gives just the four-byte end marker.
    for (std::size_t offset = 0; offset < input.size(); offset += kLZ4BlockSize) {
        auto block = input.subspan(offset, std::min(kLZ4BlockSize, input.size() - offset));
        int encoded = LZ4_compress_default(reinterpret_cast<const char*>(block.data()), scratch.data(),
                                           static_cast<int>(block.size()), static_cast<int>(scratch.size()));
        if (encoded <= 0)
            return fail(compressionFailed("liblz4 could not compress a block"));
        // A tie is stored: a 100-byte block that encodes to 100 bytes gains nothing, and a stored
        // block's header is 8 bytes rather than 12.
        if (static_cast<std::size_t>(encoded) < block.size()) {
            appendMagic(out, kLZ4CompressedBlock);
            appendUInt32(out, static_cast<std::uint32_t>(block.size()));
            appendUInt32(out, static_cast<std::uint32_t>(encoded));
            out.insert(out.end(), scratch.begin(), scratch.begin() + encoded);
        } else {
            appendMagic(out, kLZ4StoredBlock);
            appendUInt32(out, static_cast<std::uint32_t>(block.size()));
            out.insert(out.end(), block.begin(), block.end());
        }
    }
    appendMagic(out, kLZ4End);
    return Data(std::move(out));
}

Result<Data> decompressLZ4(Bytes input)
{
    std::vector<std::uint8_t> out;
    // Never passes input.size(), because each advance is checked first. That keeps the
    // subtractions `input.size() - at` from wrapping around.
    std::size_t at = 0;
    // Reads four bytes without a check of its own, so the length test at the top of the loop must
    // come first.
    auto magicIs = [&](const char (&magic)[4]) { return std::memcmp(input.data() + at, magic, 4) == 0; };
    for (;;) {
        if (input.size() - at < 4)
            return fail(decompressionFailed("the LZ4 stream is truncated"));
        if (magicIs(kLZ4End)) {
            at += 4;
            break;
        }
        if (magicIs(kLZ4StoredBlock)) {
            if (input.size() - at < 8)
                return fail(decompressionFailed("the LZ4 stream is truncated"));
            std::size_t size = readUInt32(input.subspan(at + 4));
            at += 8;
            // Compares with what is left instead of adding `size` to `at`, so a huge size in the
            // header can't overflow the sum.
            if (input.size() - at < size)
                return fail(decompressionFailed("the LZ4 stream is truncated"));
            out.insert(out.end(), input.begin() + at, input.begin() + at + size);
            at += size;
        } else if (magicIs(kLZ4CompressedBlock)) {
            if (input.size() - at < 12)
                return fail(decompressionFailed("the LZ4 stream is truncated"));
            std::uint32_t decoded = readUInt32(input.subspan(at + 4));
            std::uint32_t encoded = readUInt32(input.subspan(at + 8));
            at += 12;
            if (input.size() - at < encoded)
                return fail(decompressionFailed("the LZ4 stream is truncated"));
            // Tested before anything is allocated, in 64-bit arithmetic. Ten encoded bytes may
            // claim at most 255 * 10 + 64 = 2,614 decoded ones. The INT_MAX limits are there
            // because liblz4 takes its sizes as int.
            if (decoded > kLZ4MaxExpansion * encoded + 64 || decoded > INT_MAX || encoded > INT_MAX)
                return fail(decompressionFailed("an LZ4 block header is corrupt"));
            std::size_t start = out.size();
            // Must come before the pointers below are taken, as growing may move `out`.
            out.resize(start + decoded);
            // A block may refer back into the bytes decoded before it, up to LZ4's 64 KB window.
            std::size_t window = std::min<std::size_t>(start, 64 * 1024);
            // The dictionary is the output that lies directly before this block. With 100,000
            // bytes decoded so far the window is 65,536 and starts at 34,464; for the first block
            // it is empty.
            int written = LZ4_decompress_safe_usingDict(
                reinterpret_cast<const char*>(input.data() + at), reinterpret_cast<char*>(out.data() + start),
                static_cast<int>(encoded), static_cast<int>(decoded),
                reinterpret_cast<const char*>(out.data() + start - window), static_cast<int>(window));
            // A block that decodes to fewer bytes than its header says would leave zeros from the
            // resize at its end, so the lengths must match exactly.
            if (written < 0 || static_cast<std::uint32_t>(written) != decoded)
                return fail(decompressionFailed("an LZ4 block is corrupt"));
            at += encoded;
        } else {
            return fail(decompressionFailed("the input is not an LZ4 stream"));
        }
    }
    // Reached only through the end marker, so anything left over lies behind a complete stream.
    if (at != input.size())
        return fail(decompressionFailed("bytes follow the end of the LZ4 stream"));
    return Data(std::move(out));
}

constexpr std::string_view kNoLZFSE = "LZFSE is not available on this system";

} // namespace

Result<Data> compressedDataUsingAlgorithm(const Data& data, NSDataCompressionAlgorithm algorithm)
{
    switch (algorithm) {
    case NSDataCompressionAlgorithm::zlib: return deflateRaw(data.bytes());
    case NSDataCompressionAlgorithm::lzma: return compressXZ(data.bytes());
    case NSDataCompressionAlgorithm::lz4: return compressLZ4(data.bytes());
    case NSDataCompressionAlgorithm::lzfse: return fail(compressionFailed(kNoLZFSE));
    }
    // Reached when a number cast to the enum matches none of its values; the message gives that
    // number.
    return fail(compressionFailed("unknown algorithm " + std::to_string(static_cast<std::int64_t>(algorithm))));
}

// The algorithm isn't detected from the bytes, so it must be the one they were compressed with. xz
// and LZ4 input is recognised by its opening bytes, but raw DEFLATE has no such mark.
Result<Data> decompressedDataUsingAlgorithm(const Data& data, NSDataCompressionAlgorithm algorithm)
{
    switch (algorithm) {
    case NSDataCompressionAlgorithm::zlib: return inflateRaw(data.bytes());
    case NSDataCompressionAlgorithm::lzma: return decompressXZ(data.bytes());
    case NSDataCompressionAlgorithm::lz4: return decompressLZ4(data.bytes());
    case NSDataCompressionAlgorithm::lzfse: return fail(decompressionFailed(kNoLZFSE));
    }
    return fail(decompressionFailed("unknown algorithm " + std::to_string(static_cast<std::int64_t>(algorithm))));
}

} // namespace platform
