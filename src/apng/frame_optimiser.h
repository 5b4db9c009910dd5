// The frame optimiser, the first part of the output side: for every frame it
// tries up to six encodings with the trial compressor, keeps the smallest and
// hands it on to the frame compressor; the dispose_op of each frame follows
// one frame later, since the next frame's choice decides it.
//
// Candidate k = 2 * v + b, v being the dispose_op given to the previous frame
// (NONE, BACKGROUND, PREVIOUS: the frame's dispose variant) and b this
// frame's blend_op (SOURCE: a crop of the canvas, OVER: a crop of a
// difference image whose unchanged pixels hold the transparent key); the
// helpers below convert between the two. Every valid candidate, rendered by
// an APNG viewer, reproduces the canvas exactly.
#pragma once

#include <cstdint>
#include <memory>

#include "apng/apng_settings.h"
#include "apng/apng_types.h"
#include "apng/frame_compressor.h"
#include "apng/trial_compressor.h"
#include "apng/trial_runner.h"

namespace vireloop {

constexpr int candidateCount = 6;

// Candidate k from its two ops, and the ops of candidate k (the dispose_op
// of the previous frame, the blend_op of this one).
constexpr int candidateIndex(DisposeOp previousDispose, BlendOp blend) {
    return 2 * static_cast<int>(previousDispose) + static_cast<int>(blend);
}
constexpr DisposeOp candidateDispose(int k) { return static_cast<DisposeOp>(k / 2); }
constexpr BlendOp candidateBlend(int k) { return static_cast<BlendOp>(k % 2); }

struct FrameCandidate {
    const uint8_t* image = nullptr; // the canvas or a difference image
    FrameRect rect;
    uint32_t trialSize = 0;         // level-1 zlib stream of the rectangle (the smallest over the filters tried)
    bool valid = false;
    uint8_t filter = FilterNone;    // the filter of that trial
    uint32_t filterTrials[6] = {};  // the trial of each filter tried, in the order of the lever's set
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

// The smallest valid candidate; candidate 0 counts as valid, and ties go to
// the lower index (NONE before BACKGROUND before PREVIOUS, SOURCE before OVER).
int chooseCandidate(const FrameCandidate (&candidates)[candidateCount]);

class FrameOptimiser {
public:
    // Decided frames go to next.
    explicit FrameOptimiser(FrameCompressor& next) : next_(next) {}
    FrameOptimiser(const FrameOptimiser&) = delete;
    FrameOptimiser& operator=(const FrameOptimiser&) = delete;

    // The five canvas-sized images (canvasBytes each).
    ErrorCode allocateImages(uint64_t canvasBytes);
    void releaseImages();
    uint64_t imageBytes() const { return imageBytes_; }

    // The trial compressor for a canvas of this shape and format, whose
    // images have been allocated; the frames start afresh. cancel is polled
    // before every frame. The levers say which filters the trials try and
    // whether the finalists are ranked by libdeflate's size. With a pool, up
    // to helpers of its threads measure a frame's candidates beside the
    // calling thread.
    ErrorCode setUp(const CanvasGeometry& geometry, const OutputFormat& format, CancelFlag cancel,
                    const Levers& levers = {}, WorkerPool* pool = nullptr, uint32_t helpers = 0);
    // Releases the trial compressors.
    void end();
    bool ready() const { return trial_.output != nullptr && imageBytes_ == geometry_.canvasBytes; }

    // Called for every frame in order once the canvas holds it. changed and
    // changedCount: rectangles covering every pixel in which the canvas may
    // differ from the previous frame's canvas; null means anywhere. With
    // them the work per frame follows the changed area instead of the canvas.
    ErrorCode optimise(const uint8_t* canvas, uint32_t frameIndex, const FrameRect* changed = nullptr,
                       int changedCount = 0);
    // The last frame is disposed of as NONE; every frame is then written.
    ErrorCode finish();

    // The candidates of the frame decided last: which were measured, their
    // rectangles and trial sizes.
    const FrameCandidate (&candidates() const)[candidateCount] { return candidates_; }

    // Bytes the optimiser allocates for a canvas of canvasBytes with rows of
    // rowBytes whose streams take at most capacity bytes and whose filtered
    // rows take filtered bytes, with helpers measuring on a pool, for the
    // memory budget.
    static uint64_t memoryNeeded(uint64_t canvasBytes, uint64_t rowBytes, uint64_t capacity, uint64_t filtered = 0,
                                 const Levers& levers = {}, uint32_t helpers = 0);

private:
    ErrorCode handOn(int candidate, uint32_t frameIndex);
    // Of the two valid candidates with the smallest trials, the one whose
    // libdeflate stream (over the filters tried) is the smaller; its stream
    // and filter are kept in finalStream_ and the candidate's filter. The
    // compressions run side by side on the runner; or, when the pairs to
    // rank are all of the choice's dispose variant and the frame compressor
    // runs on a pool, they are left to the frame's job (rankedWays_).
    int rankFinalists(int trialChoice);
    ErrorCode optimiseFirstFrame(const uint8_t* canvas);
    ErrorCode optimiseLaterFrame(const uint8_t* canvas, uint32_t frameIndex, const CanvasRegion& change);

    FrameCompressor& next_;
    CanvasGeometry geometry_;
    OutputFormat format_;
    CancelFlag cancel_ = nullptr;
    TrialCompressor trial_;
    Levers levers_;
    // The chosen candidate's libdeflate stream from the last ranking, in the
    // trial compressor that made it (its own or a helper's; untouched until
    // the next ranking), and its length; 0: none.
    const uint8_t* finalStream_ = nullptr;
    uint32_t finalStreamSize_ = 0;
    uint64_t rankRound_ = 0; // rankings so far
    // The ways of the last ranking left to the frame's job (0: none).
    RankedWay rankedWays_[FrameCompressor::maxRankedWays];
    int rankedWayCount_ = 0;
    TrialRunner runner_;
    // What a viewer shows once the pending frame is rendered.
    std::unique_ptr<uint8_t[]> shownImage_;
    // What a viewer showed just before the pending frame was rendered.
    std::unique_ptr<uint8_t[]> priorImage_;
    // The difference images of the three dispose variants; each is valid
    // inside its candidate's rectangle. (The reference of the BACKGROUND
    // variant, shownImage_ with the pending rectangle cleared to the key, is
    // read through a view instead of being copied.)
    std::unique_ptr<uint8_t[]> diffImage_[3];
    uint64_t imageBytes_ = 0;
    FrameCandidate candidates_[candidateCount];
    // The frame handed on last, whose dispose_op the next frame decides.
    FrameRect pendingRect_;
    bool pendingPresent_ = false;
    // Work is limited to where images can differ: the canvas change that the
    // previous frame brought, the pending rectangle before the current one,
    // and whether priorImage_ has been written at all.
    CanvasRegion previousChange_;
    FrameRect olderPending_;
    bool priorWritten_ = false;
};

} // namespace vireloop
