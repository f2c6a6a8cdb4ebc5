/*
 * Tests compression and decompression of Data for each algorithm, both as round trips and against
 * independent encoders and decoders. A round trip alone would pass if both directions shared the
 * same mistake, so python3, the xz tool and the LZ4 library produce or read the same formats.
 * Other tests feed in damaged, oversized or unsupported input and expect an error result with a
 * fixed domain or code. The tests that call run need python3 or xz on the machine.
 */
#include "Platform/Foundation/DataCompression.h"

#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdio>
#include <random>
#include <string>

using platform::Data;
using platform::NSDataCompressionAlgorithm;
using testing_support::readFile;
using testing_support::TemporaryDeviceRoot;

namespace {

std::string randomBytes(std::size_t size, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

std::string repetitiveText(std::size_t size)
{
    std::string text;
    // The number wraps at 97, so the text repeats after 97 lines and compresses well without being
    // one single line over and over. The resize afterwards cuts it to the exact size, often in
    // mid-line.
    for (int line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line % 97) + ": the quick brown fox jumps over the lazy dog\n";
    text.resize(size);
    return text;
}

// Runs a shell command and gives its standard output; the exit status must be 0.
std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[65536];
    // Reads blocks and appends by count, because the output may be binary and hold zero bytes.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

// Writes the value low byte first, as the LZ4 block headers need: 1000 is 0x3E8 and becomes E8 03
// 00 00.
void appendUInt32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>(value >> shift));
}

// LZFSE is left out because it is expected to fail, which has a test of its own at the end.
const NSDataCompressionAlgorithm kAvailable[] = {NSDataCompressionAlgorithm::zlib, NSDataCompressionAlgorithm::lzma,
                                                 NSDataCompressionAlgorithm::lz4};

} // namespace

