// An ancillary chunk that the output carries on from a PNG input, in the
// words of both sides: the PNG input gathers such chunks, the APNG writer
// writes them.
#pragma once

#include <cstdint>
#include <vector>

namespace vireloop {

// An ancillary chunk of the input written unchanged into the output (a
// colour chunk such as gAMA, cHRM, sRGB, iCCP or cICP, or text, eXIf, tIME,
// pHYs): its type and data; the writer adds length and CRC. beforePalette:
// written before PLTE (which the colour chunks must precede), else after
// PLTE and tRNS; either way before the first image data.
struct CopiedChunk {
    char type[4];
    std::vector<uint8_t> data;
    bool beforePalette;
};

} // namespace vireloop
