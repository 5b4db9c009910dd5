// GIF LZW decoding: the variable-length-code image data of one image, read
// straight from the sub-blocks of the input, into one colour index per pixel
// in stream order (interlaced rows stay interlaced).
#pragma once

#include <cstddef>

#include "gif/gif_input.h"

namespace vireloop {

// Decodes the image data at the input's position (the minimum code size
// byte) into output, writing at most capacity indices: decoding ends once
// capacity indices are written. Returns the number of indices written. On return the input stands
// after the data's terminator, or at the end of the file when it was cut short.
//
// Leniencies towards malformed data, each ending this image's decoding and
// skipping the rest of its sub-blocks (the block stream stays in step):
//  - a minimum code size outside 2 to 11 (the code tables hold 12-bit codes);
//  - a code above the next free code, or a first code (at the start or after
//    a clear code) above the end code: both would lead through dictionary
//    entries that were never defined.
size_t decodeLzw(GifInput& in, uint8_t* output, size_t capacity);

} // namespace vireloop
