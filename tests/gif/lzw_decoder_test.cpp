/*
 * Checks the LZW decoder on image data held in memory, both valid streams and broken ones. Index
 * patterns go through the test encoder, or explicit codes through a bit packer; the result is
 * wrapped in GIF sub-blocks and decoded. Each case compares the indices and also the byte that
 * follows in the input, since the caller goes on reading blocks from there. A marker byte after
 * the terminator shows whether the decoder stopped at the right place.
 */
#include "gif/lzw_decoder.h"

#include <gtest/gtest.h>

#include "support/lzw_encoder.h"

namespace {

using vireloop::GifInput;

// Packs explicit (code, width) pairs LSB first, for streams no encoder makes.
std::vector<uint8_t> packCodes(const std::vector<std::pair<int, int>>& codes) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (auto [code, width] : codes) {
        // Fewer than 8 bits are pending here, so even a 13-bit code fits in the 32-bit store.
        // Codes 4, 1, 5 of 3 bits each give 4 + (1 << 3) + (5 << 6) = 0x14C: byte 0x4C goes out
        // and one bit stays pending.
        bits |= static_cast<uint32_t>(code) << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    // The last partial byte is padded with zero bits at its top.
    if (count > 0)
        out.push_back(static_cast<uint8_t>(bits));
    return out;
}

// The image data as a GIF holds it: size byte, sub-blocks, terminator, then a marker.
std::vector<uint8_t> imageData(int minCodeSize, const std::vector<uint8_t>& packed, bool terminator = true,
                               size_t cutAt = SIZE_MAX) {
    std::vector<uint8_t> out{static_cast<uint8_t>(minCodeSize)};
    // A sub-block's length is a single byte, so 300 packed bytes become blocks of 255 and 45.
    for (size_t i = 0; i < packed.size(); i += 255) {
        const size_t n = std::min<size_t>(255, packed.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), packed.begin() + static_cast<long>(i), packed.begin() + static_cast<long>(i + n));
    }
    if (terminator) {
        out.push_back(0);
        out.push_back(0x3B); // marks where the decoder must leave the input
    }
    // The cut counts from the code size byte and may fall inside a sub-block, whose length byte
    // then promises more than is left.
    if (cutAt < out.size())
        out.resize(cutAt);
    return out;
}

struct Decoded {
    std::vector<uint8_t> indices;
    int nextByte = -1; // the byte after the decoder's stop, -1 at the end
};

// Decodes into a buffer of the given capacity and shrinks it to the count the decoder returns. If
// that count were too high, the 0xEE filling would show up among the indices. The default capacity
// is well above the longest pattern, 200000 indices.
Decoded decode(const std::vector<uint8_t>& data, size_t capacity = 1 << 20) {
    GifInput in;
    vireloop::openGifInput(in, data);
    Decoded d;
    d.indices.assign(capacity, 0xEE);
    d.indices.resize(vireloop::decodeLzw(in, d.indices.data(), capacity));
    uint8_t b;
    if (vireloop::readByte(in, b))
        d.nextByte = b;
    vireloop::closeGifInput(in);
    return d;
}

// Gives the same indices for the same arguments, so a failure can be repeated. The values come
// from the upper bits of the generator, as its low bits repeat after short periods. The number of
// colours must be from 1 to 256 to fit a byte.
std::vector<uint8_t> pattern(size_t n, int colours, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(colours));
    }
    return v;
}

struct RoundTripCase {
    const char* name;
    std::vector<uint8_t> indices;
    int minCodeSize;
    vltest::LzwOptions options;
};

class LzwRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Equal indices alone are not enough: the marker must be the next byte, which proves that the
// terminator was consumed and nothing after it.
TEST_P(LzwRoundTrip, DecodesWhatTheEncoderWrote) {
    const RoundTripCase& c = GetParam();
    const auto packed = vltest::lzwEncode(c.indices, c.minCodeSize, c.options);
    const Decoded d = decode(imageData(c.minCodeSize, packed));
    EXPECT_EQ(d.indices, c.indices);
    EXPECT_EQ(d.nextByte, 0x3B);
}

vltest::LzwOptions noClearAtStart() {
    vltest::LzwOptions o;
    o.clearAtStart = false;
    return o;
}
vltest::LzwOptions deferredClear() {
    vltest::LzwOptions o;
    o.clearWhenFull = false;
    return o;
}
// Without an end code, the decoder has to finish when the sub-blocks run out.
vltest::LzwOptions noEndCode() {
    vltest::LzwOptions o;
    o.endCode = false;
    return o;
}
vltest::LzwOptions clearEvery(int n) {
    vltest::LzwOptions o;
    o.clearAfterCodes = n;
    return o;
}

