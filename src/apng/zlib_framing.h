// Zlib stream (RFC 1950) around the optimal-parsing deflate encoder.
#pragma once

#include <cstdint>

#include "apng/apng_types.h"
#include "optdeflate/deflate_optimal.h"

namespace vireloop {

// More passes than this add nothing measurable and only cost time.
constexpr int32_t maxOptimalPasses = 100;

// Writes 0x78 0xDA, the raw deflate stream of data[0, m) and its Adler-32
// (big-endian) to out. Returns the stream's length, or 0 when the encoder
// failed (no room, no memory, a stop request), with the reason in status
// when given.
uint32_t compressOptimal(OptimalEncoderStorage* storage, const uint8_t* data, uint32_t m,
                         uint8_t* out, uint32_t capacity, int32_t iterations, CancelFlag cancel,
                         OptimalStatus* status = nullptr);

} // namespace vireloop
