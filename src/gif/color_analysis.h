// Colour analysis: watches every image of the first pass and gathers the
// colour facts from which the driver's rule fixes the output format; then,
// for the second pass, maps each image's colour indices into that format.
#pragma once

#include <cstdint>
#include <vector>

#include "common/color_facts.h"
#include "common/vireloop_types.h"
#include "gif/gif_reader.h"

namespace vireloop {

// Resets the facts for a new conversion; keepPalette as the request's.
void resetColorFacts(ColorFacts& an, bool keepPalette);

// First pass, once per image: counts the colours of the decoded indices.
void addFrame(ColorFacts& an, const DecodedImage& d, bool first, int globalTableSize);

// Notes what of the cleared canvas an image leaves visible (first pass).
void noteCoverage(ColorFacts& an, const DecodedImage& d, bool first, uint16_t screenWidth, uint16_t screenHeight);

struct IndexMap {
    uint8_t map[256];
    bool identity = false;
};

// For indexed output: each opaque palette colour with its first position,
// sorted by colour, so that an image's index map costs 256 searches.
struct PaletteLookup {
    std::vector<std::pair<uint32_t, uint8_t>> entries;
};
void buildPaletteLookup(const OutputFormat& format, PaletteLookup& lookup);

// Indexed and grey output: the output sample of every GIF colour index.
// Indexed, a colour maps to the first opaque palette entry of that colour, or
// to the index itself when no pixel used it in the first pass.
void buildIndexMap(const OutputFormat& format, const PaletteLookup& lookup, const ColorTable& table,
                   bool transparent, uint8_t transparentIndex, IndexMap& out);

} // namespace vireloop
