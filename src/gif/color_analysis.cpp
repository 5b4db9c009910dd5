/*
 * Collects colour facts over a first pass and later turns them to use as index maps.
 * resetColorFacts must come first, since it sizes the colour bit set that addFrame writes to;
 * addFrame and noteCoverage then add to the same ColorFacts image by image. The first image lays
 * down the palette and the key, and later ones match, append or replace entries until the palette
 * is full. Once an output format exists, buildPaletteLookup prepares the sorted search that
 * buildIndexMap uses for an image's colour table.
 */
#include "gif/color_analysis.h"

#include <algorithm>

namespace vireloop {

namespace {

inline bool sameColor(const ColorStat& s, const uint8_t* c) {
    return s.red == c[0] && s.green == c[1] && s.blue == c[2];
}

inline void setColor(ColorStat& s, const uint8_t* c) {
    s.red = c[0];
    s.green = c[1];
    s.blue = c[2];
}

// Pixels of an entry that repeats an earlier opaque entry's colour move to
// that entry; the repeat keeps its colour but no longer counts as used.
void mergeDuplicateEntries(ColorFacts& an) {
    std::pair<uint32_t, int> seen[256];
    int n = 0;
    for (int j = 0; j < 256; ++j) {
        // The key's entry has alpha 0, so it neither absorbs a repeat nor is merged away.
        if (an.stats[j].alpha != 255)
            continue;
        const uint8_t c[3] = {an.stats[j].red, an.stats[j].green, an.stats[j].blue};
        seen[n++] = {packRgb(c), j};
    }
    std::sort(seen, seen + n); // by colour, then by entry
    int first = -1;
    for (int k = 0; k < n; ++k) {
        // The lowest entry of a run of equal colours collects the counts: entries 3 and 7 of one
        // colour with counts 5 and 2 end as 7 and 0. The emptied entry can later be taken over by
        // addFrame.
        if (k == 0 || seen[k].first != seen[k - 1].first) {
            first = seen[k].second;
            continue;
        }
        ColorStat& dup = an.stats[seen[k].second];
        an.stats[first].count += dup.count;
        dup.count = 0;
    }
}

} // namespace

// mergeDuplicates is not reset here, so its setting carries over into the new conversion.
void resetColorFacts(ColorFacts& an, bool keepPalette) {
    for (int j = 0; j < 256; ++j) {
        an.stats[j] = ColorStat{};
        an.stats[j].red = an.stats[j].green = an.stats[j].blue = static_cast<uint8_t>(j);
    }
    an.colorCount = 0;
    std::fill(std::begin(an.colorGrid), std::end(an.colorGrid), false);
    std::fill(std::begin(an.greyUsed), std::end(an.greyUsed), false);
    an.allGrey = true;
    an.paletteFull = false;
    an.entryReused = false;
    an.hasKey = false;
    an.key = an.keyRed = an.keyGreen = an.keyBlue = 0;
    an.keepPalette = keepPalette;
    // One bit for each 24-bit colour, in 262144 words of 64 bits; addFrame indexes them without a
    // bounds check.
    an.opaqueColors.assign((1u << 24) / 64, 0);
    an.transparencyCanShow = false;
}

// Counts the indices first, so that the colour work runs over at most 256 entries instead of over
// the pixels. The position on the screen plays no part: pixels that painting would clip are
// counted too.
void addFrame(ColorFacts& an, const DecodedImage& d, bool first, int globalTableSize) {
    const uint8_t* indices = d.indices;
    const size_t count = d.decoded;
    const ColorTable& table = *d.table;
    const bool transparent = d.transparent;
    const uint8_t transparentIndex = d.transparentIndex;
    const int localTableSize = d.image.localTableSize;
    uint64_t histogram[256] = {};
    for (size_t i = 0; i < count; ++i)
        ++histogram[indices[i]];
    if (transparent) {
        // The key comes from the first image alone; a transparent index in a later image does not
        // change it.
        if (first) {
            an.hasKey = true;
            an.key = transparentIndex;
            an.keyRed = table.rgb[transparentIndex][0];
            an.keyGreen = table.rgb[transparentIndex][1];
            an.keyBlue = table.rgb[transparentIndex][2];
            // Alpha 0 keeps this entry out of the colour matching, the merging and the search for
            // a free entry further down.
            an.stats[transparentIndex].alpha = 0;
        }
        histogram[transparentIndex] = 0; // transparent pixels count as no colour
    }
    for (int j = 0; j < 256; ++j) {
        if (histogram[j] == 0)
            continue;
        const uint8_t* c = table.rgb[j];
        // Marks colours whose three channels are all multiples of 16, at one of 4096 places: (16,
        // 32, 240) goes to 1 * 256 + 2 * 16 + 15 = 303.
        if (c[0] % 16 == 0 && c[1] % 16 == 0 && c[2] % 16 == 0)
            an.colorGrid[(c[0] / 16) * 256 + (c[1] / 16) * 16 + c[2] / 16] = true;
        if (c[0] == c[1] && c[1] == c[2])
            an.greyUsed[c[0]] = true;
        else
            an.allGrey = false;
        const uint32_t rgb = packRgb(c);
        // The upper bits choose the word and the low six the bit: the packed value 130 sets bit 2
        // of word 2.
        an.opaqueColors[rgb >> 6] |= 1ull << (rgb & 63);
    }
    if (first) {
        for (int j = 0; j < 256; ++j) {
            // The alpha set for the key above survives, as setColor writes just the three
            // channels.
            setColor(an.stats[j], table.rgb[j]);
            an.stats[j].count = static_cast<int64_t>(histogram[j]);
        }
        // Indices beyond both tables (they show the grey (j, j, j)) occupy
        // their entries too: later colours must not take them over, and a
        // kept palette must reach them. So does a transparent index beyond
        // them, the key's entry.
        int highestUsed = transparent ? transparentIndex + 1 : 0;
        for (int j = 0; j < 256; ++j)
            if (histogram[j] != 0)
                highestUsed = std::max(highestUsed, j + 1);
        // With a global table of 4, no local one and 9 as the highest index used, the count is 10.
        // Merging comes afterwards and does not lower it, so the entries keep their positions.
        an.colorCount = std::max({globalTableSize, localTableSize, highestUsed});
        if (an.mergeDuplicates)
            mergeDuplicateEntries(an);
        return;
    }
    if (an.paletteFull)
        return; // the colours no longer fit; only the grid and the colour bits matter
    for (int j = 0; j < 256; ++j) {
        if (histogram[j] == 0)
            continue;
        const uint8_t* c = table.rgb[j];
        const int64_t n = static_cast<int64_t>(histogram[j]);
        int found = -1;
        // An entry with alpha 0 is passed over even if its colour matches, since an opaque pixel
        // must not end up on the key.
        for (int e = 0; e < an.colorCount && found < 0; ++e)
            if (an.stats[e].alpha == 255 && sameColor(an.stats[e], c))
                found = e;
        if (found >= 0) {
            an.stats[found].count += n;
            continue;
        }
        if (an.colorCount < 256) {
            setColor(an.stats[an.colorCount], c);
            an.stats[an.colorCount].count = n;
            ++an.colorCount;
            continue;
        }
        // A colour of an earlier table that no pixel has used so far gives way.
        an.entryReused = true;
        int freeEntry = -1;
        // An entry with pixels counted on it is not given up, because earlier images need its
        // colour.
        for (int e = 0; e < 256 && freeEntry < 0; ++e)
            if (an.stats[e].count == 0 && an.stats[e].alpha == 255)
                freeEntry = e;
        if (freeEntry >= 0) {
            setColor(an.stats[freeEntry], c);
            an.stats[freeEntry].count = n;
            continue;
        }
        // The remaining colours of this image go uncounted, but the grid, the grey facts and the
        // colour bits are complete for it, as the loop above ran first.
        an.paletteFull = true;
        return;
    }
}

// The flag is raised here but not lowered, so one image is enough. Background disposal counts for
// any image, because it fills the rectangle with the key; the other tests concern the first image,
// which is painted on the cleared canvas.
void noteCoverage(ColorFacts& an, const DecodedImage& d, bool first, uint16_t screenWidth, uint16_t screenHeight) {
    const ImageDescriptor& image = d.image;
    const size_t decoded = d.decoded;
    if (d.disposal == Disposal::Background)
        an.transparencyCanShow = true;
    if (!first)
        return;
    // Data cut short leaves cleared pixels: a 10 x 10 image with 99 decoded indices does not cover
    // its screen.
    const bool covers = image.left == 0 && image.top == 0 && image.width >= screenWidth &&
                        image.height >= screenHeight &&
                        decoded >= static_cast<size_t>(image.width) * image.height;
    if (!covers || d.transparent)
        an.transparencyCanShow = true;
}

void buildPaletteLookup(const OutputFormat& format, PaletteLookup& lookup) {
    lookup.entries.clear();
    // Entries that are not fully opaque stay out, so that an opaque colour cannot be mapped to the
    // key.
    for (int k = 0; k < format.paletteSize; ++k)
        if (format.trns[k] == 255)
            lookup.entries.emplace_back(packRgb(format.palette[k]), static_cast<uint8_t>(k));
    std::sort(lookup.entries.begin(), lookup.entries.end());
    // Equal colours: keep the first position, which sorts first.
    lookup.entries.erase(std::unique(lookup.entries.begin(), lookup.entries.end(),
                                     [](const auto& a, const auto& b) { return a.first == b.first; }),
                         lookup.entries.end());
}

void buildIndexMap(const OutputFormat& format, const PaletteLookup& lookup, const ColorTable& table,
                   bool transparent, uint8_t transparentIndex, IndexMap& out) {
    // Holds until one index maps elsewhere; paintImage uses it to copy rows without a lookup.
    out.identity = true;
    for (int j = 0; j < 256; ++j) {
        uint8_t v;
        if (transparent && j == transparentIndex) {
            // Tested before the colour, since a transparent index may carry the same colour as an
            // opaque one.
            v = static_cast<uint8_t>(format.key);
        } else if (format.colorType == ColorType::Grey) {
            // One channel is enough where red, green and blue are equal.
            v = table.rgb[j][0];
        } else {
            const uint32_t rgb = packRgb(table.rgb[j]);
            // Position 0 sorts before or equal to any stored position, so the search lands on the
            // colour's entry wherever it is: (rgb, 0) finds (rgb, 5).
            const auto it = std::lower_bound(lookup.entries.begin(), lookup.entries.end(),
                                             std::make_pair(rgb, uint8_t{0}));
            v = it != lookup.entries.end() && it->first == rgb ? it->second : static_cast<uint8_t>(j);
        }
        out.map[j] = v;
        if (v != j)
            out.identity = false;
    }
}

} // namespace vireloop
