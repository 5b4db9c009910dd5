#include "apng/frame_optimiser.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "apng/compressor_memory.h"
#include "apng/frame_compressor.h"
#include "apng/row_filters.h"

namespace vireloop {
namespace {

struct KeyPixel {
    uint8_t bytes[maxBytesPerPixel] = {};
};

// The transparent key; with an alpha channel the canonical transparent
// pixel, all zero.
KeyPixel keyOf(const OutputFormat& format) {
    KeyPixel key;
    if (format.bytesPerPixel == 3) {
        key.bytes[0] = format.keyRed;
        key.bytes[1] = format.keyGreen;
        key.bytes[2] = format.keyBlue;
    } else if (format.bytesPerPixel == 1) {
        key.bytes[0] = static_cast<uint8_t>(format.key);
    }
    return key;
}

// Whether a pixel of a format with real alpha is fully opaque or fully
// transparent: by its alpha sample (the last one, of one or two bytes), or
// by its palette entry's alpha.
struct PixelAlpha {
    int sample = -1; // the alpha sample's first byte in the pixel; -1: the entry's
    bool wide = false; // a 16-bit alpha sample
    uint8_t entry[256] = {};

    explicit PixelAlpha(const OutputFormat& format) {
        if (format.colorType != ColorType::Indexed) {
            wide = format.bitDepth == 16;
            sample = format.bytesPerPixel - (wide ? 2 : 1);
            return;
        }
        for (int i = 0; i < 256; ++i)
            entry[i] = i < format.trnsSize ? format.trns[i] : uint8_t{255};
    }
    bool all(const uint8_t* pixel, uint8_t value) const {
        if (sample < 0)
            return entry[pixel[0]] == value;
        return pixel[sample] == value && (!wide || pixel[sample + 1] == value);
    }
    // OVER draws the new pixel c over the reference pixel r exactly when c
    // is fully opaque or r fully transparent: then the formula gives c.
    bool overExact(const uint8_t* c, const uint8_t* r) const { return all(c, 255) || all(r, 0); }
};

void fillRect(uint8_t* image, const CanvasGeometry& g, const FrameRect& rect, const KeyPixel& key) {
    for (int32_t row = 0; row < rect.height; ++row) {
        uint8_t* p = image + size_t(rect.y + row) * g.rowBytes + size_t(rect.x) * g.bytesPerPixel;
        if (g.bytesPerPixel == 1) {
            std::memset(p, key.bytes[0], size_t(rect.width));
            continue;
        }
        for (int32_t x = 0; x < rect.width; ++x, p += g.bytesPerPixel)
            std::memcpy(p, key.bytes, g.bytesPerPixel);
    }
}

void copyRect(uint8_t* target, const uint8_t* source, const CanvasGeometry& g, const FrameRect& rect) {
    for (int32_t row = 0; row < rect.height; ++row) {
        const size_t offset = size_t(rect.y + row) * g.rowBytes + size_t(rect.x) * g.bytesPerPixel;
        std::memcpy(target + offset, source + offset, size_t(rect.width) * g.bytesPerPixel);
    }
}

bool sameRect(const FrameRect& a, const FrameRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool inside(const FrameRect& r, int32_t x, int32_t y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The image a dispose variant's candidates are compared with: shownImage or
// priorImage, or (BACKGROUND) shownImage with the pending rectangle seen as
// the key.
struct Reference {
    const uint8_t* image = nullptr;
    bool keyed = false;
    FrameRect keyedRect;
};

// What comparing the canvas with one variant's reference found.
struct VariantChange {
    bool measured = false; // the variant applies to this frame
    Reference ref;
    FrameRect rect;        // bounding box of the changed pixels, or (0, 0, 1, 1)
    bool overAllowed = false;
};

const uint8_t* referencePixel(const Reference& ref, const CanvasGeometry& g, const KeyPixel& key, int32_t x,
                              int32_t y, bool rowKeyed) {
    if (rowKeyed && inside(ref.keyedRect, x, y))
        return key.bytes;
    return ref.image + size_t(y) * g.rowBytes + size_t(x) * g.bytesPerPixel;
}

bool rowIsKeyed(const Reference& ref, int32_t y) {
    return ref.keyed && y >= ref.keyedRect.y && y < ref.keyedRect.y + ref.keyedRect.height;
}

template <int B> // bytes per pixel, 0: bpp
bool samePixel(const uint8_t* a, const uint8_t* b, uint32_t bpp) {
    const uint32_t n = B != 0 ? uint32_t(B) : bpp;
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// What comparing part of the canvas with a reference found.
struct PartChange {
    int32_t left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;
    bool keyChanged = false; // a changed pixel equals the key
    bool overInexact = false; // OVER would not give a changed pixel exactly
    void mark(int32_t x0, int32_t x1, int32_t y) {
        left = std::min(left, x0);
        right = std::max(right, x1);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    void add(const PartChange& o) {
        left = std::min(left, o.left);
        right = std::max(right, o.right);
        top = std::min(top, o.top);
        bottom = std::max(bottom, o.bottom);
        keyChanged = keyChanged || o.keyChanged;
        overInexact = overInexact || o.overInexact;
    }
};

// Pixels [x0, x1) of row y: c the canvas's, r the reference's (refStep 0:
// every reference pixel is the key at r). Marks the first and the last
// pixel that differ and, when lookForKey, whether a differing one equals
// the key; with alpha (a format with real alpha), whether OVER would draw a
// differing one inexactly.
template <int B>
void compareSegment(const uint8_t* c, const uint8_t* r, size_t refStep, int32_t x0, int32_t x1, int32_t y,
                    uint32_t bpp, const KeyPixel& key, bool lookForKey, const PixelAlpha* alpha, PartChange& part) {
    int32_t first = x0;
    for (; first < x1 && samePixel<B>(c, r, bpp); ++first, c += bpp, r += refStep) {
    }
    if (first == x1)
        return;
    int32_t last = x1 - 1;
    const uint8_t* cl = c + size_t(last - first) * bpp;
    const uint8_t* rl = r + size_t(last - first) * refStep;
    for (; samePixel<B>(cl, rl, bpp); --last, cl -= bpp, rl -= refStep) {
    }
    part.mark(first, last, y);
    const bool keyLook = lookForKey && !part.keyChanged, alphaLook = alpha != nullptr && !part.overInexact;
    for (int32_t x = first; x <= last && (keyLook || alphaLook); ++x, c += bpp, r += refStep) {
        if (samePixel<B>(c, r, bpp))
            continue;
        if (keyLook && samePixel<B>(c, key.bytes, bpp))
            part.keyChanged = true;
        if (alphaLook && !alpha->overExact(c, r))
            part.overInexact = true;
        if ((!keyLook || part.keyChanged) && (!alphaLook || part.overInexact))
            return;
    }
}

// Compares rows [y0, y1) of the region's rectangles.
template <int B>
void compareRows(const CanvasGeometry& g, const KeyPixel& key, bool lookForKey, const PixelAlpha* alpha,
                 const uint8_t* canvas, const Reference& ref, const CanvasRegion& region, int32_t y0, int32_t y1,
                 PartChange& part) {
    const uint32_t bpp = g.bytesPerPixel;
    for (int i = 0; i < region.count; ++i) {
        const FrameRect& r = region.rects[i];
        const int32_t x0 = r.x, x1 = r.x + r.width;
        for (int32_t y = std::max(r.y, y0); y < std::min(r.y + r.height, y1); ++y) {
            const size_t row = size_t(y) * g.rowBytes;
            const uint8_t* c = canvas + row;
            const uint8_t* p = ref.image + row;
            if (!rowIsKeyed(ref, y)) {
                if (std::memcmp(c + size_t(x0) * bpp, p + size_t(x0) * bpp, size_t(r.width) * bpp) != 0)
                    compareSegment<B>(c + size_t(x0) * bpp, p + size_t(x0) * bpp, bpp, x0, x1, y, bpp, key,
                                      lookForKey, alpha, part);
                continue;
            }
            // Inside the keyed rectangle the reference is the key.
            const int32_t k0 = std::clamp(ref.keyedRect.x, x0, x1);
            const int32_t k1 = std::clamp(ref.keyedRect.x + ref.keyedRect.width, k0, x1);
            compareSegment<B>(c + size_t(x0) * bpp, p + size_t(x0) * bpp, bpp, x0, k0, y, bpp, key, lookForKey, alpha,
                              part);
            compareSegment<B>(c + size_t(k0) * bpp, key.bytes, 0, k0, k1, y, bpp, key, lookForKey, alpha, part);
            compareSegment<B>(c + size_t(k1) * bpp, p + size_t(k1) * bpp, bpp, k1, x1, y, bpp, key, lookForKey, alpha,
                              part);
        }
    }
}

void compareBand(const CanvasGeometry& g, const OutputFormat& format, const uint8_t* canvas, const Reference& ref,
                 const CanvasRegion& region, int32_t y0, int32_t y1, PartChange& part) {
    const KeyPixel key = keyOf(format);
    if (hasRealAlpha(format)) {
        const PixelAlpha alpha(format);
        if (g.bytesPerPixel == 4)
            compareRows<4>(g, key, format.hasKey, &alpha, canvas, ref, region, y0, y1, part);
        else
            compareRows<0>(g, key, format.hasKey, &alpha, canvas, ref, region, y0, y1, part);
    } else if (g.bytesPerPixel == 1) {
        compareRows<1>(g, key, format.hasKey, nullptr, canvas, ref, region, y0, y1, part);
    } else if (g.bytesPerPixel == 3) {
        compareRows<3>(g, key, format.hasKey, nullptr, canvas, ref, region, y0, y1, part);
    } else {
        compareRows<0>(g, key, format.hasKey, nullptr, canvas, ref, region, y0, y1, part);
    }
}

// Comparisons of this many pixels or more are split into bands of at least
// this size, compared side by side.
constexpr uint64_t bandPixels = 32 * 1024;

// Compares canvas with each variant's reference wherever its region says
// they may differ: the bounding box of the changed pixels, and whether the
// OVER candidate is allowed (no changed pixel equals the key, which OVER
// cannot draw, and with real alpha, OVER draws every changed pixel exactly). The variants, and bands of rows of each, are compared side
// by side on the runner; the bands' findings combine into the same result
// whatever their order.
void compareVariants(TrialRunner& runner, TrialCompressor& trial, const CanvasGeometry& g,
                     const OutputFormat& format, const uint8_t* canvas, const Reference (&refs)[3],
                     const CanvasRegion (&regions)[3], const bool (&applies)[3], VariantChange (&variants)[3]) {
    struct Band {
        int variant;
        int32_t y0, y1;
        PartChange part;
    };
    constexpr int maxBands = 3 * 16;
    Band bands[maxBands];
    int n = 0;
    uint64_t total = 0;
    const uint32_t perVariant = std::min<uint32_t>(runner.helpers() + 1, maxBands / 3);
    for (int v = 0; v < 3; ++v) {
        if (!applies[v])
            continue;
        const CanvasRegion& region = regions[v];
        uint64_t area = 0;
        int32_t top = INT32_MAX, bottom = 0;
        for (int i = 0; i < region.count; ++i) {
            const FrameRect& r = region.rects[i];
            area += uint64_t(r.width) * uint64_t(r.height);
            top = std::min(top, r.y);
            bottom = std::max(bottom, r.y + r.height);
        }
        total += area;
        if (region.count == 0) {
            bands[n++] = Band{v, 0, 0, {}};
            continue;
        }
        const uint32_t count =
            uint32_t(std::clamp<uint64_t>(area / bandPixels, 1, std::min<uint64_t>(perVariant, uint64_t(bottom - top))));
        for (uint32_t b = 0; b < count; ++b)
            bands[n++] = Band{v, top + int32_t(int64_t(bottom - top) * b / count),
                              top + int32_t(int64_t(bottom - top) * (b + 1) / count), {}};
    }
    runner.run(
        n, trial,
        [&](int i, TrialCompressor&) {
            Band& b = bands[i];
            compareBand(g, format, canvas, refs[b.variant], regions[b.variant], b.y0, b.y1, b.part);
        },
        total >= 2 * bandPixels ? uint32_t(n - 1) : 0);
    PartChange found[3];
    for (int i = 0; i < n; ++i)
        found[bands[i].variant].add(bands[i].part);
    for (int v = 0; v < 3; ++v) {
        if (!applies[v])
            continue;
        const PartChange& f = found[v];
        VariantChange& result = variants[v];
        result.measured = true;
        result.ref = refs[v];
        result.overAllowed = format.hasKey && !f.keyChanged && !f.overInexact;
        result.rect = f.right >= 0 ? FrameRect{f.left, f.top, f.right - f.left + 1, f.bottom - f.top + 1}
                                   : FrameRect{0, 0, 1, 1};
    }
}

// The difference image over the rectangle: the canvas where it differs from
// the reference, the key elsewhere. Only this rectangle is read later.
void writeDifference(const CanvasGeometry& g, const KeyPixel& key, const uint8_t* canvas, const VariantChange& v,
                     uint8_t* diff) {
    const uint32_t bpp = g.bytesPerPixel;
    for (int32_t y = v.rect.y; y < v.rect.y + v.rect.height; ++y) {
        const bool rowKeyed = rowIsKeyed(v.ref, y);
        const size_t offset = size_t(y) * g.rowBytes + size_t(v.rect.x) * bpp;
        const uint8_t* c = canvas + offset;
        uint8_t* d = diff + offset;
        for (int32_t x = v.rect.x; x < v.rect.x + v.rect.width; ++x, c += bpp, d += bpp) {
            const bool same = std::memcmp(c, referencePixel(v.ref, g, key, x, y, rowKeyed), bpp) == 0;
            std::memcpy(d, same ? key.bytes : c, bpp);
        }
    }
}

// A finalist's filter variant is ranked when its trial is at most this far
// above the smallest trial: 1/rankMarginDivisor of it and rankMarginBytes.
constexpr uint32_t rankMarginDivisor = 8;
constexpr uint32_t rankMarginBytes = 64;

// No zlib stream of n bytes is shorter than this: the 2-byte header and the
// 4-byte Adler-32, a 3-bit block header, at least one bit per deflate symbol,
// each covering at most 258 bytes, and the end-of-block symbol.
uint64_t smallestZlibSize(uint64_t n) {
    const uint64_t bits = 3 + (n + 257) / 258 + 1;
    return 6 + (bits + 7) / 8;
}

// Candidates whose rectangles are smaller than this are measured on the
// conversion's thread alone: handing them over would take longer.
constexpr uint64_t handOverBytes = 8 * 1024;

// Measures the candidates of the variants with the trial compression, the
// smallest rectangles first. A candidate whose rectangle is so large that no
// zlib stream of it can be as small as a trial already measured cannot win
// and is not measured; the choice is the same as if every candidate had been
// measured, and a frame that changes in two far-apart places does not pay
// for trials of whole-canvas rectangles it will never use.
//
// The trials, one per candidate and filter of the lever's set, run side by
// side on the runner (the difference images first). A trial is skipped as
// soon as a smaller candidate's trials so far beat its bound; which
// candidates count as measured is then decided in order, as one thread
// measuring them one after the other would: the stream of a smaller
// rectangle that would have been skipped is never smaller than the bound
// that skipped it, and a partial smallest trial is never below the whole
// one, so the best size before each candidate is the same either way, and a
// candidate with a skipped trial is one the order skips.
void measureCandidates(TrialRunner& runner, TrialCompressor& trial, const CanvasGeometry& g, const KeyPixel& key,
                       const uint8_t* canvas, const VariantChange (&variants)[3], uint8_t* const (&diffs)[3],
                       FrameCandidate (&candidates)[candidateCount], uint8_t filtersLever) {
    int order[candidateCount];
    uint64_t bytes[candidateCount] = {};
    int n = 0;
    for (int k = 0; k < candidateCount; ++k) {
        const VariantChange& v = variants[candidateDispose(k)];
        if (!v.measured || (candidateBlend(k) == BlendOver && !v.overAllowed))
            continue;
        bytes[k] = filteredRectSize(g, v.rect);
        order[n++] = k;
    }
    std::stable_sort(order, order + n, [&](int a, int b) { return bytes[a] < bytes[b]; });
    // SOURCE candidates are crops of the canvas: two with the same rectangle
    // are the same image, and the later one takes the earlier one's trials
    // (where the whole canvas changes, NONE, BACKGROUND and PREVIOUS all
    // crop the whole canvas). The later one is needed only when the earlier
    // one is: its bound is the same, and the best size before it no larger.
    int twin[candidateCount];
    for (int i = 0; i < n; ++i) {
        twin[i] = -1;
        const int k = order[i];
        for (int j = 0; j < i && twin[i] < 0 && candidateBlend(k) == BlendSource; ++j)
            if (candidateBlend(order[j]) == BlendSource &&
                sameRect(variants[candidateDispose(order[j])].rect, variants[candidateDispose(k)].rect))
                twin[i] = j;
    }
    const FilterSet set = filterSetOf(filtersLever);
    const int f = set.count;
    std::atomic<uint64_t> sizes[candidateCount]; // by position in order: the smallest trial so far
    uint32_t trials[candidateCount][6] = {};     // by position in order and filter
    uint32_t large = 0;
    for (int i = 0; i < n; ++i) {
        sizes[i].store(UINT64_MAX, std::memory_order_relaxed);
        large += bytes[order[i]] >= handOverBytes && twin[i] < 0 ? 1 : 0;
    }
    // The difference images of the OVER candidates: first, when several
    // trials read each; else in the candidate's own trial.
    if (f > 1)
        runner.run(
            n, trial,
            [&](int i, TrialCompressor&) {
                const int k = order[i];
                if (candidateBlend(k) == BlendOver)
                    writeDifference(g, key, canvas, variants[candidateDispose(k)], diffs[candidateDispose(k)]);
            },
            large > 0 ? large - 1 : 0);
    auto imageOf = [&](int k) -> const uint8_t* {
        return candidateBlend(k) == BlendOver ? diffs[candidateDispose(k)] : canvas;
    };
    runner.run(
        n * f, trial,
        [&](int piece, TrialCompressor& own) {
            const int i = piece / f, filter = piece % f;
            const int k = order[i];
            if (twin[i] >= 0)
                return;
            for (int j = 0; j < i; ++j)
                if (smallestZlibSize(bytes[k]) > sizes[j].load(std::memory_order_relaxed))
                    return;
            if (f == 1 && candidateBlend(k) == BlendOver)
                writeDifference(g, key, canvas, variants[candidateDispose(k)], diffs[candidateDispose(k)]);
            const uint32_t size =
                measureRect(own, g, imageOf(k), variants[candidateDispose(k)].rect, set.filters[filter]);
            trials[i][filter] = size;
            uint64_t known = sizes[i].load(std::memory_order_relaxed);
            while (size < known && !sizes[i].compare_exchange_weak(known, size, std::memory_order_relaxed)) {
            }
        },
        large > 0 ? large * uint32_t(f) - 1 : 0);
    for (int i = 0; i < n; ++i)
        if (twin[i] >= 0)
            std::copy(std::begin(trials[twin[i]]), std::end(trials[twin[i]]), trials[i]);
    uint64_t best = UINT64_MAX;
    for (int i = 0; i < n; ++i) {
        const int k = order[i];
        const VariantChange& v = variants[candidateDispose(k)];
        if (smallestZlibSize(bytes[k]) > best) {
            // Candidate 0 stands as the default of the choice: make it lose.
            candidates[k] = FrameCandidate{canvas, v.rect, UINT32_MAX, false};
            continue;
        }
        // The first filter of the smallest trial, as on one thread.
        FrameCandidate c{imageOf(k), v.rect, UINT32_MAX, true, FilterNone, {}};
        for (int filter = 0; filter < f; ++filter) {
            c.filterTrials[filter] = trials[i][filter];
            if (trials[i][filter] < c.trialSize) {
                c.trialSize = trials[i][filter];
                c.filter = set.filters[filter];
            }
        }
        candidates[k] = c;
        best = std::min<uint64_t>(best, c.trialSize);
    }
}

void copyRegion(uint8_t* target, const uint8_t* source, const CanvasGeometry& g, const CanvasRegion& region) {
    for (int i = 0; i < region.count; ++i)
        copyRect(target, source, g, region.rects[i]);
}

CanvasRegion wholeCanvas(const CanvasGeometry& g) {
    CanvasRegion r;
    r.add(FrameRect{0, 0, int32_t(g.width), int32_t(g.height)});
    return r;
}

// The given rectangles clipped to the canvas, or the whole canvas.
CanvasRegion changeOf(const CanvasGeometry& g, const FrameRect* changed, int changedCount) {
    if (changed == nullptr)
        return wholeCanvas(g);
    CanvasRegion r;
    for (int i = 0; i < changedCount; ++i) {
        const FrameRect& c = changed[i];
        const int64_t x0 = std::max<int64_t>(c.x, 0), y0 = std::max<int64_t>(c.y, 0);
        const int64_t x1 = std::min<int64_t>(int64_t(c.x) + c.width, g.width);
        const int64_t y1 = std::min<int64_t>(int64_t(c.y) + c.height, g.height);
        if (x1 > x0 && y1 > y0)
            r.add(FrameRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)});
    }
    return r;
}

} // namespace

int chooseCandidate(const FrameCandidate (&candidates)[candidateCount]) {
    int best = 0;
    for (int k = 1; k < candidateCount; ++k)
        if (candidates[k].valid && candidates[k].trialSize < candidates[best].trialSize)
            best = k;
    return best;
}

uint64_t FrameOptimiser::memoryNeeded(uint64_t canvasBytes, uint64_t rowBytes, uint64_t capacity, uint64_t filtered,
                                      const Levers& levers, uint32_t helpers) {
    const uint64_t rankBytes = levers.rankFinalists ? rankingBytes(filtered, capacity) : 0;
    const uint64_t helperRankBytes = levers.rankFinalists ? rankingBytes(filtered, capacity, true) : 0;
    return 5 * canvasBytes + trialCompressorBytes(rowBytes, capacity) + rankBytes +
           TrialRunner::memoryNeeded(helpers, rowBytes, capacity, helperRankBytes);
}

ErrorCode FrameOptimiser::allocateImages(uint64_t canvasBytes) {
    imageBytes_ = 0;
    if (canvasBytes == 0 || canvasBytes > INT32_MAX)
        return ErrorCode::CompressionBuffers;
    std::unique_ptr<uint8_t[]>* images[] = {&shownImage_, &priorImage_, &diffImage_[0], &diffImage_[1],
                                            &diffImage_[2]};
    for (std::unique_ptr<uint8_t[]>* image : images) {
        image->reset(new (std::nothrow) uint8_t[canvasBytes]);
        if (!*image)
            return ErrorCode::CompressionBuffers;
    }
    imageBytes_ = canvasBytes;
    return ErrorCode::None;
}

void FrameOptimiser::releaseImages() {
    shownImage_.reset();
    priorImage_.reset();
    for (std::unique_ptr<uint8_t[]>& diff : diffImage_)
        diff.reset();
    imageBytes_ = 0;
}

ErrorCode FrameOptimiser::setUp(const CanvasGeometry& geometry, const OutputFormat& format, CancelFlag cancel,
                                const Levers& levers, WorkerPool* pool, uint32_t helpers) {
    geometry_ = geometry;
    format_ = format;
    cancel_ = cancel;
    levers_ = levers;
    finalStream_ = nullptr;
    finalStreamSize_ = 0;
    pendingRect_ = FrameRect{0, 0, int32_t(geometry.width), int32_t(geometry.height)};
    pendingPresent_ = false;
    for (FrameCandidate& c : candidates_)
        c = FrameCandidate{};
    runner_.setUp(geometry, pool, helpers, levers.rankFinalists);
    return setUpTrialCompressor(trial_, geometry, levers.rankFinalists);
}

void FrameOptimiser::end() {
    runner_.end();
    endTrialCompressor(trial_);
    finalStream_ = nullptr;
}

namespace {

// The finalists of a ranking: the trial's choice and the runner-up (the
// smallest trial of the others, the lower index on a tie), or, with every
// candidate ranked, every valid one. Returns how many.
int chooseFinalists(const FrameCandidate (&candidates)[candidateCount], int trialChoice, bool everyCandidate,
                    int (&finalists)[candidateCount]) {
    int count = 0;
    finalists[count++] = trialChoice;
    if (everyCandidate) {
        for (int k = 0; k < candidateCount; ++k)
            if (k != trialChoice && candidates[k].valid)
                finalists[count++] = k;
        return count;
    }
    int second = -1;
    for (int k = 0; k < candidateCount; ++k)
        if (k != trialChoice && candidates[k].valid &&
            (second < 0 || candidates[k].trialSize < candidates[second].trialSize))
            second = k;
    if (second >= 0)
        finalists[count++] = second;
    return count;
}

// A finalist written with one filter of the lever's set, and its trial.
struct RankedPair {
    int candidate;
    int filter; // index in the set
    uint32_t trial;
};

// The pairs a ranking compresses, by trial size; a repeated pair would make
// the same stream as an earlier one and is not compressed.
struct RankingPairs {
    static constexpr int capacity = candidateCount * 6 + 1; // room for the default's choice
    RankedPair pairs[capacity];
    bool repeated[capacity] = {};
    int count = 0;
    uint32_t large = 0; // pairs compressed whose rows are worth handing over
};

// Each finalist with each filter tried, by trial size (the trial's choice
// first); one whose trial is far above the smallest is not compressed: on
// the measured files such a pair hardly ever won.
RankingPairs pairsWithinMargin(const FrameCandidate (&candidates)[candidateCount], const int* finalists, int count,
                               const FilterSet& set) {
    RankingPairs r;
    int n = 0;
    for (int f = 0; f < count; ++f) {
        const int k = finalists[f];
        for (int i = 0; i < set.count; ++i)
            r.pairs[n++] = RankedPair{k, i, set.count > 1 ? candidates[k].filterTrials[i] : candidates[k].trialSize};
    }
    std::stable_sort(r.pairs, r.pairs + n, [](const RankedPair& a, const RankedPair& b) { return a.trial < b.trial; });
    const uint64_t limit = uint64_t{r.pairs[0].trial} + r.pairs[0].trial / rankMarginDivisor + rankMarginBytes;
    while (r.count < n && r.pairs[r.count].trial <= limit)
        ++r.count;
    return r;
}

// What the default level would choose (the smallest unfiltered trial) is
// always ranked unfiltered: a level-1 trial can misjudge filtered rows
// against unfiltered ones by far more than the margin, as on smooth
// gradients.
void addDefaultChoice(RankingPairs& r, const FrameCandidate (&candidates)[candidateCount]) {
    int plain = -1;
    for (int k = 0; k < candidateCount; ++k)
        if (candidates[k].valid && (plain < 0 || candidates[k].filterTrials[0] < candidates[plain].filterTrials[0]))
            plain = k;
    bool ranked = plain < 0;
    for (int p = 0; p < r.count; ++p)
        ranked = ranked || (r.pairs[p].candidate == plain && r.pairs[p].filter == 0);
    if (!ranked)
        r.pairs[r.count++] = RankedPair{plain, 0, candidates[plain].filterTrials[0]};
}

// A pair whose image, rectangle and filter equal an earlier pair's (two
// SOURCE candidates of one rectangle) would make the same stream, and the
// earlier one wins the tie: it is not compressed again.
void markRepeats(RankingPairs& r, const FrameCandidate (&candidates)[candidateCount], const CanvasGeometry& g) {
    for (int p = 0; p < r.count; ++p) {
        const FrameCandidate& c = candidates[r.pairs[p].candidate];
        for (int q = 0; q < p && !r.repeated[p]; ++q) {
            const FrameCandidate& d = candidates[r.pairs[q].candidate];
            r.repeated[p] = r.pairs[q].filter == r.pairs[p].filter && d.image == c.image && sameRect(d.rect, c.rect);
        }
        if (!r.repeated[p] && filteredRectSize(g, c.rect) >= handOverBytes)
            ++r.large;
    }
}

// When every pair is of the trial choice's dispose variant, the ranking
// decides only this frame's blend_op and filter, which the next frame does
// not depend on: the pairs become ways for the frame's job, and the next
// frame goes on meanwhile. Returns how many ways; 0 when the ranking must
// be done here.
int waysForFrameJob(const RankingPairs& r, int trialChoice, const FilterSet& set,
                    RankedWay (&ways)[FrameCompressor::maxRankedWays]) {
    int count = 0;
    for (int p = 0; p < r.count; ++p)
        if (!r.repeated[p]) {
            if (candidateDispose(r.pairs[p].candidate) != candidateDispose(trialChoice) ||
                count == FrameCompressor::maxRankedWays)
                return 0;
            ways[count++] = RankedWay{candidateBlend(r.pairs[p].candidate), set.filters[r.pairs[p].filter]};
        }
    return count;
}

// The pair whose libdeflate stream is the smallest (the first of the
// smallest), and that stream; pair -1 when none was made.
struct RankingWinner {
    int pair = -1;
    const uint8_t* stream = nullptr;
    uint32_t size = 0;
};

// Each pair's stream, made by whichever thread claims it: the pairs a
// thread claims come in order, and it keeps the first of its smallest, so
// the winner (the first of the smallest) stays where it was made.
RankingWinner compressPairs(TrialRunner& runner, TrialCompressor& trial, const CanvasGeometry& g,
                            const FrameCandidate (&candidates)[candidateCount], const RankingPairs& r,
                            const FilterSet& set, uint64_t round) {
    uint32_t sizes[RankingPairs::capacity] = {};
    const uint8_t* streams[RankingPairs::capacity] = {};
    runner.run(
        r.count, trial,
        [&](int p, TrialCompressor& t) {
            if (r.repeated[p])
                return;
            RankingStorage& ranking = t.ranking;
            if (ranking.round != round) {
                ranking.round = round;
                ranking.bestSize = 0;
            }
            const FrameCandidate& c = candidates[r.pairs[p].candidate];
            uint8_t* out = ranking.streams[1 - ranking.best].get();
            const uint32_t rows =
                assembleFiltered(g, c.image, c.rect, ranking.rows.get(), set.filters[r.pairs[p].filter]);
            const uint32_t size =
                libdeflateZlibStream(ranking.storage, ranking.rows.get(), rows, out, g.outputCapacity);
            sizes[p] = size;
            streams[p] = out;
            if (size > 0 && (ranking.bestSize == 0 || size < ranking.bestSize)) {
                ranking.best = 1 - ranking.best;
                ranking.bestSize = size;
            }
        },
        r.large > 0 ? r.large - 1 : 0);
    RankingWinner winner;
    for (int p = 0; p < r.count; ++p)
        if (sizes[p] > 0 && (winner.pair < 0 || sizes[p] < sizes[winner.pair]))
            winner.pair = p;
    if (winner.pair >= 0) {
        winner.stream = streams[winner.pair];
        winner.size = sizes[winner.pair];
    }
    return winner;
}

} // namespace

int FrameOptimiser::rankFinalists(int trialChoice) {
    const FilterSet set = filterSetOf(levers_.filters);
    int finalists[candidateCount];
    const int count = chooseFinalists(candidates_, trialChoice, levers_.rankEveryCandidate, finalists);
    RankingPairs pairs = pairsWithinMargin(candidates_, finalists, count, set);
    if (set.count > 1)
        addDefaultChoice(pairs, candidates_);
    markRepeats(pairs, candidates_, geometry_);
    finalStream_ = nullptr;
    finalStreamSize_ = 0;
    rankedWayCount_ = next_.ranksOnPool() ? waysForFrameJob(pairs, trialChoice, set, rankedWays_) : 0;
    if (rankedWayCount_ > 0)
        return trialChoice;
    const RankingWinner winner = compressPairs(runner_, trial_, geometry_, candidates_, pairs, set, ++rankRound_);
    if (winner.pair < 0)
        return trialChoice;
    const int chosen = pairs.pairs[winner.pair].candidate;
    candidates_[chosen].filter = set.filters[pairs.pairs[winner.pair].filter];
    finalStream_ = winner.stream;
    finalStreamSize_ = winner.size;
    return chosen;
}

ErrorCode FrameOptimiser::handOn(int candidate, uint32_t frameIndex) {
    const FrameCandidate& chosen = candidates_[candidate];
    pendingRect_ = chosen.rect;
    pendingPresent_ = true;
    if (rankedWayCount_ > 0) {
        // Both blends of the variant crop the same rectangle.
        const DisposeOp variant = candidateDispose(candidate);
        bool source = false, over = false;
        for (int w = 0; w < rankedWayCount_; ++w)
            (rankedWays_[w].blendOp == BlendOver ? over : source) = true;
        const int count = rankedWayCount_;
        rankedWayCount_ = 0;
        return next_.submitRanked(source ? candidates_[candidateIndex(variant, BlendSource)].image : nullptr,
                                  over ? candidates_[candidateIndex(variant, BlendOver)].image : nullptr, chosen.rect,
                                  frameIndex, rankedWays_, count, RankedWay{candidateBlend(candidate), chosen.filter});
    }
    return next_.submit(chosen.image, chosen.rect, candidateBlend(candidate), frameIndex, chosen.filter,
                        finalStreamSize_ > 0 ? finalStream_ : nullptr, finalStreamSize_);
}

ErrorCode FrameOptimiser::optimiseFirstFrame(const uint8_t* canvas) {
    const FrameRect full{0, 0, int32_t(geometry_.width), int32_t(geometry_.height)};
    for (FrameCandidate& c : candidates_)
        c.valid = false;
    candidates_[0] = FrameCandidate{canvas, full, 0, true};
    if (levers_.filters > 0 || levers_.rankFinalists) {
        const CandidateMeasure m = measureCandidate(trial_, geometry_, canvas, full, levers_.filters);
        candidates_[0].trialSize = m.size;
        candidates_[0].filter = m.filter;
        std::copy(std::begin(m.filterSizes), std::end(m.filterSizes), candidates_[0].filterTrials);
    }
    if (levers_.rankFinalists)
        rankFinalists(0);
    const ErrorCode error = handOn(0, 0);
    std::memcpy(shownImage_.get(), canvas, geometry_.canvasBytes);
    previousChange_ = wholeCanvas(geometry_);
    olderPending_ = full;
    priorWritten_ = false;
    return error;
}

// Where the images can differ (C: this frame's canvas change, C': the
// previous frame's, P: the pending rectangle, P': the one before it):
//   canvas vs shownImage                 within C
//   canvas vs the BACKGROUND reference   within C + P
//   canvas vs priorImage                 within C + C' + P'
//   priorImage before vs after its update within C' + P + P'
//   shownImage before vs after its update within C + P
ErrorCode FrameOptimiser::optimiseLaterFrame(const uint8_t* canvas, uint32_t frameIndex, const CanvasRegion& change) {
    const CanvasGeometry& g = geometry_;
    const FrameRect pendingRect = pendingRect_;
    for (FrameCandidate& c : candidates_)
        c.valid = false;
    VariantChange variants[3];
    Reference refs[3] = {{shownImage_.get(), false, {}}, {shownImage_.get(), true, pendingRect},
                         {priorImage_.get(), false, {}}};
    CanvasRegion regions[3] = {change, change, change};
    regions[1].add(pendingRect);
    regions[2].add(previousChange_);
    regions[2].add(olderPending_);
    // PREVIOUS on the first frame would mean BACKGROUND.
    const bool applies[3] = {true, format_.hasKey, frameIndex >= 2};
    compareVariants(runner_, trial_, g, format_, canvas, refs, regions, applies, variants);
    uint8_t* const diffs[3] = {diffImage_[0].get(), diffImage_[1].get(), diffImage_[2].get()};
    measureCandidates(runner_, trial_, g, keyOf(format_), canvas, variants, diffs, candidates_, levers_.filters);
    int best = chooseCandidate(candidates_);
    if (levers_.rankFinalists)
        best = rankFinalists(best);
    const DisposeOp disposeOp = candidateDispose(best);

    // The pending frame's dispose_op is now known.
    ErrorCode error = next_.decideNewest(disposeOp);
    if (error != ErrorCode::None)
        return error;
    // shownImage now follows the viewer through the disposal of the previous frame.
    if (disposeOp == DisposeBackground)
        fillRect(shownImage_.get(), g, pendingRect, keyOf(format_));
    else if (disposeOp == DisposePrevious)
        copyRect(shownImage_.get(), priorImage_.get(), g, pendingRect);

    error = handOn(best, frameIndex);
    if (priorWritten_) {
        CanvasRegion region = previousChange_;
        region.add(pendingRect);
        region.add(olderPending_);
        copyRegion(priorImage_.get(), shownImage_.get(), g, region);
    } else {
        std::memcpy(priorImage_.get(), shownImage_.get(), g.canvasBytes);
        priorWritten_ = true;
    }
    CanvasRegion shownChange = change;
    shownChange.add(pendingRect);
    copyRegion(shownImage_.get(), canvas, g, shownChange);
    previousChange_ = change;
    olderPending_ = pendingRect;
    return error;
}

void CanvasRegion::add(const FrameRect& r) {
    if (r.width <= 0 || r.height <= 0)
        return;
    if (count < capacity) {
        rects[count++] = r;
        return;
    }
    FrameRect& last = rects[capacity - 1];
    const int32_t x0 = std::min(last.x, r.x), y0 = std::min(last.y, r.y);
    const int32_t x1 = std::max(last.x + last.width, r.x + r.width);
    const int32_t y1 = std::max(last.y + last.height, r.y + r.height);
    last = FrameRect{x0, y0, x1 - x0, y1 - y0};
}

ErrorCode FrameOptimiser::optimise(const uint8_t* canvas, uint32_t frameIndex, const FrameRect* changed,
                                   int changedCount) {
    if (cancelRequested(cancel_))
        return ErrorCode::Cancelled;
    if (frameIndex == 0 || !pendingPresent_)
        return optimiseFirstFrame(canvas);
    return optimiseLaterFrame(canvas, frameIndex, changeOf(geometry_, changed, changedCount));
}

ErrorCode FrameOptimiser::finish() {
    if (cancelRequested(cancel_))
        return ErrorCode::Cancelled;
    if (!pendingPresent_)
        return ErrorCode::None; // no frame at all: nothing to write
    if (const ErrorCode error = next_.decideNewest(DisposeNone); error != ErrorCode::None)
        return error;
    return next_.writeAll();
}

} // namespace vireloop