// In KwKwK a run of one index makes the encoder use a code the decoder is only about to define:
// after literal 1, code 6 stands for 1, 1. The growth cases start at 3 and 9 bits. The deferred
// clear keeps a full table in use, and code size 11 starts at 12 bits, the widest a GIF code may
// be.
INSTANTIATE_TEST_SUITE_P(
    Streams, LzwRoundTrip,
    ::testing::Values(
        RoundTripCase{"LiteralFirstCode", {1, 2, 3, 1, 2, 3, 1, 2, 3}, 2, noClearAtStart()},
        RoundTripCase{"KwKwK", std::vector<uint8_t>(40, 1), 2, {}},
        RoundTripCase{"WidthGrowthCodeSize2", pattern(3000, 4, 7), 2, {}},
        RoundTripCase{"WidthGrowthCodeSize8", pattern(60000, 256, 9), 8, {}},
        RoundTripCase{"DeferredClearAt4096", pattern(200000, 16, 3), 4, deferredClear()},
        RoundTripCase{"ClearInMidStream", pattern(5000, 8, 5), 3, clearEvery(700)},
        RoundTripCase{"NoEndCode", pattern(1000, 4, 11), 2, noEndCode()},
        RoundTripCase{"CodeSize11", pattern(20000, 200, 13), 11, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LzwDecoder, StopsAtTheEndCodeAndSkipsTheDataAfterIt) {
    // Code size 2: clear 4, end 5. Literal 1, end, then codes that must not be decoded.
    auto packed = packCodes({{4, 3}, {1, 3}, {5, 3}, {2, 3}, {3, 3}, {2, 3}});
    // The six codes fill only three bytes, so the decoder must skip the rest of the first
    // sub-block and all of the second to reach the marker.
    packed.resize(300, 0xFF); // a second sub-block after the end code
    const Decoded d = decode(imageData(2, packed));
    EXPECT_EQ(d.indices, (std::vector<uint8_t>{1}));
    EXPECT_EQ(d.nextByte, 0x3B);
}

TEST(LzwDecoder, CutShortDataReportsWhatWasDecoded) {
    const auto indices = pattern(4000, 4, 1);
    const auto full = imageData(2, vltest::lzwEncode(indices, 2));
    // Half of the data is gone, along with terminator and marker. What was decoded must be a true
    // prefix of the pattern, and the input must be at its end.
    const Decoded d = decode(imageData(2, vltest::lzwEncode(indices, 2), false, full.size() / 2));
    ASSERT_GT(d.indices.size(), 0u);
    ASSERT_LT(d.indices.size(), indices.size());
    EXPECT_TRUE(std::equal(d.indices.begin(), d.indices.end(), indices.begin()));
    EXPECT_EQ(d.nextByte, -1);
}

TEST(LzwDecoder, DropsIndicesBeyondTheBuffer) {
    const auto indices = pattern(1000, 4, 2);
    // The 900 indices without room are dropped, but their data must still be read up to the
    // terminator.
    const Decoded d = decode(imageData(2, vltest::lzwEncode(indices, 2)), 100);
    EXPECT_EQ(d.indices, std::vector<uint8_t>(indices.begin(), indices.begin() + 100));
    EXPECT_EQ(d.nextByte, 0x3B);
}

struct InvalidCase {
    const char* name;
    int minCodeSize;
    std::vector<std::pair<int, int>> codes;
    std::vector<uint8_t> expected;
};

class LzwInvalid : public ::testing::TestWithParam<InvalidCase> {};

// Invalid data ends the image's decoding but leaves the input after the
// image's terminator, so the block stream stays in step.
TEST_P(LzwInvalid, EndsDecodingAndSkipsToTheTerminator) {
    const InvalidCase& c = GetParam();
    const Decoded d = decode(imageData(c.minCodeSize, packCodes(c.codes)));
    EXPECT_EQ(d.indices, c.expected);
    EXPECT_EQ(d.nextByte, 0x3B);
}

// The first four cases have code sizes outside 2 to 11 and must yield no index. In
// CodeAboveNextCode, 6 would still be valid as the entry being defined, but 7 is not, and the
// literal after it must not appear. Indices decoded before the bad code are kept, as 1, 2 in the
// last case.
INSTANTIATE_TEST_SUITE_P(
    Streams, LzwInvalid,
    ::testing::Values(
        InvalidCase{"CodeSize0", 0, {{1, 1}, {0, 1}}, {}},
        InvalidCase{"CodeSize1", 1, {{1, 2}, {0, 2}}, {}},
        InvalidCase{"CodeSize12", 12, {{1, 13}}, {}},
        InvalidCase{"CodeSize255", 255, {{1, 8}}, {}},
        // Clear 4, end 5, next free 6: code 7 is above the next code.
        InvalidCase{"CodeAboveNextCode", 2, {{4, 3}, {1, 3}, {7, 3}, {1, 3}}, {1}},
        // A first code above the end code names an entry that is not defined.
        InvalidCase{"FirstCodeAboveEndCode", 2, {{4, 3}, {6, 3}, {1, 3}}, {}},
        InvalidCase{"FirstCodeAfterClearAboveEndCode", 2, {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {6, 3}}, {1, 2}}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
