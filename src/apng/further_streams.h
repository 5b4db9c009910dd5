// The further streams of the final-stream levers: once the method has made
// a frame's stream, zlib's level 9 (bestStream) and Zopfli's
// (zopfliPostPass) are tried on the same rows, and the smallest stays. Each
// depends only on the rows, so the choice is the same on every thread.
#pragma once

#include <cstdint>

#include "apng/final_compressor.h"

namespace vireloop {

// Zopfli's iterations in the post-pass of the slowest level.
constexpr int32_t zopfliPostPassIterations = 15;

// With the levers, the method's stream at compressor.output gives way to a
// smaller one of filtered[0, m): zlib's level 9 on streams of at most a few
// KiB, and Zopfli's (skipped when the process cannot map the memory Zopfli
// may take). A stop request gives Cancelled.
ErrorCode compressMoreStreams(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m, const Levers& levers,
                              CompressionMethod method, CancelFlag cancel);

} // namespace vireloop
