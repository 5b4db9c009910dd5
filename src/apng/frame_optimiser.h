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

struct FrameOptimiser {
    // What a viewer shows once the pending frame is rendered.
    std::unique_ptr<uint8_t[]> shownImage;
    // What a viewer showed just before the pending frame was rendered.
    std::unique_ptr<uint8_t[]> priorImage;
    // shownImage with the pending rectangle disposed to the background.
    std::unique_ptr<uint8_t[]> clearedImage;
    std::unique_ptr<uint8_t[]> diffImage[3];
    uint64_t imageBytes = 0;
    FrameCandidate candidates[candidateCount];
    PendingFrame pending;
};

// The smallest valid candidate; candidate 0 counts as valid, and ties go to
// the lower index (NONE before BACKGROUND before PREVIOUS, SOURCE before OVER).
int chooseCandidate(const FrameCandidate (&candidates)[candidateCount]);

ApngError allocateOptimiserImages(FrameOptimiser& optimiser, uint64_t canvasBytes);

void beginFrames(ApngEncoderState& state);
ApngError optimiseFrame(ApngEncoderState& state, const uint8_t* canvas, uint32_t frameIndex);
ApngError finishFrames(ApngEncoderState& state);

// The frame's delay in hundredths of a second (10 when none is known).
uint16_t frameDelayOf(const ApngSettings& settings, uint32_t frameIndex);

// Writes one decided frame's fcTL and image data (data is its zlib stream,
// whose header is tightened in place), then counts it as written and tells
// settings.frameWritten, on the calling thread.
ApngError writeOptimisedFrame(ApngEncoderState& state, uint32_t frameIndex, const FrameRect& rect,
                              uint8_t disposeOp, uint8_t blendOp, uint8_t* data, uint32_t size);

} // namespace vireloop
