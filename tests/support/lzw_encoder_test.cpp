#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "support/lzw_encoder.h"
#include "support/lzw_test_decoder.h"

using vltest::LzwOptions;
using vltest::lzwEncode;
using vltest::reference::lzwDecode;

namespace {

std::vector<uint8_t> randomIndices(size_t n, int limit, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = static_cast<uint8_t>(rng() % static_cast<unsigned>(limit));
    return v;
}

struct RoundTripCase {
    const char* name;
    std::vector<uint8_t> indices;
    int codeSize;
    LzwOptions opt;
    int expectClears;   // -1: do not check
    bool expectFull;
};

LzwOptions withOpt(void (*edit)(LzwOptions&)) {
    LzwOptions o;
    edit(o);
    return o;
}

} // namespace

TEST(LzwEncoder, RoundTripsThroughAnIndependentDecoder) {
    const std::vector<RoundTripCase> cases = {
        {"size 2, small random", randomIndices(300, 4, 1), 2, {}, 1, false},
        {"size 8, all byte values", randomIndices(3000, 256, 2), 8, {}, 1, false},
        {"KwKwK run of one index", std::vector<uint8_t>(200, 3), 2, {}, 1, false},
        {"single pixel", {1}, 2, {}, 1, false},
        {"empty", {}, 2, {}, 1, false},
        // Enough codes to fill the dictionary more than once.
        {"full dictionary, clear when full", randomIndices(40000, 256, 3), 8, {}, -1, false},
        {"full dictionary, deferred clear", randomIndices(40000, 256, 3), 8,
         withOpt([](LzwOptions& o) { o.clearWhenFull = false; }), 1, true},
        {"size 2 full, deferred clear", randomIndices(60000, 4, 4), 2,
         withOpt([](LzwOptions& o) { o.clearWhenFull = false; }), 1, true},
        {"clear every 7 codes", randomIndices(500, 16, 5), 4,
         withOpt([](LzwOptions& o) { o.clearAfterCodes = 7; }), -1, false},
        {"no clear at start", randomIndices(500, 4, 6), 2,
         withOpt([](LzwOptions& o) { o.clearAtStart = false; }), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = lzwDecode(lzwEncode(c.indices, c.codeSize, c.opt), c.codeSize);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_TRUE(d.sawEnd);
        EXPECT_EQ(d.indices, c.indices);
        if (c.expectClears >= 0) {
            EXPECT_EQ(d.clears, c.expectClears);
        }
        EXPECT_EQ(d.reachedFull, c.expectFull);
        if (c.expectFull) {
            EXPECT_EQ(d.maxWidth, 12);
        }
    }
}

TEST(LzwEncoder, ClearsExactlyWhereAsked) {
    auto indices = randomIndices(40000, 256, 3);
    auto whenFull = lzwDecode(lzwEncode(indices, 8), 8);
    EXPECT_GT(whenFull.clears, 2); // the initial one plus one per filled dictionary

    LzwOptions every;
    every.clearAfterCodes = 10;
    auto counted = lzwDecode(lzwEncode(randomIndices(400, 4, 7), 2, every), 2);
    ASSERT_TRUE(counted.ok);
    // One clear at the start, one after every full group of ten codes that has more after it.
    EXPECT_EQ(counted.clears, 1 + (counted.codes - 1) / 10);
}

TEST(LzwEncoder, PacksHandWorkedCodesExactly) {
    // Size 2: clear 4, end 5, width 3. Indices 0 0 0 1 give the codes
    // 4 (clear), 0, 6 (= "0 0"), 1, then 5 (end) at width 4, because the
    // decoder defines entry 7 on reading 1 and then needs 4 bits.
    // LSB first: 100 000 110 001 0101 -> 0x84 0x53.
    EXPECT_EQ(lzwEncode({0, 0, 0, 1}, 2), (std::vector<uint8_t>{0x84, 0x53}));
    // Without the end code the last byte holds only the padded high bit of 6 and code 1.
    LzwOptions noEnd;
    noEnd.endCode = false;
    EXPECT_EQ(lzwEncode({0, 0, 0, 1}, 2, noEnd), (std::vector<uint8_t>{0x84, 0x03}));

    // The well-known 10 x 10 four-colour sample image and its published code stream.
    const char* rows[10] = {"1111122222", "1111122222", "1111122222", "1110000222", "1110000222",
                            "2220000111", "2220000111", "2222211111", "2222211111", "2222211111"};
    std::vector<uint8_t> indices;
    for (const char* row : rows)
        for (const char* p = row; *p; ++p) indices.push_back(static_cast<uint8_t>(*p - '0'));
    EXPECT_EQ(lzwEncode(indices, 2),
              (std::vector<uint8_t>{0x8C, 0x2D, 0x99, 0x87, 0x2A, 0x1C, 0xDC, 0x33, 0xA0, 0x02, 0x75,
                                    0xEC, 0x95, 0xFA, 0xA8, 0xDE, 0x60, 0x8C, 0x04, 0x91, 0x4C, 0x01}));
}

TEST(LzwEncoder, RejectsWhatItCannotCode) {
    EXPECT_THROW(lzwEncode({4}, 2), std::invalid_argument);
    EXPECT_THROW(lzwEncode({0}, 1), std::invalid_argument);
    EXPECT_THROW(lzwEncode({0}, 12), std::invalid_argument);
    EXPECT_EQ(vltest::smallestCodeSize({0, 1}), 2);
    EXPECT_EQ(vltest::smallestCodeSize({4}), 3);
    EXPECT_EQ(vltest::smallestCodeSize({255}), 8);
}
