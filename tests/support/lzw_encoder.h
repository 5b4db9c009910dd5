// GIF variable-length-code LZW encoder (GIF89a, appendix F) for building test
// streams, including deliberately odd ones (no clear code, no end code, a full
// dictionary without a clear, clears in mid-stream).
#pragma once

#include <cstdint>
#include <vector>

namespace vltest {

struct LzwOptions {
    int minCodeSize = -1;        // -1: smallest valid (2..8) for the indices; any value 0..255 is written as given
    bool clearAtStart = true;    // emit a clear code first
    bool endCode = true;         // emit the end code
    bool clearWhenFull = true;   // false: keep coding with a full dictionary at 4096 (deferred clear) without a clear code
    int clearAfterCodes = 0;     // >0: emit a clear code after this many data codes (tests clear mid-stream)
    int subBlockSize = 255;      // data sub-block size 1..255
    bool terminator = true;      // write the zero-size terminator sub-block
};

// The smallest minimum code size (2..8) whose literal codes cover every index.
int smallestCodeSize(const std::vector<uint8_t>& indices);

// LZW-encodes indices with the GIF variable-length code (LSB first), no sub-blocks.
// Returns the packed bytes; the last byte is padded with zero bits.
// minCodeSize -1 picks smallestCodeSize(indices). Otherwise it must lie in 2..11
// and every index must be below 2^minCodeSize; std::invalid_argument is thrown
// if not. Only clearAtStart, endCode, clearWhenFull and clearAfterCodes of opt
// are used here; the rest concerns the container (GifWriter).
// The code width grows when the entry 2^width is defined, the same moment at
// which a decoder that adds its entry one code later grows its own.
std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& indices, int minCodeSize, const LzwOptions& opt = {});

} // namespace vltest
