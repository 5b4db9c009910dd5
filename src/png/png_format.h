// The vocabulary of the PNG format (ISO/IEC 15948, the W3C PNG third
// edition) and of its animation extension (APNG 1.0) as the reader needs it:
// the signature, chunk types, colour types and bit depths, the frame
// operations and the Adam7 pass geometry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/vireloop_types.h"

namespace vireloop {

constexpr uint8_t pngFileSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// True when bytes begin with the 8-byte PNG signature.
inline bool hasPngSignature(std::span<const uint8_t> bytes) {
    if (bytes.size() < sizeof pngFileSignature)
        return false;
    for (size_t i = 0; i < sizeof pngFileSignature; ++i)
        if (bytes[i] != pngFileSignature[i])
            return false;
    return true;
}

// A chunk type as the big-endian number of its four bytes.
constexpr uint32_t pngChunkType(const char (&name)[5]) {
    return uint32_t{static_cast<uint8_t>(name[0])} << 24 | uint32_t{static_cast<uint8_t>(name[1])} << 16 |
           uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}

namespace pngchunk {
constexpr uint32_t IHDR = pngChunkType("IHDR"), PLTE = pngChunkType("PLTE"), IDAT = pngChunkType("IDAT"),
                   IEND = pngChunkType("IEND");
constexpr uint32_t tRNS = pngChunkType("tRNS");
constexpr uint32_t acTL = pngChunkType("acTL"), fcTL = pngChunkType("fcTL"), fdAT = pngChunkType("fdAT");
// Colour chunks: they change what a viewer shows.
constexpr uint32_t gAMA = pngChunkType("gAMA"), cHRM = pngChunkType("cHRM"), sRGB = pngChunkType("sRGB"),
                   iCCP = pngChunkType("iCCP"), cICP = pngChunkType("cICP"), mDCV = pngChunkType("mDCV"),
                   cLLI = pngChunkType("cLLI");
// Chunks that leave the pixels shown as they are.
constexpr uint32_t tEXt = pngChunkType("tEXt"), zTXt = pngChunkType("zTXt"), iTXt = pngChunkType("iTXt"),
                   eXIf = pngChunkType("eXIf"), tIME = pngChunkType("tIME"), pHYs = pngChunkType("pHYs");
} // namespace pngchunk

// The property bits of a chunk type: bit 5 of its first byte (lower case:
// ancillary) and of its fourth byte (lower case: safe to copy into a file
// whose image data changed).
constexpr bool isCriticalChunk(uint32_t type) { return (type & 0x20000000u) == 0; }
constexpr bool isSafeToCopy(uint32_t type) { return (type & 0x20u) != 0; }

// The PNG rule for the image size and for chunk lengths: at most 2^31 - 1.
constexpr uint32_t pngMaxDimension = 0x7FFFFFFFu;
constexpr uint32_t pngMaxChunkLength = 0x7FFFFFFFu;

// Samples per pixel of a colour type: 1, 3, 1, 2, 4.
constexpr int pngChannels(ColorType type) {
    switch (type) {
    case ColorType::Grey: return 1;
    case ColorType::Rgb: return 3;
    case ColorType::Indexed: return 1;
    case ColorType::GreyAlpha: return 2;
    case ColorType::Rgba: return 4;
    }
    return 0;
}

// The bit depths the PNG rules allow for a colour type (raw value).
constexpr bool pngDepthAllowed(uint8_t colorType, uint8_t depth) {
    switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// fcTL dispose_op and blend_op (APNG 1.0).
enum class PngDispose : uint8_t { None = 0, Background = 1, Previous = 2 };
enum class PngBlend : uint8_t { Source = 0, Over = 1 };

// Chunk data sizes fixed by the rules.
constexpr uint32_t pngHeaderSize = 13;
constexpr uint32_t pngAnimationControlSize = 8;
constexpr uint32_t pngFrameControlSize = 26;

// Adam7: the seven passes' first column and row and their steps; a
// non-interlaced image is one pass of step 1.
struct PngPass {
    uint8_t x0, y0, dx, dy;
};
constexpr PngPass pngAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr PngPass pngSinglePass = {0, 0, 1, 1};

// Pixels of a pass across a length of n pixels (0 when the pass has none).
constexpr uint32_t pngPassLength(uint32_t n, uint8_t start, uint8_t step) {
    return n > start ? (n - start + step - 1) / step : 0;
}

} // namespace vireloop
