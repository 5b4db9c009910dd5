// Measures a palette order before it is chosen: the first frame of the
// animation in that palette, filtered as the output may filter it and
// compressed with zlib at level 1.
#pragma once

#include <cstdint>
#include <vector>

#include "common/vireloop_types.h"

namespace vireloop {

// The memory of one measurement of a width x height frame.
uint64_t paletteTrialBytes(uint32_t width, uint32_t height);

// The compressed size of the frame (pixels as FirstPassCanvas holds them)
// in format (colour type 3), the smallest over whole-frame filters: None,
// Sub when filters is 1 or more, also Up and Paeth when it is 2. A colour
// missing from the palette and the cleared canvas take the key (index 0
// without one). UINT64_MAX when zlib cannot be set up.
uint64_t paletteTrialSize(const std::vector<uint32_t>& frame, uint32_t width, uint32_t height,
                          const OutputFormat& format, int filters);

} // namespace vireloop
