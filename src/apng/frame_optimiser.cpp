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

// Compares canvas with reference, writes the difference image (unchanged
// pixels become the key) and measures candidates 2v and, when allowed, 2v + 1
// on the bounding box of the changed pixels.
void measureVariant(ApngEncoderState& state, const uint8_t* canvas, const uint8_t* reference, int v,
                    uint8_t* diff) {
    const CanvasGeometry& g = state.geometry;
    const uint32_t bpp = g.bytesPerPixel;
    const bool hasKey = state.format.hasKey;
    const KeyPixel key = keyOf(state.format);
    int32_t left = int32_t(g.width) - 1, right = 0, top = int32_t(g.height) - 1, bottom = 0;
    bool changed = false;
    bool overAllowed = hasKey; // OVER cannot draw a changed pixel that equals the key
    for (uint32_t y = 0; y < g.height; ++y) {
        const size_t rowOffset = size_t(y) * g.rowBytes;
        const uint8_t* c = canvas + rowOffset;
        const uint8_t* r = reference + rowOffset;
        uint8_t* d = diff + rowOffset;
        if (std::memcmp(c, r, g.rowBytes) == 0) {
            if (hasKey)
                fillRect(diff, g, FrameRect{0, int32_t(y), int32_t(g.width), 1}, key);
            continue;
        }
        for (uint32_t x = 0; x < g.width; ++x, c += bpp, r += bpp, d += bpp) {
            if (std::memcmp(c, r, bpp) == 0) {
                if (hasKey)
                    std::memcpy(d, key.bytes, bpp);
                continue;
            }
            std::memcpy(d, c, bpp);
            changed = true;
            left = std::min(left, int32_t(x));
            right = std::max(right, int32_t(x));
            top = std::min(top, int32_t(y));
            bottom = std::max(bottom, int32_t(y));
            if (overAllowed && std::memcmp(c, key.bytes, bpp) == 0)
                overAllowed = false;
        }
    }
    const FrameRect rect = changed ? FrameRect{left, top, right - left + 1, bottom - top + 1} : FrameRect{0, 0, 1, 1};
    FrameCandidate& plain = state.optimiser.candidates[2 * v];
    plain = FrameCandidate{canvas, rect, measureRect(state.compression.trial, g, canvas, rect), true};
    if (overAllowed) {
        FrameCandidate& over = state.optimiser.candidates[2 * v + 1];
        over = FrameCandidate{diff, rect, measureRect(state.compression.trial, g, diff, rect), true};
    }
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
    return compressCandidate(state.compression, chosen.image, chosen.rect, state.settings.method,
                             state.settings.iterations, state.settings.cancel);
}

ApngError optimiseFirstFrame(ApngEncoderState& state, const uint8_t* canvas) {
    FrameOptimiser& o = state.optimiser;
    const FrameRect full{0, 0, int32_t(state.geometry.width), int32_t(state.geometry.height)};
    o.candidates[0] = FrameCandidate{canvas, full, 0, true};
    const ApngError error = compressChosen(state, 0, 0);
    std::memcpy(o.shownImage.get(), canvas, state.geometry.canvasBytes);
    return error;
}

ApngError optimiseLaterFrame(ApngEncoderState& state, const uint8_t* canvas, uint32_t frameIndex) {
    FrameOptimiser& o = state.optimiser;
    const CanvasGeometry& g = state.geometry;
    for (FrameCandidate& c : o.candidates)
        c.valid = false;
    measureVariant(state, canvas, o.shownImage.get(), 0, o.diffImage[0].get());
    if (state.format.hasKey) {
        std::memcpy(o.clearedImage.get(), o.shownImage.get(), g.canvasBytes);
        fillRect(o.clearedImage.get(), g, o.pending.rect, keyOf(state.format));
        measureVariant(state, canvas, o.clearedImage.get(), 1, o.diffImage[1].get());
    }
    if (frameIndex >= 2) // PREVIOUS on the first frame would mean BACKGROUND
        measureVariant(state, canvas, o.priorImage.get(), 2, o.diffImage[2].get());
    const int best = chooseCandidate(o.candidates);
    const uint8_t disposeOp = static_cast<uint8_t>(best / 2);

    ApngError error = writePending(state, disposeOp);
    if (error != ApngError::None)
        return error;
    // shownImage now follows the viewer through the disposal of the previous frame.
    if (disposeOp == DisposeBackground)
        fillRect(o.shownImage.get(), g, o.pending.rect, keyOf(state.format));
    else if (disposeOp == DisposePrevious)
        copyRect(o.shownImage.get(), o.priorImage.get(), g, o.pending.rect);

    error = compressChosen(state, best, frameIndex);
    std::memcpy(o.priorImage.get(), o.shownImage.get(), g.canvasBytes);
    std::memcpy(o.shownImage.get(), canvas, g.canvasBytes);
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
    const ApngError error = writeFrame(state.writer, frameIndex, state.settings.frameCount, control, data, size,
                                       state.geometry.filteredImageSize);
    if (error != ApngError::None)
        return error;
    ++state.framesWritten;
    if (state.settings.frameWritten)
        state.settings.frameWritten(state.framesWritten);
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
    std::unique_ptr<uint8_t[]>* images[] = {&optimiser.shownImage, &optimiser.priorImage, &optimiser.clearedImage,
                                            &optimiser.diffImage[0], &optimiser.diffImage[1], &optimiser.diffImage[2]};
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

ApngError optimiseFrame(ApngEncoderState& state, const uint8_t* canvas, uint32_t frameIndex) {
    if (cancelRequested(state.settings.cancel))
        return ApngError::Cancelled;
    if (frameIndex == 0 || !state.optimiser.pending.present)
        return optimiseFirstFrame(state, canvas);
    return optimiseLaterFrame(state, canvas, frameIndex);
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
