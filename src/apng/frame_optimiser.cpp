#include "apng/frame_optimiser.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "apng/frame_compressor.h"

namespace vireloop {
namespace {

struct KeyPixel {
    uint8_t bytes[3] = {};
};

KeyPixel keyOf(const OutputFormat& format) {
    KeyPixel key;
    if (format.bytesPerPixel == 3) {
        key.bytes[0] = format.keyRed;
        key.bytes[1] = format.keyGreen;
        key.bytes[2] = format.keyBlue;
    } else {
        key.bytes[0] = static_cast<uint8_t>(format.key);
    }
    return key;
}

void fillRect(uint8_t* image, const CanvasGeometry& g, const FrameRect& rect, const KeyPixel& key) {
    for (int32_t row = 0; row < rect.height; ++row) {
        uint8_t* p = image + size_t(rect.y + row) * g.rowBytes + size_t(rect.x) * g.bytesPerPixel;
        if (g.bytesPerPixel == 1) {
            std::memset(p, key.bytes[0], size_t(rect.width));
            continue;
        }
        for (int32_t x = 0; x < rect.width; ++x, p += 3)
            std::memcpy(p, key.bytes, 3);
    }
}

void copyRect(uint8_t* target, const uint8_t* source, const CanvasGeometry& g, const FrameRect& rect) {
    for (int32_t row = 0; row < rect.height; ++row) {
        const size_t offset = size_t(rect.y + row) * g.rowBytes + size_t(rect.x) * g.bytesPerPixel;
        std::memcpy(target + offset, source + offset, size_t(rect.width) * g.bytesPerPixel);
    }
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

// Compares canvas with the reference wherever the region says they may
// differ: the bounding box of the changed pixels, and whether the OVER
// candidate is allowed (no changed pixel equals the key, which OVER cannot draw).
VariantChange compareVariant(const CanvasGeometry& g, const OutputFormat& format, const uint8_t* canvas,
                             const Reference& ref, const CanvasRegion& region) {
    const uint32_t bpp = g.bytesPerPixel;
    const KeyPixel key = keyOf(format);
    int32_t left = int32_t(g.width) - 1, right = 0, top = int32_t(g.height) - 1, bottom = 0;
    bool changed = false;
    VariantChange result;
    result.measured = true;
    result.ref = ref;
    result.overAllowed = format.hasKey;
    for (int i = 0; i < region.count; ++i) {
        const FrameRect& r = region.rects[i];
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            const size_t offset = size_t(y) * g.rowBytes + size_t(r.x) * bpp;
            const bool rowKeyed = rowIsKeyed(ref, y);
            if (!rowKeyed && std::memcmp(canvas + offset, ref.image + offset, size_t(r.width) * bpp) == 0)
                continue;
            const uint8_t* c = canvas + offset;
            for (int32_t x = r.x; x < r.x + r.width; ++x, c += bpp) {
                if (std::memcmp(c, referencePixel(ref, g, key, x, y, rowKeyed), bpp) == 0)
                    continue;
                changed = true;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                if (result.overAllowed && std::memcmp(c, key.bytes, bpp) == 0)
                    result.overAllowed = false;
            }
        }
    }
    result.rect = changed ? FrameRect{left, top, right - left + 1, bottom - top + 1} : FrameRect{0, 0, 1, 1};
    return result;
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

// Candidate k measured with the trial compression.
FrameCandidate measureCandidate(TrialCompressor& trial, const CanvasGeometry& g, const KeyPixel& key,
                                const uint8_t* canvas, const VariantChange& v, uint8_t* diff, int k) {
    const uint8_t* image = canvas;
    if (k % 2 == 1) {
        writeDifference(g, key, canvas, v, diff);
        image = diff;
    }
    return FrameCandidate{image, v.rect, measureRect(trial, g, image, v.rect), true};
}

// Measures the candidates of the variants with the trial compression, the
// smallest rectangles first. A candidate whose rectangle is so large that no
// zlib stream of it can be as small as a trial already measured cannot win
// and is not measured; the choice is the same as if every candidate had been
// measured, and a frame that changes in two far-apart places does not pay
// for trials of whole-canvas rectangles it will never use.
//
// The trials run side by side on the runner. A trial is skipped as soon as
// a smaller candidate measured already beats its bound; which ones count as
// measured is then decided in order, as one thread measuring them one after
// the other would: the stream of a smaller rectangle that would have been
// skipped is never smaller than the bound that skipped it, so the best size
// before each candidate is the same either way.
void measureCandidates(TrialRunner& runner, TrialCompressor& trial, const CanvasGeometry& g, const KeyPixel& key,
                       const uint8_t* canvas, const VariantChange (&variants)[3], uint8_t* const (&diffs)[3],
                       FrameCandidate (&candidates)[candidateCount]) {
    int order[candidateCount];
    uint64_t bytes[candidateCount] = {};
    int n = 0;
    for (int k = 0; k < candidateCount; ++k) {
        const VariantChange& v = variants[k / 2];
        if (!v.measured || (k % 2 == 1 && !v.overAllowed))
            continue;
        bytes[k] = (uint64_t(v.rect.width) * g.bytesPerPixel + 1) * uint64_t(v.rect.height);
        order[n++] = k;
    }
    std::stable_sort(order, order + n, [&](int a, int b) { return bytes[a] < bytes[b]; });
    std::atomic<uint64_t> sizes[candidateCount]; // by position in order; UINT64_MAX: not (yet) measured
    FrameCandidate measured[candidateCount];
    uint32_t large = 0;
    for (int i = 0; i < n; ++i) {
        sizes[i].store(UINT64_MAX, std::memory_order_relaxed);
        large += bytes[order[i]] >= handOverBytes ? 1 : 0;
    }
    runner.run(
        n, trial,
        [&](int i, TrialCompressor& own) {
            const int k = order[i];
            for (int j = 0; j < i; ++j)
                if (smallestZlibSize(bytes[k]) > sizes[j].load(std::memory_order_relaxed))
                    return;
            measured[i] = measureCandidate(own, g, key, canvas, variants[k / 2], diffs[k / 2], k);
            sizes[i].store(measured[i].trialSize, std::memory_order_relaxed);
        },
        large > 0 ? large - 1 : 0);
    uint64_t best = UINT64_MAX;
    for (int i = 0; i < n; ++i) {
        const int k = order[i];
        if (smallestZlibSize(bytes[k]) > best) {
            // Candidate 0 stands as the default of the choice: make it lose.
            candidates[k] = FrameCandidate{canvas, variants[k / 2].rect, UINT32_MAX, false};
            continue;
        }
        candidates[k] = measured[i];
        best = std::min<uint64_t>(best, measured[i].trialSize);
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

uint64_t FrameOptimiser::memoryNeeded(uint64_t canvasBytes, uint64_t rowBytes, uint64_t capacity, uint32_t helpers) {
    return 5 * canvasBytes + trialCompressorBytes(rowBytes, capacity) +
           TrialRunner::memoryNeeded(helpers, rowBytes, capacity);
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

ErrorCode FrameOptimiser::setUp(const CanvasGeometry& geometry, const OutputFormat& format, CancelFlag cancel,
                                WorkerPool* pool, uint32_t helpers) {
    geometry_ = geometry;
    format_ = format;
    cancel_ = cancel;
    pendingRect_ = FrameRect{0, 0, int32_t(geometry.width), int32_t(geometry.height)};
    pendingPresent_ = false;
    for (FrameCandidate& c : candidates_)
        c = FrameCandidate{};
    runner_.setUp(geometry, pool, helpers);
    return setUpTrialCompressor(trial_, geometry);
}

void FrameOptimiser::end() {
    runner_.end();
    endTrialCompressor(trial_);
}

ErrorCode FrameOptimiser::handOn(int candidate, uint32_t frameIndex) {
    const FrameCandidate& chosen = candidates_[candidate];
    pendingRect_ = chosen.rect;
    pendingPresent_ = true;
    return next_.submit(chosen.image, chosen.rect, static_cast<uint8_t>(candidate % 2), frameIndex);
}

ErrorCode FrameOptimiser::optimiseFirstFrame(const uint8_t* canvas) {
    const FrameRect full{0, 0, int32_t(geometry_.width), int32_t(geometry_.height)};
    candidates_[0] = FrameCandidate{canvas, full, 0, true};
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
    variants[0] = compareVariant(g, format_, canvas, Reference{shownImage_.get(), false, {}}, change);
    if (format_.hasKey) {
        CanvasRegion region = change;
        region.add(pendingRect);
        variants[1] = compareVariant(g, format_, canvas, Reference{shownImage_.get(), true, pendingRect}, region);
    }
    if (frameIndex >= 2) { // PREVIOUS on the first frame would mean BACKGROUND
        CanvasRegion region = change;
        region.add(previousChange_);
        region.add(olderPending_);
        variants[2] = compareVariant(g, format_, canvas, Reference{priorImage_.get(), false, {}}, region);
    }
    uint8_t* const diffs[3] = {diffImage_[0].get(), diffImage_[1].get(), diffImage_[2].get()};
    measureCandidates(runner_, trial_, g, keyOf(format_), canvas, variants, diffs, candidates_);
    const int best = chooseCandidate(candidates_);
    const uint8_t disposeOp = static_cast<uint8_t>(best / 2);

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
