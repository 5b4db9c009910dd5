/*
 * Wraps the raw deflate data from deflateOptimal in a two-byte zlib header and a four-byte
 * checksum, all written straight into the caller's buffer.
 */
#include "apng/zlib_framing.h"

#include <algorithm>
#include <zlib.h>

namespace vireloop {

uint32_t compressOptimal(OptimalEncoderStorage* storage, const uint8_t* data, uint32_t m,
                         uint8_t* out, uint32_t capacity, int32_t iterations, CancelFlag cancel,
                         OptimalStatus* status) {
    // The 6 bytes are header plus checksum. Testing capacity < 6 first keeps the unsigned
    // subtraction from wrapping, and the INT32_MAX limits keep the casts to int32_t below exact.
    if (capacity < 6 || capacity - 6 > INT32_MAX || m > INT32_MAX) {
        if (status != nullptr)
            *status = OptimalStatus::NoRoom;
        return 0;
    }
    const int32_t passes = std::clamp<int32_t>(iterations, 1, maxOptimalPasses);
    out[0] = 0x78; // deflate, 32 KiB window
    out[1] = 0xDA; // maximum compression, no dictionary, check bits
    // Goes in as the space for deflate data and is read back as its length: 100 puts the checksum
    // at out + 102 and returns 106.
    int32_t room = static_cast<int32_t>(capacity - 6);
    if (!deflateOptimal(storage, data, out + 2, static_cast<int32_t>(m), &room, passes, cancel, status))
        return 0;
    const uint32_t adler = static_cast<uint32_t>(adler32(1L, data, m));
    uint8_t* tail = out + 2 + room;
    tail[0] = static_cast<uint8_t>(adler >> 24);
    tail[1] = static_cast<uint8_t>(adler >> 16);
    tail[2] = static_cast<uint8_t>(adler >> 8);
    tail[3] = static_cast<uint8_t>(adler);
    return static_cast<uint32_t>(room) + 6;
}

} // namespace vireloop
