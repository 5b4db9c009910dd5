#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "optdeflate/encode_failure.h"
#include "optdeflate/optimal_encoder.h"
#include "stream_walker.h"

namespace vireloop::optdeflate {
namespace {

// A stored block's LEN starts at the byte boundary after the 3 header bits:
// 5 pad bits when the header starts a byte, 7 when only 2 bits are left.
TEST(BlockEmission, StoredBlockIsByteAligned) {
    struct Case {
        uint32_t leadBits;
        uint32_t align;
    };
    for (Case c : {Case{0, 5}, Case{6, 7}, Case{5, 0}, Case{4, 1}}) {
        SCOPED_TRACE(c.leadBits);
        std::mt19937 rng(c.leadBits);
        std::vector<uint8_t> block(40);
        for (auto& b : block) b = static_cast<uint8_t>(rng());
        OptimalEncoder encoder;
        std::vector<uint8_t> out(64, 0xEE);
        MemoryWriter sink{out.data(), 64, false, 0};
        encoder.bitWriter.start(&sink);
        encoder.bitWriter.writeBits(0, c.leadBits);
        for (uint8_t b : block) encoder.recordLiteral(b);
        encoder.finishBlock(true, true, block.data(), 40);
        ASSERT_EQ(encoder.bitWriter.finish(), OptimalStatus::Ok);
        // Lead bits, BFINAL, BTYPE 00, then the pad bits up to a byte boundary.
        const uint32_t headerBytes = (c.leadBits + 3 + c.align) / 8;
        ASSERT_EQ((c.leadBits + 3 + c.align) % 8, 0u);
        ASSERT_EQ(sink.written, static_cast<int32_t>(headerBytes + 4 + 40));
        EXPECT_EQ(out[headerBytes], 40);
        EXPECT_EQ(out[headerBytes + 1], 0);
        EXPECT_EQ(out[headerBytes + 2], 0xFF - 40);
        EXPECT_EQ(out[headerBytes + 3], 0xFF);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + headerBytes + 4));
    }
}

// Matches that all use one distance code c get a two-symbol distance code
// (the dummy symbol 0 and c), and the literal/length code covers symbol 256.
TEST(BlockEmission, SingleDistanceCodeGetsDummyPartner) {
    OptimalEncoder encoder;
    std::vector<uint8_t> out(256);
    MemoryWriter sink{out.data(), 256, false, 0};
    encoder.bitWriter.start(&sink);
    std::vector<uint8_t> block;
    for (int i = 0; i < 12; ++i) block.push_back(static_cast<uint8_t>('a' + i));
    encoder.recordLiteral('x');
    for (uint8_t b : block) encoder.recordLiteral(b);
    for (int i = 0; i < 30; ++i) encoder.recordMatch(12, 11); // distance 12: code 6
    std::vector<uint8_t> bytes{'x'};
    bytes.insert(bytes.end(), block.begin(), block.end());
    for (int i = 0; i < 30; ++i) bytes.insert(bytes.end(), block.begin(), block.end());
    encoder.finishBlock(true, true, bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(encoder.bitWriter.finish(), OptimalStatus::Ok);
    for (uint32_t c = 0; c < 30; ++c)
        EXPECT_EQ(encoder.lastLevels[286 + c], (c == 0 || c == 6) ? 1 : 0) << c;

    const auto walked = testing::walkDeflate(out.data(), static_cast<size_t>(sink.written));
    ASSERT_TRUE(walked.ok) << walked.error;
    EXPECT_EQ(walked.output, bytes);
    ASSERT_EQ(walked.blocks.size(), 1u);
    EXPECT_EQ(walked.blocks[0].type, 2u);
}

} // namespace
} // namespace vireloop::optdeflate
