// Runs the independent pieces of one frame's work side by side: the trial
// measurements of its candidates, or the bands of a canvas comparison.
//
// The calling thread (the conversion's own) takes part: it claims pieces in
// index order like every helper, and once none is left to claim it waits
// only for the pieces still running, never for a helper that has not
// started. Helpers are tasks on the conversion's WorkerPool, at most one per
// pool thread in flight; a helper that starts late, when its batch is over,
// claims nothing and ends. The pieces must not depend on each other: which
// thread runs a piece, and when, changes nothing of its result.
//
// Each helper measures with a trial compressor of its own, taken from the
// runner's set (one per pool thread, set up on first use, counted in the
// memory budget); a helper that cannot set one up leaves the work to the
// others. Rankings borrow libdeflate's storage of the pool thread the helper
// runs on (its final compressor's), which the frame compressor's jobs on
// that thread use too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "apng/apng_settings.h"
#include "apng/trial_compressor.h"

namespace vireloop {

class WorkerPool;

class TrialRunner {
public:
    // One piece of work: its index and the trial compressor of the thread
    // that runs it. Called on several threads at once; must not throw.
    using Piece = std::function<void(int index, TrialCompressor& trial)>;

    TrialRunner() = default;
    TrialRunner(const TrialRunner&) = delete;
    TrialRunner& operator=(const TrialRunner&) = delete;
    ~TrialRunner(); // as end()

    // Helpers on pool, up to helpers of them at once, with trial
    // compressors for a canvas of this shape; a null pool or no helpers:
    // every piece on the calling thread.
    // ranks: the helpers' compressors also rank finalists.
    void setUp(const CanvasGeometry& geometry, WorkerPool* pool, uint32_t helpers, bool ranks = false);
    // Releases the helpers' compressors; helpers still queued on the pool
    // find nothing to do and end without touching them.
    void end();
    uint32_t helpers() const { return helpers_; }

    // Runs piece(i, ...) for every i in [0, count), claimed in index order;
    // the calling thread uses own. At most maxHelpers helpers join in (the
    // caller knows whether the pieces are large enough to be worth handing
    // over). Returns once every piece has run.
    void run(int count, TrialCompressor& own, const Piece& piece, uint32_t maxHelpers);

    // The helpers' trial compressors, for the memory budget; rankBytes: what
    // ranking adds to each (its buffers: the storage is the pool thread's).
    static uint64_t memoryNeeded(uint32_t helpers, uint64_t rowBytes, uint64_t capacity, uint64_t rankBytes = 0);
    // The helpers planned for a conversion with these settings: one per
    // worker of its pool, when the final compressions run there.
    static uint32_t helpersPlanned(const ApngSettings& settings);

    struct Shared; // what the helpers share with the runner

private:
    std::shared_ptr<Shared> shared_;
    WorkerPool* pool_ = nullptr;
    uint32_t helpers_ = 0;
};

} // namespace vireloop
