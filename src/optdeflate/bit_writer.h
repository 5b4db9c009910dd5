// LSB-first bit output (RFC 1951 section 3.1.1) through a 1 MiB staging
// buffer into a caller-supplied memory block that is never written past its
// room.
#pragma once

#include <cstdint>
#include <memory>

#include "optdeflate/deflate_optimal.h"

namespace vireloop::optdeflate {

// The destination of one encoding. room and written change only when the
// staging buffer is copied out; overflow is set once a copy had to be cut
// short and is never cleared.
struct MemoryWriter {
    uint8_t* data = nullptr;
    int32_t room = 0;
    bool overflow = false;
    int32_t written = 0;
};

class BitWriter {
public:
    static constexpr int32_t stagingBytes = 0x100000;

    // Allocates the staging buffer (not cleared: only finished bytes are read).
    BitWriter();

    // Binds the writer to sink and empties it. Called at the start of every encoding.
    void start(MemoryWriter* sink);

    // Appends the low numBits (at most 16) bits of value, least significant first.
    // Throws EncodeFailure (NoRoom) when a full staging buffer does not fit the sink.
    void writeBits(uint32_t value, uint32_t numBits) {
        while (numBits > 0) {
            const uint32_t n = numBits < bitsFree ? numBits : bitsFree;
            current = static_cast<uint8_t>(current | ((value & ((1u << n) - 1u)) << (8u - bitsFree)));
            value >>= n;
            numBits -= n;
            bitsFree -= n;
            if (bitsFree == 0) finishByte();
        }
    }

    // Appends a Huffman code that was assigned most significant bit first:
    // RFC 1951 sends such codes starting with their most significant bit.
    void writeCode(uint32_t code, uint32_t length) { writeBits(reverseBits(code, length), length); }

    // Free bit positions left in the byte being filled (1 to 8).
    uint32_t freeBitsInByte() const { return bitsFree; }

    // Pads the last byte with zero bits and copies what is staged to the sink.
    // Returns Ok, or NoRoom when the stream did not fit (the sink then ends exactly full).
    OptimalStatus finish();

    static uint32_t reverseBits(uint32_t code, uint32_t length) {
        uint32_t r = 0;
        for (uint32_t i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1u);
        return r;
    }

private:
    void finishByte();
    OptimalStatus copyToSink();

    std::unique_ptr<uint8_t[]> storage;
    uint8_t* buffer = nullptr;
    int32_t count = 0;
    int32_t capacity = stagingBytes;
    MemoryWriter* sink = nullptr;
    uint32_t bitsFree = 8;
    uint8_t current = 0;
};

} // namespace vireloop::optdeflate
