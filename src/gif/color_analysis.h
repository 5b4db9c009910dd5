// Colour analysis: watches every image of the first pass and then fixes one
// output pixel format for the whole animation (indexed with one palette,
// 8-bit grey, or 24-bit RGB), with a transparent key whenever a value is free.
#pragma once

#include <cstdint>
#include <vector>

#include "common/vireloop_types.h"
#include "gif/gif_reader.h"

namespace vireloop {

struct ColorStat {
    int64_t count = 0; // opaque pixels of this colour; 64 bits so that long animations cannot overflow it
    uint8_t red = 0, green = 0, blue = 0;
    uint8_t alpha = 255; // 255 opaque; 0 for the entry that is the transparent key
};

struct ColorAnalyzer {
    ColorStat stats[256];
    int colorCount = 0;
    bool colorGrid[4096] = {};
    bool greyUsed[256] = {};
    bool allGrey = true;
    int colorType = 3;
    int bytesPerPixel = 1;
    // Key taken from the first image when it is transparent.
    bool hasKey = false;
    uint8_t key = 0;
    uint8_t keyRed = 0, keyGreen = 0, keyBlue = 0;
    // Keep the GIF's palette order (while it can be kept); false: sort it.
    bool keepPalette = false;
    // One bit per 24-bit colour that an opaque pixel uses, so that an RGB key
    // never equals a visible colour; needed until the format is decided.
    std::vector<uint64_t> opaqueColours;
    // Somewhere the cleared canvas can show: the first image does not cover
    // the whole screen, an image is disposed to the background, or the first
    // image has transparent pixels.
    bool transparencyCanShow = false;
    // Entries of the first image's table that repeat an earlier entry's
    // colour give their pixels to that entry and become free: set before
    // the first image.
    bool mergeDuplicates = false;
};

// Bytes of ColorAnalyzer::opaqueColours.
constexpr uint64_t opaqueColourBytes = (uint64_t{1} << 24) / 8;

// Resets the analyzer for a new conversion.
void resetColorAnalyzer(ColorAnalyzer& an, bool keepPalette);

// First pass, once per image: count is the number of indices that were
// really decoded (at most width x height).
void addFrame(ColorAnalyzer& an, const uint8_t* indices, size_t count, const ColorTable& table,
              bool transparent, uint8_t transparentIndex, bool first, int globalTableSize,
              int localTableSize);

// Notes what of the cleared canvas an image leaves visible (first pass).
void noteCoverage(ColorAnalyzer& an, const ImageDescriptor& image, size_t decoded, Disposal disposal,
                  bool first, bool transparent, uint16_t screenWidth, uint16_t screenHeight);

OutputFormat decideFormat(ColorAnalyzer& an);

// True when decideFormat gives a palette of its own order (rule C): indexed,
// not the kept order and not grey.
bool optimisedPaletteApplies(const ColorAnalyzer& an);

// The format of rule C with the used entries in the given order (each entry
// that pixels use exactly once) instead of by use; the key stays first.
// Only where optimisedPaletteApplies.
OutputFormat orderedPaletteFormat(const ColorAnalyzer& an, const std::vector<int>& order);

// The entry rule C makes the key: the first image's, else the first entry no
// pixel uses; -1 when there is none.
int optimisedPaletteKey(const ColorAnalyzer& an);

struct IndexMap {
    uint8_t map[256];
    bool identity = false;
};

// For colour type 3: each opaque palette colour with its first position,
// sorted by colour, so that an image's index map costs 256 searches.
struct PaletteLookup {
    std::vector<std::pair<uint32_t, uint8_t>> entries;
};
void buildPaletteLookup(const OutputFormat& format, PaletteLookup& lookup);

// Colour types 3 and 0: the output sample of every GIF colour index. For
// type 3 a colour maps to the first opaque palette entry of that colour, or
// to the index itself when no pixel used it in the first pass.
void buildIndexMap(const OutputFormat& format, const PaletteLookup& lookup, const ColorTable& table,
                   bool transparent, uint8_t transparentIndex, IndexMap& out);

} // namespace vireloop
