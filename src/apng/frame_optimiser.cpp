#include "apng/frame_optimiser.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "apng/apng_encoder_state.h"
#include "apng/frame_pipeline.h"

namespace vireloop {
namespace {

constexpr uint16_t defaultDelay = 10; // hundredths of a second, as a GIF without a delay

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
VariantChange compareVariant(const ApngEncoderState& state, const uint8_t* canvas, const Reference& ref,
                             const CanvasRegion& region) {
    const CanvasGeometry& g = state.geometry;
    const uint32_t bpp = g.bytesPerPixel;
    const KeyPixel key = keyOf(state.format);
    int32_t left = int32_t(g.width) - 1, right = 0, top = int32_t(g.height) - 1, bottom = 0;
    bool changed = false;
    VariantChange result;
    result.measured = true;
    result.ref = ref;
    result.overAllowed = state.format.hasKey;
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
void writeDifference(const ApngEncoderState& state, const uint8_t* canvas, const VariantChange& v, uint8_t* diff) {
    const CanvasGeometry& g = state.geometry;
    const uint32_t bpp = g.bytesPerPixel;
    const KeyPixel key = keyOf(state.format);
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

// Measures the candidates of the variants with the trial compression, the
// smallest rectangles first. A candidate whose rectangle is so large that no
// zlib stream of it can be as small as a trial already measured cannot win
// and is not measured; the choice is the same as if every candidate had been
// measured, and a frame that changes in two far-apart places does not pay
// for trials of whole-canvas rectangles it will never use.
void measureCandidates(ApngEncoderState& state, const uint8_t* canvas, const VariantChange (&variants)[3],
                       uint8_t* const (&diffs)[3]) {
    const CanvasGeometry& g = state.geometry;
    FrameCandidate* candidates = state.optimiser.candidates;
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
    uint64_t best = UINT64_MAX;
    for (int i = 0; i < n; ++i) {
        const int k = order[i];
        const VariantChange& v = variants[k / 2];
        if (smallestZlibSize(bytes[k]) > best) {
            // Candidate 0 stands as the default of the choice: make it lose.
            candidates[k] = FrameCandidate{canvas, v.rect, UINT32_MAX, false};
            continue;
        }
        const uint8_t* image = canvas;
        if (k % 2 == 1) {
            writeDifference(state, canvas, v, diffs[k / 2]);
            image = diffs[k / 2];
        }
        const uint32_t size = measureRect(state.compression.trial, g, image, v.rect);
        candidates[k] = FrameCandidate{image, v.rect, size, true};
        best = std::min<uint64_t>(best, size);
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

// The pending frame's dispose_op is now known: write it, or, with a
// pipeline, write whatever frames are ready.
ApngError writePending(ApngEncoderState& state, uint8_t disposeOp) {
    if (pipelineActive(state.pipeline))
        return decideNewestFrame(state, disposeOp);
    const PendingFrame& pending = state.optimiser.pending;
    FinalCompressor& compressor = state.compression.finalCompressor;
    return writeOptimisedFrame(state, pending.frameIndex, pending.rect, disposeOp, pending.blendOp,
                               compressor.output.get(), compressor.size);
}

ApngError compressChosen(ApngEncoderState& state, int best, uint32_t frameIndex) {
    const FrameCandidate& chosen = state.optimiser.candidates[best];
    PendingFrame& pending = state.optimiser.pending;
    pending.rect = chosen.rect;
    pending.blendOp = static_cast<uint8_t>(best % 2);
    pending.frameIndex = frameIndex;
    pending.present = true;
    if (pipelineActive(state.pipeline))
        return submitFrame(state, chosen.image, chosen.rect, pending.blendOp, frameIndex);
    const ApngError error = compressCandidate(state.compression, chosen.image, chosen.rect, state.settings.method,
                                              state.settings.iterations, state.settings.cancel);
    if (error == ApngError::None)
        noteFallback(state, state.compression.finalCompressor.fallback);
    return error;
}

ApngError optimiseFirstFrame(ApngEncoderState& state, const uint8_t* canvas) {
    FrameOptimiser& o = state.optimiser;
    const FrameRect full{0, 0, int32_t(state.geometry.width), int32_t(state.geometry.height)};
    o.candidates[0] = FrameCandidate{canvas, full, 0, true};
    const ApngError error = compressChosen(state, 0, 0);
    std::memcpy(o.shownImage.get(), canvas, state.geometry.canvasBytes);
    o.previousChange = wholeCanvas(state.geometry);
    o.olderPending = full;
    o.priorWritten = false;
    return error;
}

// Where the images can differ (C: this frame's canvas change, C': the
// previous frame's, P: the pending rectangle, P': the one before it):
//   canvas vs shownImage                 within C
//   canvas vs the BACKGROUND reference   within C + P
//   canvas vs priorImage                 within C + C' + P'
//   priorImage before vs after its update within C' + P + P'
//   shownImage before vs after its update within C + P
ApngError optimiseLaterFrame(ApngEncoderState& state, const uint8_t* canvas, uint32_t frameIndex,
                             const CanvasRegion& change) {
    FrameOptimiser& o = state.optimiser;
    const CanvasGeometry& g = state.geometry;
    const FrameRect pendingRect = o.pending.rect;
    for (FrameCandidate& c : o.candidates)
        c.valid = false;
    VariantChange variants[3];
    variants[0] = compareVariant(state, canvas, Reference{o.shownImage.get(), false, {}}, change);
    if (state.format.hasKey) {
        CanvasRegion region = change;
        region.add(pendingRect);
        variants[1] = compareVariant(state, canvas, Reference{o.shownImage.get(), true, pendingRect}, region);
    }
    if (frameIndex >= 2) { // PREVIOUS on the first frame would mean BACKGROUND
        CanvasRegion region = change;
        region.add(o.previousChange);
        region.add(o.olderPending);
        variants[2] = compareVariant(state, canvas, Reference{o.priorImage.get(), false, {}}, region);
    }
    uint8_t* const diffs[3] = {o.diffImage[0].get(), o.diffImage[1].get(), o.diffImage[2].get()};
    measureCandidates(state, canvas, variants, diffs);
    const int best = chooseCandidate(o.candidates);
    const uint8_t disposeOp = static_cast<uint8_t>(best / 2);

    ApngError error = writePending(state, disposeOp);
    if (error != ApngError::None)
        return error;
    // shownImage now follows the viewer through the disposal of the previous frame.
    if (disposeOp == DisposeBackground)
        fillRect(o.shownImage.get(), g, pendingRect, keyOf(state.format));
    else if (disposeOp == DisposePrevious)
        copyRect(o.shownImage.get(), o.priorImage.get(), g, pendingRect);

    error = compressChosen(state, best, frameIndex);
    if (o.priorWritten) {
        CanvasRegion region = o.previousChange;
        region.add(pendingRect);
        region.add(o.olderPending);
        copyRegion(o.priorImage.get(), o.shownImage.get(), g, region);
    } else {
        std::memcpy(o.priorImage.get(), o.shownImage.get(), g.canvasBytes);
        o.priorWritten = true;
    }
    CanvasRegion shownChange = change;
    shownChange.add(pendingRect);
    copyRegion(o.shownImage.get(), canvas, g, shownChange);
    o.previousChange = change;
    o.olderPending = pendingRect;
    return error;
}

} // namespace

uint16_t frameDelayOf(const ApngSettings& settings, uint32_t frameIndex) {
    if (settings.frameDelays == nullptr || frameIndex >= settings.frameCount)
        return defaultDelay;
    return settings.frameDelays[frameIndex];
}

ApngError writeOptimisedFrame(ApngEncoderState& state, uint32_t frameIndex, const FrameRect& rect,
                              uint8_t disposeOp, uint8_t blendOp, uint8_t* data, uint32_t size) {
    const FrameControl control{rect, frameDelayOf(state.settings, frameIndex), disposeOp, blendOp};
#ifdef VIRELOOP_TEST_HOOKS
    if (state.settings.corruptFrame == int64_t{frameIndex} && size > 0)
        data[size / 2] = static_cast<uint8_t>(~data[size / 2]);
#endif
    const ApngError error = writeFrame(state.writer, frameIndex, state.settings.frameCount, control, data, size,
                                       state.geometry.filteredImageSize);
    if (error != ApngError::None)
        return error;
    ++state.framesWritten;
    if (state.settings.frameWritten)
        state.settings.frameWritten(state.framesWritten);
    if (state.settings.frameDetail)
        state.settings.frameDetail(WrittenFrame{frameIndex, rect, disposeOp, blendOp, size});
    return ApngError::None;
}

int chooseCandidate(const FrameCandidate (&candidates)[candidateCount]) {
    int best = 0;
    for (int k = 1; k < candidateCount; ++k)
        if (candidates[k].valid && candidates[k].trialSize < candidates[best].trialSize)
            best = k;
    return best;
}

ApngError allocateOptimiserImages(FrameOptimiser& optimiser, uint64_t canvasBytes) {
    if (canvasBytes == 0 || canvasBytes > INT32_MAX)
        return ApngError::NoMemory;
    std::unique_ptr<uint8_t[]>* images[] = {&optimiser.shownImage, &optimiser.priorImage, &optimiser.diffImage[0],
                                            &optimiser.diffImage[1], &optimiser.diffImage[2]};
    for (std::unique_ptr<uint8_t[]>* image : images) {
        image->reset(new (std::nothrow) uint8_t[canvasBytes]);
        if (!*image)
            return ApngError::NoMemory;
    }
    optimiser.imageBytes = canvasBytes;
    return ApngError::None;
}

void beginFrames(ApngEncoderState& state) {
    PendingFrame& pending = state.optimiser.pending;
    pending = PendingFrame{};
    pending.rect = FrameRect{0, 0, int32_t(state.geometry.width), int32_t(state.geometry.height)};
    state.compression.finalCompressor.size = 0;
    state.framesWritten = 0;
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

ApngError optimiseFrame(ApngEncoderState& state, const uint8_t* canvas, uint32_t frameIndex,
                        const FrameRect* changed, int changedCount) {
    if (cancelRequested(state.settings.cancel))
        return ApngError::Cancelled;
    if (frameIndex == 0 || !state.optimiser.pending.present)
        return optimiseFirstFrame(state, canvas);
    return optimiseLaterFrame(state, canvas, frameIndex, changeOf(state.geometry, changed, changedCount));
}

ApngError finishFrames(ApngEncoderState& state) {
    if (cancelRequested(state.settings.cancel))
        return ApngError::Cancelled;
    if (!state.optimiser.pending.present)
        return ApngError::None; // no frame at all: nothing to write
    const ApngError error = writePending(state, DisposeNone);
    if (error != ApngError::None || !pipelineActive(state.pipeline))
        return error;
    return writeAllFrames(state);
}

} // namespace vireloop
