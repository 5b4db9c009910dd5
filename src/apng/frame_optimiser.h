// The frame optimiser: for every frame it tries up to six encodings, keeps
// the smallest, and hands each frame to the chunk writer one frame late,
// because a frame's dispose_op is decided by the next frame's choice.
//
// Candidate k = 2 * v + b, v being the dispose_op given to the previous frame
// (0 NONE, 1 BACKGROUND, 2 PREVIOUS) and b this frame's blend_op (0 SOURCE:
// a crop of the canvas, 1 OVER: a crop of a difference image whose unchanged
// pixels hold the transparent key). Every valid candidate, rendered by an
// APNG viewer, reproduces the canvas exactly.
#pragma once

#include <cstdint>
#include <memory>

#include "apng/apng_encoder.h"
#include "apng/apng_types.h"

namespace vireloop {

constexpr int candidateCount = 6;

struct FrameCandidate {
    const uint8_t* image = nullptr; // the canvas or a difference image
    FrameRect rect;
    uint32_t trialSize = 0;         // level-1 zlib stream of the rectangle
    bool valid = false;
};

// The frame decided and finally compressed but not yet written; its stream
// waits in the final compressor's output.
struct PendingFrame {
    FrameRect rect;
    uint8_t blendOp = 0;
    uint32_t frameIndex = 0;
    bool present = false;
};

// A few rectangles of the canvas; together they cover every pixel that may
// differ between two images. Rectangles may overlap. When more are added
// than fit, the last one grows to their hull, which still covers them all.
struct CanvasRegion {
    static constexpr int capacity = 8;
    FrameRect rects[capacity];
    int count = 0;
    void add(const FrameRect& r);
    void add(const CanvasRegion& other) {
        for (int i = 0; i < other.count; ++i)
            add(other.rects[i]);
    }
};

struct FrameOptimiser {
    // What a viewer shows once the pending frame is rendered.
    std::unique_ptr<uint8_t[]> shownImage;
    // What a viewer showed just before the pending frame was rendered.
    std::unique_ptr<uint8_t[]> priorImage;
    // The difference images of the three dispose variants; each is valid
    // inside its candidate's rectangle. (The reference of the BACKGROUND
    // variant, shownImage with the pending rectangle cleared to the key, is
    // read through a view instead of being copied.)
    std::unique_ptr<uint8_t[]> diffImage[3];
    uint64_t imageBytes = 0;
    FrameCandidate candidates[candidateCount];
    PendingFrame pending;
    // Work is limited to where images can differ: the canvas change that the
    // previous frame brought, the pending rectangle before the current one,
    // and whether priorImage has been written at all.
    CanvasRegion previousChange;
    FrameRect olderPending;
    bool priorWritten = false;
};

// The smallest valid candidate; candidate 0 counts as valid, and ties go to
// the lower index (NONE before BACKGROUND before PREVIOUS, SOURCE before OVER).
int chooseCandidate(const FrameCandidate (&candidates)[candidateCount]);

ApngError allocateOptimiserImages(FrameOptimiser& optimiser, uint64_t canvasBytes);

void beginFrames(ApngEncoderState& state);
// changed/changedCount: rectangles covering every pixel in which the canvas
// may differ from the previous frame's canvas; null means anywhere. With
// them the work per frame follows the changed area instead of the canvas.
ApngError optimiseFrame(ApngEncoderState& state, const uint8_t* canvas, uint32_t frameIndex,
                        const FrameRect* changed = nullptr, int changedCount = 0);
ApngError finishFrames(ApngEncoderState& state);

// The frame's delay in hundredths of a second (10 when none is known).
uint16_t frameDelayOf(const ApngSettings& settings, uint32_t frameIndex);

// Writes one decided frame's fcTL and image data (data is its zlib stream,
// whose header is tightened in place), then counts it as written and tells
// settings.frameWritten, on the calling thread.
ApngError writeOptimisedFrame(ApngEncoderState& state, uint32_t frameIndex, const FrameRect& rect,
                              uint8_t disposeOp, uint8_t blendOp, uint8_t* data, uint32_t size);

} // namespace vireloop
