// What the first pass of a conversion learns about the colours of an
// animation: every fact the output format rule reads, gathered by the input
// side (which knows nothing of the rule) and read by the driver's rule
// (which knows nothing of the input's container).
#pragma once

#include <cstdint>
#include <vector>

namespace vireloop {

struct ColorStat {
    // Pixels of this colour that are not fully transparent; 64 bits so that
    // long animations cannot overflow it.
    int64_t count = 0;
    uint8_t red = 0, green = 0, blue = 0;
    // 255 opaque; 0 for the entry that is the transparent key; between them
    // for a colour of an input with partial alpha.
    uint8_t alpha = 255;
};

struct ColorFacts {
    // One palette of up to 256 entries in the first image's order, each
    // colour of a later image in the entry of its colour or a free one. A
    // PNG input: the colours shown in the order they first show (the
    // palette's own order where it is kept), each fully transparent pixel
    // the one transparent colour (0, 0, 0, alpha 0).
    ColorStat stats[256];
    int colorCount = 0;
    // Some image brought a colour that found no entry: the colours do not
    // fit one palette, and only the grid and the colour bits go on counting.
    bool paletteFull = false;
    // A colour of a later image took an entry of the first image's table
    // that no pixel had used: the palette no longer has the input's order.
    // A PNG input: its palette's order does not hold (it has none, or
    // composing made a colour it does not have).
    bool entryReused = false;
    // Which of the 4096 colours whose channels are multiples of 16 are used.
    bool colorGrid[4096] = {};
    bool greyUsed[256] = {};
    bool allGrey = true;
    // Key taken from the first image when it is transparent (an input with
    // an alpha channel: the entry of the one transparent colour, when any
    // pixel is fully transparent).
    bool hasKey = false;
    uint8_t key = 0;
    uint8_t keyRed = 0, keyGreen = 0, keyBlue = 0;
    // The request: keep the input's palette order (where it holds).
    bool keepPalette = false;
    // One bit per 24-bit colour that an opaque pixel uses, so that an RGB key
    // never equals a visible colour; needed until the format is decided.
    std::vector<uint64_t> opaqueColors;
    // Somewhere the cleared canvas can show: the first image does not cover
    // the whole screen, an image is disposed to the background, or the first
    // image has transparent pixels. A PNG input: exactly, some pixel of a
    // frame as shown is fully transparent.
    bool transparencyCanShow = false;
    // Entries of the first image's table that repeat an earlier entry's
    // colour give their pixels to that entry and become free: set before
    // the first image. Never for a PNG input, whose colours are counted
    // once each.
    bool mergeDuplicates = false;
    // An input with an alpha channel: some pixel shown has an alpha between
    // fully transparent and opaque. The entries then are RGBA colours, every
    // fully transparent pixel counted as the one transparent colour, and
    // allGrey covers every pixel that is not fully transparent.
    bool partialAlpha = false;
    // A 16-bit input has a sample that is not a multiple of 257, so that
    // 8 bits cannot hold it. Then allGrey, partialAlpha and
    // transparencyCanShow are those of the 16-bit samples (the other facts
    // count their high bytes).
    bool needs16Bit = false;
    // The input carries an ICC profile (iCCP), which the output keeps: a
    // grey one is valid only in a grey output, a colour one only in an
    // output of colour (RGB, indexed).
    bool greyProfile = false, colorProfile = false;
};

// Bytes of ColorFacts::opaqueColors.
constexpr uint64_t opaqueColorBytes = (uint64_t{1} << 24) / 8;

inline uint32_t packRgb(const uint8_t* c) {
    return static_cast<uint32_t>(c[0]) | (static_cast<uint32_t>(c[1]) << 8) | (static_cast<uint32_t>(c[2]) << 16);
}

inline bool opaqueUses(const ColorFacts& facts, uint32_t rgb) {
    return (facts.opaqueColors[rgb >> 6] >> (rgb & 63)) & 1;
}

} // namespace vireloop
