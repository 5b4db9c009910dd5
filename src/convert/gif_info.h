// What the first pass learns about a GIF, for `vireloop-cli --info`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apng/apng_types.h"

namespace vireloop {

struct GifInfo {
    uint16_t width = 0, height = 0;
    uint32_t frameCount = 0;
    uint16_t loopCount = 1;              // 0: endless
    std::vector<uint16_t> frameDelays;   // hundredths of a second
    OutputFormat format;
};

// Reads the whole GIF as a conversion would (both passes, nothing written),
// within memoryBudget bytes (0: the default share of physical memory).
// False with a short reason on failure.
bool analyzeGif(const std::string& inputPath, int32_t keepPalette, GifInfo& info, std::string& reason,
                uint64_t memoryBudget = 0);

} // namespace vireloop
