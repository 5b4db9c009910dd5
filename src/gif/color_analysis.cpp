#include "gif/color_analysis.h"

#include <algorithm>

namespace vireloop {

namespace {

inline uint32_t packRgb(const uint8_t* c) {
    return static_cast<uint32_t>(c[0]) | (static_cast<uint32_t>(c[1]) << 8) |
           (static_cast<uint32_t>(c[2]) << 16);
}

inline bool sameColour(const ColorStat& s, const uint8_t* c) {
    return s.red == c[0] && s.green == c[1] && s.blue == c[2];
}

inline void setColour(ColorStat& s, const uint8_t* c) {
    s.red = c[0];
    s.green = c[1];
    s.blue = c[2];
}

bool opaqueUses(const ColorAnalyzer& an, uint32_t rgb) {
    return (an.opaqueColours[rgb >> 6] >> (rgb & 63)) & 1;
}

// Rule B: 8-bit grey with a level that no opaque pixel uses as the key.
void decideGrey(ColorAnalyzer& an, OutputFormat& f) {
    f.colorType = 0;
    f.bytesPerPixel = 1;
    f.paletteSize = 0;
    if (an.hasKey) {
        const uint8_t v = an.stats[an.key].red;
        if (!an.greyUsed[v]) {
            f.hasKey = true;
            f.key = v;
            f.trns[0] = 0;
            f.trns[1] = v;
            f.trnsSize = 2;
            return;
        }
        f.key = v; // dropped; kept as the fill value if no level is free
    }
    for (int v = 0; v < 256; ++v) {
        if (!an.greyUsed[v]) {
            f.hasKey = true;
            f.key = static_cast<uint32_t>(v);
            f.trns[0] = 0;
            f.trns[1] = static_cast<uint8_t>(v);
            f.trnsSize = 2;
            return;
        }
    }
}

// Rule A: the palette in the GIF's own order.
void decideKeptPalette(ColorAnalyzer& an, OutputFormat& f) {
    for (int j = 0; j < an.colorCount; ++j) {
        f.palette[j][0] = an.stats[j].red;
        f.palette[j][1] = an.stats[j].green;
        f.palette[j][2] = an.stats[j].blue;
    }
    f.paletteSize = an.colorCount;
    int key = -1;
    if (an.hasKey) {
        key = an.key;
    } else {
        for (int j = 0; j < 256 && key < 0; ++j)
            if (an.stats[j].count == 0)
                key = j;
    }
    if (key < 0)
        return;
    f.hasKey = true;
    f.key = static_cast<uint32_t>(key);
    f.trns[key] = 0;
    f.trnsSize = key + 1;
    if (key + 1 > f.paletteSize) {
        for (int j = an.colorCount; j <= key; ++j) {
            f.palette[j][0] = an.stats[j].red;
            f.palette[j][1] = an.stats[j].green;
            f.palette[j][2] = an.stats[j].blue;
        }
        f.paletteSize = key + 1;
    }
}

int sortedPaletteKey(const ColorAnalyzer& an) {
    int key = an.hasKey ? an.key : -1;
    if (key < 0)
        for (int j = 0; j < 256 && key < 0; ++j)
            if (an.stats[j].count == 0)
                key = j;
    return key;
}

// Rule C: the palette sorted by use, the key first.
void decideSortedPalette(ColorAnalyzer& an, OutputFormat& f) {
    const int key = sortedPaletteKey(an);
    ColorStat sorted[256];
    std::copy(std::begin(an.stats), std::end(an.stats), sorted);
    if (key >= 0)
        sorted[key].alpha = 0;
    std::sort(std::begin(sorted), std::end(sorted), [](const ColorStat& a, const ColorStat& b) {
        if (a.alpha != b.alpha) return a.alpha < b.alpha;
        if (a.count != b.count) return a.count > b.count;
        if (a.red != b.red) return a.red < b.red;
        if (a.green != b.green) return a.green < b.green;
        return a.blue < b.blue;
    });
    f.paletteSize = 0;
    f.trnsSize = 0;
    for (int j = 0; j < 256; ++j) {
        const ColorStat& s = sorted[j];
        f.palette[j][0] = s.red;
        f.palette[j][1] = s.green;
        f.palette[j][2] = s.blue;
        f.trns[j] = s.alpha;
        if (s.count != 0 || s.alpha != 255)
            f.paletteSize = j + 1;
        if (s.alpha != 255)
            f.trnsSize = j + 1;
        if (s.alpha == 0) {
            f.hasKey = true;
            f.key = static_cast<uint32_t>(j);
        }
    }
}

// Rule D: RGB, with a key colour that no opaque pixel uses.
void decideRgb(ColorAnalyzer& an, OutputFormat& f) {
    f.colorType = 2;
    f.bytesPerPixel = 3;
    f.paletteSize = 0;
    int64_t rgb = -1;
    if (an.hasKey) {
        const uint8_t c[3] = {an.keyRed, an.keyGreen, an.keyBlue};
        if (!opaqueUses(an, packRgb(c)))
            rgb = packRgb(c);
    }
    if (rgb < 0) {
        for (int c = 0; c < 4096; ++c) {
            if (!an.colorGrid[c]) {
                const uint8_t col[3] = {static_cast<uint8_t>(((c >> 8) & 15) * 16),
                                        static_cast<uint8_t>(((c >> 4) & 15) * 16),
                                        static_cast<uint8_t>((c & 15) * 16)};
                rgb = packRgb(col);
                break;
            }
        }
    }
    // Every grid colour is used. A key is still needed when the first image
    // is transparent or the cleared canvas shows: take the first colour that
    // no opaque pixel uses.
    if (rgb < 0 && (an.hasKey || an.transparencyCanShow)) {
        for (uint32_t w = 0; w < an.opaqueColours.size() && rgb < 0; ++w) {
            if (an.opaqueColours[w] != ~0ull) {
                int bit = 0;
                while ((an.opaqueColours[w] >> bit) & 1)
                    ++bit;
                rgb = static_cast<int64_t>(w * 64 + static_cast<uint32_t>(bit));
            }
        }
    }
    if (rgb < 0)
        return;
    f.hasKey = true;
    f.keyRed = static_cast<uint8_t>(rgb & 255);
    f.keyGreen = static_cast<uint8_t>((rgb >> 8) & 255);
    f.keyBlue = static_cast<uint8_t>((rgb >> 16) & 255);
    f.key = static_cast<uint32_t>(rgb);
    const uint8_t trns[6] = {0, f.keyRed, 0, f.keyGreen, 0, f.keyBlue};
    std::copy(trns, trns + 6, f.trns);
    f.trnsSize = 6;
}

// Pixels of an entry that repeats an earlier opaque entry's colour move to
// that entry; the repeat keeps its colour but no longer counts as used.
void mergeDuplicateEntries(ColorAnalyzer& an) {
    std::pair<uint32_t, int> seen[256];
    int n = 0;
    for (int j = 0; j < 256; ++j) {
        if (an.stats[j].alpha != 255)
            continue;
        const uint8_t c[3] = {an.stats[j].red, an.stats[j].green, an.stats[j].blue};
        seen[n++] = {packRgb(c), j};
    }
    std::sort(seen, seen + n); // by colour, then by entry
    int first = -1;
    for (int k = 0; k < n; ++k) {
        if (k == 0 || seen[k].first != seen[k - 1].first) {
            first = seen[k].second;
            continue;
        }
        ColorStat& dup = an.stats[seen[k].second];
        an.stats[first].count += dup.count;
        dup.count = 0;
    }
}

int countGreyLevels(const ColorAnalyzer& an) {
    return static_cast<int>(std::count(std::begin(an.greyUsed), std::end(an.greyUsed), true));
}

} // namespace

void resetColorAnalyzer(ColorAnalyzer& an, bool keepPalette) {
    for (int j = 0; j < 256; ++j) {
        an.stats[j] = ColorStat{};
        an.stats[j].red = an.stats[j].green = an.stats[j].blue = static_cast<uint8_t>(j);
    }
    an.colorCount = 0;
    std::fill(std::begin(an.colorGrid), std::end(an.colorGrid), false);
    std::fill(std::begin(an.greyUsed), std::end(an.greyUsed), false);
    an.allGrey = true;
    an.colorType = 3;
    an.bytesPerPixel = 1;
    an.hasKey = false;
    an.key = an.keyRed = an.keyGreen = an.keyBlue = 0;
    an.keepPalette = keepPalette;
    an.opaqueColours.assign((1u << 24) / 64, 0);
    an.transparencyCanShow = false;
}

void addFrame(ColorAnalyzer& an, const uint8_t* indices, size_t count, const ColorTable& table,
              bool transparent, uint8_t transparentIndex, bool first, int globalTableSize,
              int localTableSize) {
    uint64_t histogram[256] = {};
    for (size_t i = 0; i < count; ++i)
        ++histogram[indices[i]];
    if (transparent) {
        if (first) {
            an.hasKey = true;
            an.key = transparentIndex;
            an.keyRed = table.rgb[transparentIndex][0];
            an.keyGreen = table.rgb[transparentIndex][1];
            an.keyBlue = table.rgb[transparentIndex][2];
            an.stats[transparentIndex].alpha = 0;
        }
        histogram[transparentIndex] = 0; // transparent pixels count as no colour
    }
    for (int j = 0; j < 256; ++j) {
        if (histogram[j] == 0)
            continue;
        const uint8_t* c = table.rgb[j];
        if (c[0] % 16 == 0 && c[1] % 16 == 0 && c[2] % 16 == 0)
            an.colorGrid[(c[0] / 16) * 256 + (c[1] / 16) * 16 + c[2] / 16] = true;
        if (c[0] == c[1] && c[1] == c[2])
            an.greyUsed[c[0]] = true;
        else
            an.allGrey = false;
        const uint32_t rgb = packRgb(c);
        an.opaqueColours[rgb >> 6] |= 1ull << (rgb & 63);
    }
    if (first) {
        for (int j = 0; j < 256; ++j) {
            setColour(an.stats[j], table.rgb[j]);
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
        an.colorCount = std::max({globalTableSize, localTableSize, highestUsed});
        if (an.mergeDuplicates)
            mergeDuplicateEntries(an);
        return;
    }
    if (an.colorType == 2)
        return; // the colours no longer fit; only the grid and the colour bits matter
    for (int j = 0; j < 256; ++j) {
        if (histogram[j] == 0)
            continue;
        const uint8_t* c = table.rgb[j];
        const int64_t n = static_cast<int64_t>(histogram[j]);
        int found = -1;
        for (int e = 0; e < an.colorCount && found < 0; ++e)
            if (an.stats[e].alpha == 255 && sameColour(an.stats[e], c))
                found = e;
        if (found >= 0) {
            an.stats[found].count += n;
            continue;
        }
        if (an.colorCount < 256) {
            setColour(an.stats[an.colorCount], c);
            an.stats[an.colorCount].count = n;
            ++an.colorCount;
            continue;
        }
        // A colour of an earlier table that no pixel has used so far gives way.
        an.keepPalette = false;
        int freeEntry = -1;
        for (int e = 0; e < 256 && freeEntry < 0; ++e)
            if (an.stats[e].count == 0 && an.stats[e].alpha == 255)
                freeEntry = e;
        if (freeEntry >= 0) {
            setColour(an.stats[freeEntry], c);
            an.stats[freeEntry].count = n;
            continue;
        }
        an.colorType = 2;
        an.bytesPerPixel = 3;
        return;
    }
}

void noteCoverage(ColorAnalyzer& an, const ImageDescriptor& image, size_t decoded, Disposal disposal,
                  bool first, bool transparent, uint16_t screenWidth, uint16_t screenHeight) {
    if (disposal == Disposal::Background)
        an.transparencyCanShow = true;
    if (!first)
        return;
    const bool covers = image.left == 0 && image.top == 0 && image.width >= screenWidth &&
                        image.height >= screenHeight &&
                        decoded >= static_cast<size_t>(image.width) * image.height;
    if (!covers || transparent)
        an.transparencyCanShow = true;
}

bool optimisedPaletteApplies(const ColorAnalyzer& an) {
    return an.colorType == 3 && !an.keepPalette && !(an.allGrey && countGreyLevels(an) > 192);
}

int optimisedPaletteKey(const ColorAnalyzer& an) { return sortedPaletteKey(an); }

OutputFormat orderedPaletteFormat(const ColorAnalyzer& an, const std::vector<int>& order) {
    OutputFormat f;
    std::fill(std::begin(f.trns), std::end(f.trns), uint8_t{255});
    const int key = sortedPaletteKey(an);
    int j = 0;
    auto put = [&](const ColorStat& s) {
        f.palette[j][0] = s.red;
        f.palette[j][1] = s.green;
        f.palette[j][2] = s.blue;
        ++j;
    };
    if (key >= 0) {
        put(an.stats[key]);
        f.trns[0] = 0;
        f.trnsSize = 1;
        f.hasKey = true;
        f.key = 0;
    }
    for (int e : order)
        put(an.stats[e]);
    f.paletteSize = j;
    return f;
}

OutputFormat decideFormat(ColorAnalyzer& an) {
    OutputFormat f;
    std::fill(std::begin(f.trns), std::end(f.trns), uint8_t{255});
    if (an.colorType == 3) {
        if (an.keepPalette)
            decideKeptPalette(an, f);
        else if (an.allGrey && countGreyLevels(an) > 192)
            decideGrey(an, f);
        else
            decideSortedPalette(an, f);
        // Without a key the cleared canvas would come out opaque wherever a
        // viewer shows it transparent: such animations need RGB and its key.
        if (f.hasKey || !an.transparencyCanShow)
            return f;
        f = OutputFormat{};
    }
    decideRgb(an, f);
    return f;
}

void buildPaletteLookup(const OutputFormat& format, PaletteLookup& lookup) {
    lookup.entries.clear();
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
    out.identity = true;
    for (int j = 0; j < 256; ++j) {
        uint8_t v;
        if (transparent && j == transparentIndex) {
            v = static_cast<uint8_t>(format.key);
        } else if (format.colorType == 0) {
            v = table.rgb[j][0];
        } else {
            const uint32_t rgb = packRgb(table.rgb[j]);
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
