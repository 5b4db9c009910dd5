/*
 * Checks the packing of bits into bytes and the handling of a sink that runs out of room. A
 * BitWriter is started on a MemoryWriter, collects bits in a staging buffer and hands over the
 * rest in finish. Lack of room therefore shows in two ways: finish returns NoRoom, but a staging
 * buffer that fills during writeBits throws EncodeFailure. Bytes of 0xEE behind the expected end
 * reveal writes that go too far.
 */
#include "optdeflate/bit_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "optdeflate/encode_failure.h"

namespace vireloop::optdeflate {
namespace {

struct BitCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> writes; // value, bits
    bool asCode;                                       // writeCode instead of writeBits
    std::vector<uint8_t> expected;
};

TEST(BitWriter, PacksLeastSignificantBitFirst) {
    // Later values go above earlier ones: 5 + (31 << 3) = 0xFD. Codes are reversed first, so 011
    // becomes 110, which is 0x06.
    const BitCase cases[] = {
        {"3-bit 5 then 5-bit 31", {{5, 3}, {31, 5}}, false, {0xFD}},
        {"12-bit 0xABC", {{0xABC, 12}}, false, {0xBC, 0x0A}},
        {"code 011 is sent from its top bit", {{3, 3}}, true, {0x06}},
        {"a single 1 bit is padded with zeros", {{1, 1}}, false, {0x01}},
        {"0 bits and a code of length 0 write nothing", {{0xFF, 0}, {0xFF, 0}}, true, {}},
        {"16 bits across three bytes", {{1, 1}, {0xFFFF, 16}}, false, {0xFF, 0xFF, 0x01}},
    };
    for (const BitCase& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter writer;
        std::vector<uint8_t> out(8, 0xEE);
        MemoryWriter sink{out.data(), 8, false, 0};
        writer.start(&sink);
        for (auto [value, bits] : c.writes) {
            if (c.asCode) writer.writeCode(value, bits);
            else writer.writeBits(value, bits);
        }
        ASSERT_EQ(writer.finish(), OptimalStatus::Ok);
        EXPECT_FALSE(sink.overflow);
        // This must hold before the next line uses the count as the end of a range.
        ASSERT_EQ(sink.written, static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + sink.written), c.expected);
        EXPECT_EQ(out[c.expected.size()], 0xEE) << "nothing written past the stream";
    }
}

TEST(BitWriter, OverflowFillsTheRoomExactlyAndFails) {
    for (int32_t room : {0, 1, 2}) {
        SCOPED_TRACE(room);
        BitWriter writer;
        std::vector<uint8_t> out(4, 0xEE);
        MemoryWriter sink{out.data(), room, false, 0};
        writer.start(&sink);
        writer.writeBits(0x123456, 16);
        writer.writeBits(0x7, 3); // 3 bytes once finished
        // The 19 bits are still staged here, so the shortage is returned by finish and not thrown.
        EXPECT_EQ(writer.finish(), OptimalStatus::NoRoom);
        EXPECT_TRUE(sink.overflow);
        EXPECT_EQ(sink.written, room);
        // Room counts down as bytes are copied, so the part that fits is delivered and nothing
        // remains.
        EXPECT_EQ(sink.room, 0);
        EXPECT_EQ(out[static_cast<size_t>(room)], 0xEE);
    }
}

// A full staging buffer goes to the sink as soon as its last byte is
// finished: a stream of exactly 1 MiB is complete before finish, and one
// byte more than the room fails inside writeBits.
TEST(BitWriter, FullStagingBufferIsCopiedAtOnce) {
    const int32_t mib = BitWriter::stagingBytes;
    std::vector<uint8_t> out(static_cast<size_t>(mib) + 1);
    BitWriter writer;
    MemoryWriter sink{out.data(), mib, false, 0};
    writer.start(&sink);
    // The values exceed 8 bits, and only their low byte may enter the stream: 12345 * 7 = 86415 is
    // stored as 143.
    for (int32_t i = 0; i < mib; ++i) writer.writeBits(static_cast<uint32_t>(i * 7), 8);
    EXPECT_EQ(sink.written, mib);
    // Nothing is left to copy, so finish succeeds although the sink has no room left.
    EXPECT_EQ(writer.finish(), OptimalStatus::Ok);
    EXPECT_EQ(out[12345], static_cast<uint8_t>(12345 * 7));

    MemoryWriter small{out.data(), mib - 1, false, 0};
    // Starting again on another sink reuses the writer for a new stream.
    writer.start(&small);
    bool failed = false;
    try {
        // The last write completes the staging buffer, whose copy is one byte larger than the
        // room, so the exception comes before any call to finish.
        for (int32_t i = 0; i < mib; ++i) writer.writeBits(0, 8);
    } catch (const EncodeFailure& f) {
        failed = f.status == OptimalStatus::NoRoom;
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(small.overflow);
    EXPECT_EQ(small.written, mib - 1);
}

} // namespace
} // namespace vireloop::optdeflate
