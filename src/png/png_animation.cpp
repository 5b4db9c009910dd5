#include "png/png_animation.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vireloop {

namespace {

// An RGBA colour as one number; every fully transparent pixel is the one
// transparent colour 0.
inline uint32_t canonicalRgba(const uint8_t* p) {
    if (p[3] == 0)
        return 0;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Up to 257 colours and a number for each, by open addressing.
class ColorNumbers {
public:
    ColorNumbers() { std::fill(std::begin(numbers_), std::end(numbers_), -1); }
    // The colour's number, or -1.
    int find(uint32_t color) const {
        for (uint32_t i = slotOf(color);; i = (i + 1) % slots) {
            if (numbers_[i] < 0)
                return -1;
            if (colors_[i] == color)
                return numbers_[i];
        }
    }
    // Gives color the number unless it has one; at most 257 colours.
    void add(uint32_t color, int number) {
        uint32_t i = slotOf(color);
        while (numbers_[i] >= 0 && colors_[i] != color)
            i = (i + 1) % slots;
        if (numbers_[i] < 0) {
            colors_[i] = color;
            numbers_[i] = static_cast<int16_t>(number);
        }
    }

private:
    static constexpr uint32_t slots = 1024;
    static uint32_t slotOf(uint32_t color) { return (color * 2654435761u) >> 22; }
    uint32_t colors_[slots] = {};
    int16_t numbers_[slots];
};

// The 8-bit RGBA of a pixel of the reader's canvas; for 16-bit samples the
// high bytes, with needs16Bit set when a sample is not a multiple of 257.
inline const uint8_t* pixel8(const uint8_t* p, uint8_t sampleBytes, uint8_t (&buffer)[4], bool& needs16Bit) {
    if (sampleBytes == 1)
        return p;
    for (int c = 0; c < 4; ++c) {
        buffer[c] = p[2 * c];
        if (!fitsEightBits(p + 2 * c))
            needs16Bit = true;
    }
    return buffer;
}

// The facts of 16-bit samples that their high bytes cannot tell: whether
// every colour shown is grey, and which alphas show (an alpha of 0x00FF is
// neither transparent nor opaque).
struct SixteenBitFacts {
    bool allGrey = true, transparent = false, partialAlpha = false;
    void add(const uint8_t* p) {
        const uint16_t a = sample16(p + 6);
        if (a == 0) {
            transparent = true;
            return;
        }
        if (a != 0xFFFF)
            partialAlpha = true;
        if (sample16(p) != sample16(p + 2) || sample16(p + 2) != sample16(p + 4))
            allGrey = false;
    }
    static uint16_t sample16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
};

// The rectangles of a frame that may differ from the frame before: the
// frame's own, and the area the frame before gave back by its dispose_op.
int changedRects(const PngFrame& f, bool first, const FrameRect& canvas, const FrameRect& lastRect,
                 PngDispose lastDispose, FrameRect (&out)[2]) {
    if (first) {
        out[0] = canvas;
        return 1;
    }
    out[0] = f.rect;
    if (lastDispose == PngDispose::None)
        return 1;
    const FrameRect& r = f.rect;
    const bool inside = lastRect.x >= r.x && lastRect.y >= r.y && lastRect.x + lastRect.width <= r.x + r.width &&
                        lastRect.y + lastRect.height <= r.y + r.height;
    if (inside)
        return 1;
    out[1] = lastRect;
    return 2;
}

// What the first pass learns of each pixel it looks at.
class FactsGatherer {
public:
    explicit FactsGatherer(ColorFacts& facts) : f_(facts) {}

    // Counts the pixel; returns its node for the neighbour pairs: its
    // entry, the key node when it is fully transparent, -1 once the colours
    // no longer fit one palette.
    int add(const uint8_t* p) {
        const uint32_t color = canonicalRgba(p);
        if (color == lastColor_ && started_) {
            if (lastEntry_ >= 0 && p[3] != 0)
                ++f_.stats[lastEntry_].count;
            return node(p);
        }
        started_ = true;
        lastColor_ = color;
        const uint8_t a = p[3];
        if (a == 0) {
            f_.transparencyCanShow = true;
        } else {
            const bool grey = p[0] == p[1] && p[1] == p[2];
            if (!grey)
                f_.allGrey = false;
            if (a != 255) {
                f_.partialAlpha = true;
            } else {
                if (p[0] % 16 == 0 && p[1] % 16 == 0 && p[2] % 16 == 0)
                    f_.colorGrid[(p[0] / 16) * 256 + (p[1] / 16) * 16 + p[2] / 16] = true;
                if (grey)
                    f_.greyUsed[p[0]] = true;
                const uint32_t rgb = packRgb(p);
                f_.opaqueColors[rgb >> 6] |= 1ull << (rgb & 63);
            }
        }
        lastEntry_ = entryOf(color, p);
        if (lastEntry_ >= 0 && a != 0)
            ++f_.stats[lastEntry_].count;
        return node(p);
    }

private:
    int node(const uint8_t* p) const { return lastEntry_ < 0 ? -1 : p[3] == 0 ? neighbourKeyNode : lastEntry_; }

    int entryOf(uint32_t color, const uint8_t* p) {
        if (f_.paletteFull)
            return -1; // the counts no longer matter
        const int found = numbers_.find(color);
        if (found >= 0)
            return found;
        if (f_.colorCount == 256) {
            f_.paletteFull = true;
            return -1;
        }
        const int e = f_.colorCount++;
        ColorStat& s = f_.stats[e];
        s.count = 0;
        s.red = p[3] == 0 ? 0 : p[0];
        s.green = p[3] == 0 ? 0 : p[1];
        s.blue = p[3] == 0 ? 0 : p[2];
        s.alpha = p[3];
        if (p[3] == 0) {
            f_.hasKey = true;
            f_.key = static_cast<uint8_t>(e);
        }
        numbers_.add(color, e);
        return e;
    }

    ColorFacts& f_;
    ColorNumbers numbers_;
    uint32_t lastColor_ = 0;
    int lastEntry_ = -1;
    bool started_ = false;
};

void resetFacts(ColorFacts& f) {
    const bool keepPalette = f.keepPalette;
    std::vector<uint64_t> opaque = std::move(f.opaqueColors);
    f = ColorFacts{};
    for (int j = 0; j < 256; ++j)
        f.stats[j].red = f.stats[j].green = f.stats[j].blue = static_cast<uint8_t>(j);
    f.keepPalette = keepPalette;
    opaque.assign(opaqueColorBytes / 8, 0);
    f.opaqueColors = std::move(opaque);
}

// An indexed input whose every colour shown is one of its palette's entries
// keeps the palette's order when the request asks for it: the entries
// become the facts' stats in the file's order, each colour counted at its
// first entry. Otherwise the order counts as broken (entryReused).
void applyFilePalette(const PngInfo& info, ColorFacts& f) {
    if (!f.keepPalette || info.header.colorType != ColorType::Indexed || f.paletteFull) {
        f.entryReused = f.keepPalette;
        return;
    }
    const size_t entries = info.palette.size() / 3;
    ColorNumbers firstEntry;
    ColorStat stats[256];
    for (size_t j = 0; j < entries; ++j) {
        const uint8_t rgba[4] = {info.palette[3 * j], info.palette[3 * j + 1], info.palette[3 * j + 2],
                                 j < info.transparency.size() ? info.transparency[j] : uint8_t{255}};
        firstEntry.add(canonicalRgba(rgba), static_cast<int>(j));
        stats[j].red = rgba[0];
        stats[j].green = rgba[1];
        stats[j].blue = rgba[2];
        stats[j].alpha = rgba[3];
    }
    int key = -1;
    for (int e = 0; e < f.colorCount; ++e) {
        const ColorStat& s = f.stats[e];
        const uint8_t rgba[4] = {s.red, s.green, s.blue, s.alpha};
        const int j = firstEntry.find(canonicalRgba(rgba));
        if (j < 0) {
            f.entryReused = true; // composing made a colour the palette does not have
            return;
        }
        stats[j].count = s.count;
        if (s.alpha == 0)
            key = j;
    }
    for (int j = 0; j < 256; ++j) {
        f.stats[j] = static_cast<size_t>(j) < entries ? stats[j] : ColorStat{};
        if (static_cast<size_t>(j) >= entries)
            f.stats[j].red = f.stats[j].green = f.stats[j].blue = static_cast<uint8_t>(j);
    }
    f.colorCount = static_cast<int>(entries);
    f.hasKey = key >= 0;
    f.key = static_cast<uint8_t>(key >= 0 ? key : 0);
}

// The frame as shown, one pixel per entry: 0 where fully transparent, else
// the colour's 8-bit samples (for measuring palette orders).
void keepShownFrame(const PngImageView& v, std::vector<uint32_t>& out) {
    out.assign(size_t{v.width} * v.height, 0);
    const size_t pixelBytes = size_t{4} * v.sampleBytes;
    uint8_t buffer[4];
    bool wide = false;
    for (uint32_t y = 0; y < v.height; ++y) {
        const uint8_t* row = v.rgba + static_cast<size_t>(y) * v.rowBytes();
        for (uint32_t x = 0; x < v.width; ++x) {
            const uint8_t* p = pixel8(row + static_cast<size_t>(x) * pixelBytes, v.sampleBytes, buffer, wide);
            if (p[3] != 0)
                out[size_t{y} * v.width + x] =
                    0xFF000000u | p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
        }
    }
}

// Converts pixels of the reader's canvas to the output format's samples.
class FormatConverter {
public:
    explicit FormatConverter(const OutputFormat& format) : f_(format) {
        if (format.colorType != ColorType::Indexed)
            return;
        for (int j = 0; j < format.paletteSize; ++j) {
            const uint8_t alpha = j < format.trnsSize ? format.trns[j] : uint8_t{255};
            if (alpha == 0)
                continue; // the transparent pixels take the key
            const uint8_t rgba[4] = {format.palette[j][0], format.palette[j][1], format.palette[j][2], alpha};
            numbers_.add(canonicalRgba(rgba), j);
        }
    }

    // False when the format has no value for the pixel.
    bool put(const uint8_t* p, uint8_t* out) const {
        const uint8_t a = p[3];
        const bool grey = p[0] == p[1] && p[1] == p[2];
        switch (f_.colorType) {
        case ColorType::Indexed: {
            if (a == 0) {
                out[0] = static_cast<uint8_t>(f_.key);
                return f_.hasKey;
            }
            const int j = numbers_.find(canonicalRgba(p));
            out[0] = static_cast<uint8_t>(j);
            return j >= 0;
        }
        case ColorType::Grey:
            out[0] = a == 0 ? static_cast<uint8_t>(f_.key) : p[0];
            return a == 0 ? f_.hasKey : a == 255 && grey;
        case ColorType::Rgb:
            if (a == 0) {
                out[0] = f_.keyRed;
                out[1] = f_.keyGreen;
                out[2] = f_.keyBlue;
                return f_.hasKey;
            }
            std::memcpy(out, p, 3);
            return a == 255;
        case ColorType::GreyAlpha:
            out[0] = a == 0 ? 0 : p[0];
            out[1] = a;
            return a == 0 || grey;
        case ColorType::Rgba:
            if (a == 0)
                std::memset(out, 0, 4);
            else
                std::memcpy(out, p, 4);
            return true;
        }
        return false;
    }

private:
    const OutputFormat& f_;
    ColorNumbers numbers_;
};

// Converts 16-bit RGBA pixels of the reader's canvas to a 16-bit output
// format's samples (grey, RGB, grey and alpha, RGBA; no key).
bool put16(ColorType type, const uint8_t* p, uint8_t* out) {
    const bool opaque = p[6] == 0xFF && p[7] == 0xFF;
    const bool transparent = p[6] == 0 && p[7] == 0;
    const bool grey = std::memcmp(p, p + 2, 2) == 0 && std::memcmp(p + 2, p + 4, 2) == 0;
    switch (type) {
    case ColorType::Grey:
        std::memcpy(out, p, 2);
        return opaque && grey;
    case ColorType::Rgb:
        std::memcpy(out, p, 6);
        return opaque;
    case ColorType::GreyAlpha:
        if (transparent) {
            std::memset(out, 0, 4);
            return true;
        }
        std::memcpy(out, p, 2);
        std::memcpy(out + 2, p + 6, 2);
        return grey;
    case ColorType::Rgba:
        if (transparent)
            std::memset(out, 0, 8);
        else
            std::memcpy(out, p, 8);
        return true;
    case ColorType::Indexed: break;
    }
    return false;
}

PngError changedInput() {
    return {PngFault::InputChanged, "the input changed while it was read"};
}

} // namespace

PngError PngAnimation::open(const PngSource& source, const PngLimits& limits, CancelFlag cancel) {
    cancel_ = cancel;
    frames_.clear();
    firstPassDone_ = false;
    canvas_.clear();
    const PngError e = reader_.open(source, limits);
    atFirstFrame_ = e.ok();
    return e;
}

bool PngAnimation::factsInFileOrder(const ColorFacts& facts, ColorFacts& inFileOrder) const {
    if (!firstPassDone_ || reader_.info().header.colorType != ColorType::Indexed || facts.paletteFull)
        return false;
    // Everything but the table of opaque colours, which only an RGB key reads.
    std::vector<uint64_t> table = std::move(inFileOrder.opaqueColors);
    inFileOrder = facts;
    inFileOrder.opaqueColors = std::move(table);
    inFileOrder.keepPalette = true;
    inFileOrder.entryReused = false;
    applyFilePalette(reader_.info(), inFileOrder);
    return !inFileOrder.entryReused;
}

uint32_t PngAnimation::frameCount() const {
    const PngInfo& info = reader_.info();
    return info.animated ? info.frameCount : 1;
}

PngError PngAnimation::pass(const std::function<bool(const PngFrame&)>& visit) {
    if (!atFirstFrame_)
        if (PngError e = reader_.restart(); !e.ok())
            return e;
    atFirstFrame_ = false;
    PngFrame f;
    for (;;) {
        if (cancelRequested(cancel_))
            return {PngFault::Cancelled, "stopped"};
        if (reader_.next(f) != PngStep::Frame)
            break;
        if (!visit(f))
            return {};
    }
    return reader_.step() == PngStep::End ? PngError() : reader_.error();
}

PngError PngAnimation::firstPass(ColorFacts& facts, bool withDefaultImage, std::vector<uint32_t>* firstShown,
                                 NeighbourPairs* pairs) {
    try {
        resetFacts(facts);
        frames_.clear();
        firstPassDone_ = false;
        FactsGatherer gather(facts);
        const PngInfo& info = reader_.info();
        const FrameRect canvas{0, 0, static_cast<int32_t>(width()), static_cast<int32_t>(height())};
        FrameRect lastRect;
        PngDispose lastDispose = PngDispose::None;
        bool needs16Bit = false;
        SixteenBitFacts deep;
        std::vector<int> above; // the nodes of the row above, for the pairs
        if (pairs != nullptr)
            resetNeighbourPairs(*pairs);
        const PngError e = pass([&](const PngFrame& f) {
            FrameRect changed[2] = {canvas, {}};
            int n = 1;
            if (f.defaultImage) {
                if (!withDefaultImage)
                    return true; // not a frame of the animation
            } else {
                frames_.push_back({f.rect, {f.delayNum, f.delayDen}, f.dispose, f.blend});
                n = changedRects(f, frames_.size() == 1, canvas, lastRect, lastDispose, changed);
                lastRect = f.rect;
                lastDispose = f.dispose;
            }
            const PngImageView& v = f.shown;
            const size_t pixelBytes = size_t{4} * v.sampleBytes;
            uint8_t buffer[4];
            if (firstShown != nullptr && !f.defaultImage && frames_.size() == 1)
                keepShownFrame(v, *firstShown);
            for (int k = 0; k < n; ++k) {
                const FrameRect& r = changed[k];
                if (pairs != nullptr)
                    above.assign(static_cast<size_t>(r.width), -1);
                for (int32_t y = r.y; y < r.y + r.height; ++y) {
                    const uint8_t* row = v.rgba + static_cast<size_t>(y) * v.rowBytes();
                    int left = -1;
                    for (int32_t x = r.x; x < r.x + r.width; ++x) {
                        const uint8_t* p = row + static_cast<size_t>(x) * pixelBytes;
                        const int node = gather.add(pixel8(p, v.sampleBytes, buffer, needs16Bit));
                        if (v.sampleBytes == 2)
                            deep.add(p);
                        // Pairs of the area the frame changed, as the GIF side
                        // counts those of each image.
                        if (pairs != nullptr) {
                            int& up = above[static_cast<size_t>(x - r.x)];
                            countNeighbourPair(pairs->counts.data(), left, node);
                            countNeighbourPair(pairs->counts.data(), up, node);
                            up = left = node;
                        }
                    }
                }
            }
            return true;
        });
        if (!e.ok())
            return e;
        facts.needs16Bit = needs16Bit;
        if (needs16Bit) {
            facts.allGrey = deep.allGrey;
            facts.partialAlpha = deep.partialAlpha;
            facts.transparencyCanShow = deep.transparent;
        }
        applyFilePalette(info, facts);
        for (const PngKeptChunk& c : info.chunks) {
            if (c.type != "iCCP")
                continue;
            const bool greyInput = info.header.colorType == ColorType::Grey ||
                                   info.header.colorType == ColorType::GreyAlpha;
            facts.greyProfile = greyInput;
            facts.colorProfile = !greyInput;
        }
        firstPassDone_ = true;
        return {};
    } catch (const std::bad_alloc&) {
        return {PngFault::NoMemory, "not enough memory for the colours of the animation"};
    }
}

void PngAnimation::delays(std::vector<FrameDelay>& out) const {
    out.clear();
    out.reserve(frames_.size());
    for (const PngFrameFacts& f : frames_)
        out.push_back(f.delay);
}

PngError PngAnimation::composePass(const OutputFormat& format, const FrameSink& sink, const ImageSink* defaultImage) {
    try {
        const size_t bpp = static_cast<size_t>(format.bytesPerPixel);
        canvas_.assign(size_t{width()} * height() * bpp, 0);
        const FormatConverter convert(format);
        const FrameRect canvas{0, 0, static_cast<int32_t>(width()), static_cast<int32_t>(height())};
        FrameRect lastRect;
        PngDispose lastDispose = PngDispose::None;
        bool first = true, fits = true, needs16Bit = false;
        // 16-bit samples are kept whole for a 16-bit format, which only a
        // 16-bit input is given.
        const bool deep = format.bitDepth == 16;
        if (deep && reader_.info().sampleBytes != 2)
            return changedInput();
        const PngError e = pass([&](const PngFrame& f) {
            FrameRect changed[2] = {canvas, {}};
            int n = 1;
            if (f.defaultImage) {
                if (defaultImage == nullptr)
                    return true; // not a frame of the animation
            } else {
                n = changedRects(f, first, canvas, lastRect, lastDispose, changed);
                first = false;
                lastRect = f.rect;
                lastDispose = f.dispose;
            }
            const PngImageView& v = f.shown;
            const size_t pixelBytes = size_t{4} * v.sampleBytes;
            uint8_t buffer[4];
            for (int k = 0; k < n; ++k) {
                const FrameRect& r = changed[k];
                for (int32_t y = r.y; y < r.y + r.height; ++y) {
                    const uint8_t* row = v.rgba + static_cast<size_t>(y) * v.rowBytes();
                    uint8_t* out = canvas_.data() + (static_cast<size_t>(y) * width() + static_cast<size_t>(r.x)) * bpp;
                    for (int32_t x = r.x; x < r.x + r.width; ++x, out += bpp) {
                        const uint8_t* p = row + static_cast<size_t>(x) * pixelBytes;
                        fits &= deep ? put16(format.colorType, p, out)
                                     : convert.put(pixel8(p, v.sampleBytes, buffer, needs16Bit), out);
                    }
                }
            }
            // A colour the format was not made for: the file is not the one
            // the first pass read.
            if (!fits)
                return false;
            // The first frame covers the whole canvas: the default image's
            // conversion leaves nothing behind in it.
            return f.defaultImage ? (*defaultImage)(canvas_.data()) : sink(canvas_.data(), f.index, changed, n);
        });
        if (!e.ok())
            return e;
        if (!fits)
            return changedInput();
        return {};
    } catch (const std::bad_alloc&) {
        return {PngFault::NoMemory, "not enough memory for the canvas of the output"};
    }
}

uint64_t PngAnimation::memoryNeeded(uint32_t outputBytesPerPixel) const {
    const PngInfo& info = reader_.info();
    uint64_t kept = 0;
    for (const PngKeptChunk& c : info.chunks)
        kept += c.data.size() + sizeof c;
    const uint64_t pixels = uint64_t{info.header.width} * info.header.height;
    // The frames the file can hold, whatever its acTL announces: each has
    // at least its fcTL chunk.
    const uint64_t frames = std::min<uint64_t>(frameCount(), reader_.inputSize() / (12 + pngFrameControlSize) + 1);
    return pngDecodeMemory(info.header, info.animated) + kept + pixels * outputBytesPerPixel + frames * sizeof(PngFrameFacts);
}

uint64_t PngAnimation::keptChunkBytes() const {
    uint64_t bytes = 0;
    for (const PngKeptChunk& c : reader_.info().chunks)
        bytes += c.data.size() + sizeof(CopiedChunk);
    return bytes;
}

std::vector<CopiedChunk> PngAnimation::copiedChunks(bool strip) const {
    std::vector<CopiedChunk> out;
    for (const PngKeptChunk& c : reader_.info().chunks) {
        if (strip && !c.changesPixels())
            continue;
        CopiedChunk copy{{}, c.data, c.place == PngChunkPlace::BeforePalette};
        std::memcpy(copy.type, c.type.data(), 4);
        out.push_back(std::move(copy));
    }
    return out;
}

} // namespace vireloop
