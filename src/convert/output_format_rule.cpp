#include "convert/output_format_rule.h"

#include <algorithm>

#include "convert/palette_trial.h"

namespace vireloop {

namespace {

int countGreyLevels(const ColorFacts& an) {
    return static_cast<int>(std::count(std::begin(an.greyUsed), std::end(an.greyUsed), true));
}

// Rule A applies: the order is asked for and no later colour broke it.
bool keepsInputOrder(const ColorFacts& an) { return an.keepPalette && !an.entryReused; }

// Rule B applies (when A does not). A grey profile asks for grey whatever
// the number of levels; a colour one forbids it.
bool greyFits(const ColorFacts& an) {
    if (an.colorProfile)
        return false;
    return an.allGrey && (an.greyProfile || countGreyLevels(an) > 192);
}

// Rule B: 8-bit grey with a level that no opaque pixel uses as the key.
void decideGrey(const ColorFacts& an, OutputFormat& f) {
    f.colorType = ColorType::Grey;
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

// Rule A: the palette in the input's own order.
void decideKeptPalette(const ColorFacts& an, OutputFormat& f) {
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

int sortedPaletteKey(const ColorFacts& an) {
    int key = an.hasKey ? an.key : -1;
    if (key < 0)
        for (int j = 0; j < 256 && key < 0; ++j)
            if (an.stats[j].count == 0)
                key = j;
    return key;
}

// Rule C: the palette sorted by use, the key first.
void decideSortedPalette(const ColorFacts& an, OutputFormat& f) {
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
void decideRgb(const ColorFacts& an, bool transparencyCanShow, OutputFormat& f) {
    f.colorType = ColorType::Rgb;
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
    if (rgb < 0 && (an.hasKey || transparencyCanShow)) {
        for (uint32_t w = 0; w < an.opaqueColors.size() && rgb < 0; ++w) {
            if (an.opaqueColors[w] != ~0ull) {
                int bit = 0;
                while ((an.opaqueColors[w] >> bit) & 1)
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

// Rule C in the given order of the used entries (each entry that pixels use
// exactly once) instead of by use; the key stays first.
OutputFormat orderedPaletteFormat(const ColorFacts& an, const std::vector<int>& order) {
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

// Rule C's neighbour order replaces the order by use unless the order by use
// measures clearly smaller: one frame's trial misjudges the whole animation
// (on the benchmark corpus, taking the neighbour order whenever it does not
// lose clearly saved 70 KB where the opposite rule lost).
void chooseNeighbourOrder(const ColorFacts& an, const ShownFacts& shown, FormatChoice& choice) {
    const OutputFormat ordered = orderedPaletteFormat(an, neighbourChain(an, *shown.pairs, sortedPaletteKey(an) >= 0));
    const std::vector<uint32_t>& frame = *shown.firstFrame;
    choice.trialByUse = paletteTrialSize(frame, shown.width, shown.height, choice.format, shown.filters);
    choice.trialByNeighbours = paletteTrialSize(frame, shown.width, shown.height, ordered, shown.filters);
    if (!(choice.trialByUse < choice.trialByNeighbours - choice.trialByNeighbours / 64))
        choice.format = ordered;
}

// Rule C's last step: the input's own palette order, where it is offered,
// replaces the order chosen when it measures no larger on the first frame
// (re-encoding a file whose order was already chosen for size keeps it).
void chooseInputOrder(const ShownFacts& shown, bool transparencyCanShow, FormatChoice& choice) {
    OutputFormat kept;
    std::fill(std::begin(kept.trns), std::end(kept.trns), uint8_t{255});
    decideKeptPalette(*shown.inputOrder, kept);
    if (!kept.hasKey && transparencyCanShow)
        return;
    const std::vector<uint32_t>& frame = *shown.firstFrame;
    const uint64_t own = paletteTrialSize(frame, shown.width, shown.height, choice.format, shown.filters);
    if (paletteTrialSize(frame, shown.width, shown.height, kept, shown.filters) <= own)
        choice.format = kept;
}

// Rule E: the RGBA colours as palette and alpha table; a transparent entry
// whenever there is room, as the key formats take one.
void decideAlphaPalette(const ColorFacts& an, OutputFormat& f) {
    f.colorType = ColorType::Indexed;
    f.bytesPerPixel = 1;
    ColorStat entries[256];
    int n = an.colorCount;
    std::copy(an.stats, an.stats + n, entries);
    if (!an.hasKey && n < 256)
        entries[n++] = ColorStat{0, 0, 0, 0, 0};
    if (!keepsInputOrder(an)) {
        auto group = [](const ColorStat& s) { return s.alpha == 0 ? 0 : s.alpha < 255 ? 1 : 2; };
        std::sort(entries, entries + n, [&](const ColorStat& a, const ColorStat& b) {
            if (group(a) != group(b)) return group(a) < group(b);
            if (a.count != b.count) return a.count > b.count;
            if (a.alpha != b.alpha) return a.alpha < b.alpha;
            if (a.red != b.red) return a.red < b.red;
            if (a.green != b.green) return a.green < b.green;
            return a.blue < b.blue;
        });
    }
    f.paletteSize = n;
    f.trnsSize = 0;
    f.hasKey = false;
    for (int j = 0; j < n; ++j) {
        f.palette[j][0] = entries[j].red;
        f.palette[j][1] = entries[j].green;
        f.palette[j][2] = entries[j].blue;
        f.trns[j] = entries[j].alpha;
        if (entries[j].alpha != 255)
            f.trnsSize = j + 1;
        if (entries[j].alpha == 0 && !f.hasKey) {
            f.hasKey = true;
            f.key = static_cast<uint32_t>(j);
        }
    }
}

// Rules E to G. The canonical transparent pixel of F and G is all zeros.
void decideAlphaFormat(const ColorFacts& an, OutputFormat& f) {
    if (!an.paletteFull && !an.greyProfile) {
        decideAlphaPalette(an, f);
        return;
    }
    const bool grey = an.greyProfile || (an.allGrey && !an.colorProfile);
    f.colorType = grey ? ColorType::GreyAlpha : ColorType::Rgba;
    f.bytesPerPixel = grey ? 2 : 4;
    f.paletteSize = 0;
    f.trnsSize = 0;
    f.hasKey = true;
    f.key = 0;
}

// Rule H: 16-bit samples, with no key at that depth: grey or RGB when every
// pixel shown is opaque, grey and alpha or RGBA otherwise. The canonical
// transparent pixel of the alpha formats is all zeros.
void decideSixteenBit(const ColorFacts& an, bool transparencyCanShow, OutputFormat& f) {
    const bool grey = an.greyProfile || (an.allGrey && !an.colorProfile);
    const bool alpha = an.partialAlpha || an.hasKey || transparencyCanShow;
    f.bitDepth = 16;
    if (alpha)
        f.colorType = grey ? ColorType::GreyAlpha : ColorType::Rgba;
    else
        f.colorType = grey ? ColorType::Grey : ColorType::Rgb;
    f.bytesPerPixel = 2 * (grey ? 1 : 3) + (alpha ? 2 : 0);
    f.paletteSize = 0;
    f.trnsSize = 0;
    f.hasKey = alpha;
    f.key = 0;
}

} // namespace

FormatChoice chooseOutputFormat(const ColorFacts& an, const ShownFacts& shown) {
    const bool transparencyCanShow = shown.composed ? shown.transparencyShows : an.transparencyCanShow;
    FormatChoice choice;
    OutputFormat& f = choice.format;
    std::fill(std::begin(f.trns), std::end(f.trns), uint8_t{255});
    if (an.needs16Bit) {
        decideSixteenBit(an, transparencyCanShow, f);
        return choice;
    }
    if (an.partialAlpha) {
        decideAlphaFormat(an, f);
        return choice;
    }
    if (!an.paletteFull) {
        const bool ownOrder = !keepsInputOrder(an) && !greyFits(an);
        if (keepsInputOrder(an))
            decideKeptPalette(an, f);
        else if (greyFits(an))
            decideGrey(an, f);
        else
            decideSortedPalette(an, f);
        // Without a key the cleared canvas would come out opaque wherever a
        // viewer shows it transparent: such animations need RGB and its key.
        if (f.hasKey || !transparencyCanShow) {
            if (ownOrder && shown.pairs != nullptr && shown.firstFrame != nullptr)
                chooseNeighbourOrder(an, shown, choice);
            if (ownOrder && shown.inputOrder != nullptr && shown.firstFrame != nullptr)
                chooseInputOrder(shown, transparencyCanShow, choice);
            return choice;
        }
        f = OutputFormat{};
    }
    if (an.greyProfile) {
        // Grey without a free level for the key, or too many colours for
        // the palette: grey and alpha holds any transparency.
        decideAlphaFormat(an, f);
        return choice;
    }
    decideRgb(an, transparencyCanShow, f);
    return choice;
}

} // namespace vireloop
