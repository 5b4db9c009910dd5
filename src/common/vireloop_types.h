// Value types that the GIF side, the APNG side and the deflate encoder share.
// Nothing of the parts is included here, so that every folder can use them.
#pragma once

#include <atomic>
#include <cstdint>

namespace vireloop {

// The PNG colour types, each the number IHDR holds.
enum class ColorType : uint8_t { Grey = 0, Rgb = 2, Indexed = 3, GreyAlpha = 4, Rgba = 6 };

// The types the output is written in and checked in: every one.
constexpr bool isOutputColorType(ColorType type) {
    return type == ColorType::Grey || type == ColorType::Rgb || type == ColorType::Indexed ||
           type == ColorType::GreyAlpha || type == ColorType::Rgba;
}

// The one pixel format of the whole animation, fixed after the first pass.
//
// Key formats (Grey, Rgb, Indexed whose pixels are opaque or the one
// transparent entry) have a transparent key at most. Alpha formats have
// real alpha: GreyAlpha (grey, alpha), Rgba (red, green, blue, alpha), and
// Indexed with any alpha per entry in trns. On the canvases an alpha format
// is given, every fully transparent pixel holds one canonical value, the
// key: the all-zero pixel for GreyAlpha and Rgba (hasKey true, key 0), an
// entry of alpha 0 for Indexed. A pixel is fully opaque when its alpha is
// the largest sample (255, or 65535 at bit depth 16).
struct OutputFormat {
    ColorType colorType = ColorType::Indexed;
    // 8, or 16 for Grey and Rgb without a key, GreyAlpha and Rgba: every
    // sample then two bytes, the most significant first.
    int bitDepth = 8;
    // 1 for Indexed and Grey, 2 for GreyAlpha, 3 for Rgb, 4 for Rgba; twice
    // that at bit depth 16.
    int bytesPerPixel = 1;
    uint8_t palette[256][3] = {};
    int paletteSize = 0;    // 0 to 256; entries written to PLTE (Indexed only)
    uint8_t trns[256] = {}; // bytes of the tRNS chunk; for Indexed the alpha of each entry
    int trnsSize = 0;       // 0: no tRNS chunk (always for GreyAlpha and Rgba)
    bool hasKey = false;
    // Indexed: palette index; Grey: grey level; Rgb: red + 256 * green + 65536 * blue.
    uint32_t key = 0;
    uint8_t keyRed = 0, keyGreen = 0, keyBlue = 0;
};

// Whether the format's pixels carry alpha beyond a transparent key: an
// alpha channel, or a palette with a partly transparent entry or more than
// one fully transparent entry. Such a format is composed with the exact
// OVER of straight alpha; a key format's pixels are opaque or the key.
constexpr bool hasRealAlpha(const OutputFormat& format) {
    if (format.colorType == ColorType::GreyAlpha || format.colorType == ColorType::Rgba)
        return true;
    if (format.colorType != ColorType::Indexed)
        return false;
    int transparent = 0;
    for (int i = 0; i < format.trnsSize && i < 256; ++i) {
        if (format.trns[i] != 0 && format.trns[i] != 255)
            return true;
        transparent += format.trns[i] == 0 ? 1 : 0;
    }
    return transparent > 1;
}

// How long a frame shows: num / den seconds, as an APNG's fcTL gives it (a
// denominator of 0 is read as 100). A GIF's delay of d hundredths is {d, 100}.
struct FrameDelay {
    uint16_t num = 0;
    uint16_t den = 100;
    friend bool operator==(const FrameDelay&, const FrameDelay&) = default;
};

// A frame rectangle in pixels, inside the canvas.
struct FrameRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// What a conversion does beyond the default layout of its output. Each lever
// keeps the pixels, the frames and their delays; the optimisation levels are
// sets of levers (leversOf), and benchmarks turn single levers on and off.
struct Levers {
    // GIF side
    bool neighbourPalette = false; // palette order from colours that sit next to each other
    bool exactTransparency = false; // RGB only where transparency shows in a composed frame
    // Candidate choice and final streams
    uint8_t filters = 0;           // 0: None only; 1: None and Sub; 2: every filter and a per-row choice
    bool rankFinalists = false;    // the two best trials re-ranked by libdeflate's size
    bool rankEveryCandidate = false; // with rankFinalists: every candidate, not only the two best
    bool bestStream = false;       // the smallest of the method's, libdeflate's and zlib's streams
    bool zopfliPostPass = false;   // and Zopfli's, for the slowest level
    // Container
    bool packBits = false;         // bit depth 1, 2 or 4 for palettes of up to 16 entries
    bool oneDataChunk = false;     // one IDAT / fdAT chunk per frame
    bool noText = false;           // no tEXt chunk
    // Whole file: the optimisation level (1 to 3) these levers stand for. A
    // level never writes more bytes than a level below it: the conversion
    // also makes the output of each level below and writes the smallest (on
    // a tie, the higher level's). 0: levers of no level, whose own output is
    // written.
    uint8_t level = 0;
};

constexpr int minLevel = 1, maxLevel = 3, defaultLevel = 1;

// The levers of an optimisation level: 1 is the default layout (no lever),
// 2 every lever that costs at most a few times its time, 3 the slow searches.
// From 2 on, a level never writes more bytes than a level below it.
constexpr Levers leversOf(int level) {
    Levers l;
    l.level = static_cast<uint8_t>(level < minLevel ? minLevel : level > maxLevel ? maxLevel : level);
    if (level < 2)
        return l;
    l.neighbourPalette = true;
    l.exactTransparency = true;
    // Every filter and the per-row choice at 2 already: on the benchmark
    // corpus they saved 59 KB more than None and Sub for 0.4 x more time.
    l.filters = 2;
    l.rankFinalists = true;
    l.rankEveryCandidate = level >= 3;
    l.bestStream = true;
    l.zopfliPostPass = level >= 3;
    l.packBits = true;
    l.oneDataChunk = true;
    l.noText = true;
    return l;
}

// A file as the system knows it (device and inode), whatever name or link
// reaches it: what the output checks compare, never spellings.
struct FileIdentity {
    uint64_t device = 0, inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Asynchronous stop request for a running conversion; polled between frames
// and between deflate blocks. Null means "never stop".
using CancelFlag = const std::atomic<bool>*;

inline bool cancelRequested(CancelFlag cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

} // namespace vireloop