TEST(DataCompression, RoundTripsEveryAvailableAlgorithm)
{
    // Covers no input at all, input smaller than any header, long input that shrinks and long
    // input that cannot.
    const std::pair<const char*, std::string> inputs[] = {
        {"empty", ""},
        {"short", "hello"},
        {"repetitive, many blocks", repetitiveText(300'000)},
        {"random, does not shrink", randomBytes(150'000, 7)},
    };
    for (auto algorithm : kAvailable) {
        for (const auto& [what, input] : inputs) {
            auto packed = compressedDataUsingAlgorithm(Data(input), algorithm);
            ASSERT_TRUE(packed) << what << ": " << packed.error().description;
            auto unpacked = decompressedDataUsingAlgorithm(*packed, algorithm);
            ASSERT_TRUE(unpacked) << what << ": " << unpacked.error().description;
            EXPECT_EQ(unpacked->stringView(), input) << what << ", algorithm " << int(algorithm);
        }
    }
    // Guards against an encoder that merely stores its input, which would still round-trip:
    // 300,000 bytes must come out below 75,000.
    auto text = repetitiveText(300'000);
    for (auto algorithm : kAvailable)
        EXPECT_LT(compressedDataUsingAlgorithm(Data(text), algorithm)->size(), text.size() / 4) << int(algorithm);
}

TEST(DataCompression, ZlibIsRawDeflateBothWays)
{
    TemporaryDeviceRoot root;
    auto text = repetitiveText(100'000);
    auto packed = compressedDataUsingAlgorithm(Data(text), NSDataCompressionAlgorithm::zlib);
    ASSERT_TRUE(packed);
    auto file = root.writeFile("packed.deflate", packed->stringView());
    // Negative window bits: DEFLATE with no zlib header and no checksum, or it fails.
    EXPECT_EQ(run("python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], \"rb\").read(), -15))' " +
                  file.string()),
              text);

    // The other direction: Python writes a raw stream, again with -15 for no header or checksum,
    // and the code under test must read it.
    auto written = run("python3 -c 'import sys, zlib; c = zlib.compressobj(9, zlib.DEFLATED, -15); "
                       "sys.stdout.buffer.write(c.compress(b\"raw deflate from python \" * 1000) + c.flush())'");
    auto unpacked = decompressedDataUsingAlgorithm(Data(written), NSDataCompressionAlgorithm::zlib);
    ASSERT_TRUE(unpacked) << unpacked.error().description;
    std::string expected;
    for (int i = 0; i < 1000; ++i)
        expected += "raw deflate from python ";
    EXPECT_EQ(unpacked->stringView(), expected);
}

TEST(DataCompression, LZMAIsAnXZContainerBothWays)
{
    TemporaryDeviceRoot root;
    auto text = repetitiveText(100'000);
    auto packed = compressedDataUsingAlgorithm(Data(text), NSDataCompressionAlgorithm::lzma);
    ASSERT_TRUE(packed);
    auto file = root.writeFile("packed.xz", packed->stringView());
    // The xz tool accepts the bytes only if they form a complete container, not a bare LZMA
    // stream.
    EXPECT_EQ(run("xz -d -c " + file.string()), text);

    // Level 9 asks for a 64 MiB dictionary, so any memory limit in the decoder must still leave
    // room for ordinary files made this way.
    auto plain = root.writeFile("plain.txt", text);
    auto unpacked = decompressedDataUsingAlgorithm(Data(run("xz -9 -c " + plain.string())),
                                                   NSDataCompressionAlgorithm::lzma);
    ASSERT_TRUE(unpacked) << unpacked.error().description;
    EXPECT_EQ(unpacked->stringView(), text);
}

// The script edits the block header, which starts at offset 12 after the stream header. Its size
// byte 2 means (2 + 1) * 4 = 12 bytes, so the CRC32 covers bytes 12 to 19 and is stored in 20 to
// 23. Without a correct CRC32 the stream would be refused as damaged and the dictionary size never
// tested.
TEST(DataCompression, XZStreamsNeedingHugeDictionariesAreRefused)
{
    // A valid stream whose block header asks for a 4 GiB dictionary (its CRC32 fixed up), which
    // the decoder would otherwise allocate before reading a byte of data.
    auto stream = run("python3 -c 'import lzma, sys, zlib\n"
                      "d = bytearray(lzma.compress(b\"hello \" * 100))\n"
                      "assert d[12:16] == bytes([2, 0, 0x21, 1])\n"
                      "d[16] = 40\n"
                      "d[20:24] = zlib.crc32(bytes(d[12:20])).to_bytes(4, \"little\")\n"
                      "sys.stdout.buffer.write(d)'");
    auto result = decompressedDataUsingAlgorithm(Data(stream), NSDataCompressionAlgorithm::lzma);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, platform::NSDecompressionFailedError);
    // Damaged data gives the same error code, so the text is what shows that the memory limit
    // caused the refusal.
    EXPECT_NE(result.error().description.find("too much memory"), std::string::npos) << result.error().description;
}

TEST(DataCompression, LZ4UsesTheBlockFraming)
{
    auto packed = compressedDataUsingAlgorithm(Data(std::string(1000, 'a')), NSDataCompressionAlgorithm::lz4);
    ASSERT_TRUE(packed);
    auto bytes = std::string(packed->stringView());
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(bytes.substr(0, 4), "bv41");
    EXPECT_EQ(bytes.substr(4, 4), std::string("\xe8\x03\0\0", 4)); // 1000 decoded bytes
    // 12 header bytes (marker, decoded size, encoded size), the payload, then a 4-byte end marker.
    // Reading only the low byte of the encoded size is enough here, since 1000 equal bytes pack
    // into far fewer than 256. The unsigned cast keeps a high byte from turning negative.
    EXPECT_EQ(bytes.size(), 12 + std::uint8_t(bytes[8]) + 4u);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "bv4$");

    // Random bytes do not shrink, so they are stored as they are. A stored block has one size
    // field, not two, and the letter d is its low byte, 100.
    auto incompressible = randomBytes(100, 1);
    EXPECT_EQ(compressedDataUsingAlgorithm(Data(incompressible), NSDataCompressionAlgorithm::lz4)->stringView(),
              "bv4-" + std::string("d\0\0\0", 4) + incompressible + "bv4$");
}

TEST(DataCompression, LZ4ReadsStoredAndLinkedBlocks)
{
    // The second compressed block refers back into the first, as a streaming encoder writes them.
    auto text = repetitiveText(50'000);
    // Both blocks are views into one string. The encoder refers back to earlier input where it
    // lies in memory, so the first block's bytes must stay in place while the second is
    // compressed.
    auto first = std::string_view(text).substr(0, 20'000), second = std::string_view(text).substr(20'000);
    LZ4_stream_t* encoder = LZ4_createStream();
    std::string fixture;
    for (auto block : {first, second}) {
        // The bound is the largest size LZ4 can produce for this input, so the call cannot run out
        // of room.
        std::string scratch(LZ4_compressBound(int(block.size())), '\0');
        int size = LZ4_compress_fast_continue(encoder, block.data(), scratch.data(), int(block.size()),
                                              int(scratch.size()), 1);
        fixture += "bv41";
        // The decoded size comes first and the encoded size second; swapping them would make the
        // block unreadable.
        appendUInt32(fixture, std::uint32_t(block.size()));
        appendUInt32(fixture, std::uint32_t(size));
        fixture += scratch.substr(0, size);
    }
    LZ4_freeStream(encoder);
    // Ends with a stored block of 3 bytes, so one stream mixes both kinds and the decoder must
    // switch between them.
    fixture += "bv4-";
    appendUInt32(fixture, 3);
    fixture += "xyzbv4$";

    auto unpacked = decompressedDataUsingAlgorithm(Data(fixture), NSDataCompressionAlgorithm::lz4);
    ASSERT_TRUE(unpacked) << unpacked.error().description;
    EXPECT_EQ(unpacked->stringView(), text + "xyz");
}

TEST(DataCompression, BytesNotInTheFormatFailToDecompress)
{
    for (auto algorithm : kAvailable) {
        // Made anew for each algorithm, so the last two cases are damaged only at the end and
        // everything before it is valid.
        auto valid = std::string(compressedDataUsingAlgorithm(Data(repetitiveText(5000)), algorithm)->stringView());
        // Cutting 5 bytes removes the whole 4-byte LZ4 end marker and one byte of what precedes
        // it. The extra byte in the last case must cause a failure too, not be ignored.
        const std::pair<const char*, std::string> cases[] = {
            {"empty", ""},
            {"random bytes", randomBytes(4096, 3)},
            {"plain text", "this is not compressed at all"},
            {"truncated", valid.substr(0, valid.size() - 5)},
            {"followed by more bytes", valid + "!"},
        };
        for (const auto& [what, input] : cases) {
            auto result = decompressedDataUsingAlgorithm(Data(input), algorithm);
            ASSERT_FALSE(result) << what << ", algorithm " << int(algorithm);
            EXPECT_EQ(result.error().domain, platform::NSCocoaErrorDomain);
            EXPECT_EQ(result.error().code, platform::NSDecompressionFailedError) << what;
        }
    }
    // Only xz carries a check; the other formats may decode a flipped byte into other bytes.
    auto xz = std::string(compressedDataUsingAlgorithm(Data(repetitiveText(5000)), NSDataCompressionAlgorithm::lzma)->stringView());
    // XOR with a nonzero value is sure to change the byte, whatever it was.
    xz[xz.size() / 2] ^= 0x55;
    EXPECT_FALSE(decompressedDataUsingAlgorithm(Data(xz), NSDataCompressionAlgorithm::lzma));

    // A header that claims far more output than its block could hold is refused, not allocated.
    std::string huge = "bv41";
    // Claims almost 4 GiB of output from 4 encoded bytes. LZ4 expands data by about 255 times at
    // most, so the sizes alone show that the header is false.
    appendUInt32(huge, 0xFFFFFFF0u);
    appendUInt32(huge, 4);
    huge += std::string("\x10\0\0\0", 4) + "bv4$";
    EXPECT_FALSE(decompressedDataUsingAlgorithm(Data(huge), NSDataCompressionAlgorithm::lz4));
}

TEST(DataCompression, UnavailableAlgorithmsFailClearly)
{
    auto packed = compressedDataUsingAlgorithm(Data("text"), NSDataCompressionAlgorithm::lzfse);
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().code, platform::NSCompressionFailedError);
    // The message must name the algorithm, so that a caller can tell a missing codec from bad
    // input.
    EXPECT_NE(packed.error().description.find("LZFSE"), std::string::npos) << packed.error().description;
    auto unpacked = decompressedDataUsingAlgorithm(Data("bvx2"), NSDataCompressionAlgorithm::lzfse);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().code, platform::NSDecompressionFailedError);
    EXPECT_NE(unpacked.error().description.find("LZFSE"), std::string::npos);

    // A number cast to the enum must also end in an error result, not in output from some default
    // algorithm.
    auto unknown = compressedDataUsingAlgorithm(Data("text"), NSDataCompressionAlgorithm{9});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, platform::NSCompressionFailedError);
}
