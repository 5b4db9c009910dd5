// The frame compressor: the final compression of every frame that the
// optimiser hands on, and the hand-off of finished frames to a FrameSink
// (the chunk writer), strictly in frame order.
//
// Each frame handed on goes into a slot of a ring: its filtered rows are
// copied in, and a job turns them into the frame's zlib stream. With a
// WorkerPool the jobs run on the pool's threads while the optimiser goes on
// deciding the next frames, and the ring has one slot more than the workers
// (no more than the frames); without one the ring has one slot and each job
// runs at once on the calling thread, with a final compressor of the frame
// compressor's own. A frame goes to the sink, on the conversion's own thread,
// once its stream is back and its dispose_op is known (that is, once the next
// frame has been decided, or at the end). When every slot is in flight the
// next frame first waits for the oldest, so memory is bounded by the slot
// count, not by the frame count. Because a frame's stream depends only on its
// filtered bytes, the method and the iteration count, the file is byte for
// byte the same for every number of workers.
//
// On a pool, a frame can also be handed on with several ways of writing it
// (submitRanked): its job ranks them by libdeflate's size, one task per way
// side by side, before the final compression. The optimiser does this when
// the ways differ only in what the next frame does not depend on, so that
// the ranking runs beside the next frames instead of holding them up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "apng/apng_settings.h"
#include "apng/final_compressor.h"

namespace vireloop {

class WorkerPool;

// One way of writing a frame that its job ranks: the blend_op (which of the
// two images) and the filter.
struct RankedWay {
    BlendOp blendOp = BlendSource;
    uint8_t filter = FilterNone;
};

// Where the frame compressor hands each finished frame, in frame order.
class FrameSink {
public:
    // stream holds the frame's zlib stream, which the sink may change in
    // place (the chunk writer tightens its header).
    virtual ErrorCode writeFrame(const DecidedFrame& frame, uint8_t* stream, uint32_t size) = 0;

protected:
    ~FrameSink() = default;
};

class FrameCompressor {
public:
    FrameCompressor() = default;
    FrameCompressor(const FrameCompressor&) = delete;
    FrameCompressor& operator=(const FrameCompressor&) = delete;
    ~FrameCompressor(); // stops and waits for this compressor's jobs

    // The ring for a canvas of this shape: on settings.pool when one is given
    // and more than one frame has workers planned, otherwise on the calling
    // thread. Finished frames go to sink.
    ErrorCode setUp(const CanvasGeometry& geometry, const ApngSettings& settings, FrameSink& sink);
    // Stops the jobs still in flight, waits for them and releases the slots
    // and the own final compressor.
    void end();
    bool ready() const { return !slots_.empty(); }

    // Hands the rectangle of image on as frame frameIndex, drawn with
    // blendOp, its rows filtered as filter says; first writes the oldest
    // frame (waiting for its stream) when every slot is in flight. A job run
    // on the calling thread reports its failure here. stream, when given,
    // is a zlib stream of the same filtered rows made by the optimiser
    // (libdeflate's); the smaller of it and the method's is written.
    ErrorCode submit(const uint8_t* image, const FrameRect& rect, BlendOp blendOp, uint32_t frameIndex,
                     uint8_t filter = FilterNone, const uint8_t* stream = nullptr, uint32_t streamSize = 0);
    // Whether submitRanked may be used: the jobs run on a pool, with room
    // for both images.
    bool ranksOnPool() const { return pool_ != nullptr && ranks_; }
    // Hands the rectangle on as frame frameIndex, written in whichever of
    // ways[0, count) gives the smallest libdeflate stream (the first of the
    // smallest; fallback when none fits): the job compresses each way, side
    // by side on the pool, and the last to finish compresses the winner's
    // rows with the method. source is the image of the SOURCE ways, over that
    // of the OVER ways (null when no way uses it). The frame is the one the
    // optimiser would choose by ranking the same ways itself, but the next
    // frame need not wait for it: its dispose variant is already known.
    ErrorCode submitRanked(const uint8_t* source, const uint8_t* over, const FrameRect& rect, uint32_t frameIndex,
                           const RankedWay* ways, int count, RankedWay fallback);
    static constexpr int maxRankedWays = 12;

    // The newest frame handed on gets its dispose_op; then every frame at the
    // front of the ring whose stream is back is written.
    ErrorCode decideNewest(DisposeOp disposeOp);
    // Writes every frame still in flight, in order, waiting for each stream;
    // every one of them must have been decided.
    ErrorCode writeAll();

    // Frames written so far whose stream gave way to zlib's level 9.
    MethodFallbackCount fallbacks() const { return fallbacks_; }

    // Bytes the frame compressor allocates for a canvas whose filtered rows
    // take filtered bytes (and their stream at most capacity), for the memory
    // budget. With workers planned, every slot holds a stream, and each
    // worker's compressor counts: its storage unless settings.poolStorageCounted,
    // its output buffer and work for as many of this conversion's frames as
    // can be compressed at once.
    static uint64_t memoryNeeded(uint64_t filtered, uint64_t capacity, const ApngSettings& settings);

private:
    struct Slot {
        // Filtered rows on submission; on a pool, the frame's stream once compressed.
        std::unique_ptr<uint8_t[]> data;
        DecidedFrame frame;
        bool decided = false; // frame.disposeOp is known: the next frame has been chosen
        // Written by the job, read by the conversion's thread once done is
        // set under the mutex.
        uint8_t* stream = nullptr; // where the stream is: data, or the own compressor's output
        uint32_t size = 0;         // filtered bytes on submission, then the stream's length
        ErrorCode error = ErrorCode::None;
        MethodFallback fallback = MethodFallback::None;
        bool done = false;
        // The optimiser's stream of the frame (capacity bytes when the
        // finalists are ranked), and its length; 0: none.
        std::unique_ptr<uint8_t[]> given;
        uint32_t givenSize = 0;
        // A ranked frame (submitRanked): the OVER image's rows (capacity
        // bytes, swapped into data when it wins), the ways, the ranking jobs
        // still running, and the best way so far with its stream in given
        // (guarded by the mutex).
        std::unique_ptr<uint8_t[]> over;
        RankedWay ways[maxRankedWays];
        RankedWay fallbackWay;
        int waysLeft = 0;
        int bestWay = -1;
        ErrorCode rankError = ErrorCode::None;
    };

    // The slot's filtered rows become its stream. A pool worker's compressor
    // serves other jobs after this one: the stream is copied into the slot
    // and the compressor's output buffer released.
    // failed: the frame has already failed so; the slot is only marked done.
    void runJob(Slot& slot, FinalCompressor& compressor, bool workerOwned, ErrorCode failed = ErrorCode::None);
    // One way of a ranked slot; the last one to end hands the winner to runJob.
    void rankWay(Slot& slot, int way, FinalCompressor& compressor);
    ErrorCode beginSlot(const DecidedFrame& frame, Slot*& next);
    ErrorCode awaitSlot(Slot& slot);
    bool slotDone(const Slot& slot);
    ErrorCode writeOldest(bool wait);
    void stopAndWait();

    FrameSink* sink_ = nullptr;
    WorkerPool* pool_ = nullptr; // null: every job on the calling thread, with own_
    FinalCompressor own_;
    CompressionMethod method_ = MethodZlib;
    int32_t iterations_ = 1;
    Levers levers_;
    CancelFlag cancel_ = nullptr;
    uint32_t capacity_ = 0; // outputCapacity of the canvas
    bool ranks_ = false;    // the slots hold a second image for ranked frames
    CanvasGeometry geometry_;
    std::vector<Slot> slots_;
    size_t oldest_ = 0;   // ring index of the oldest frame not yet written
    size_t inFlight_ = 0; // frames submitted and not yet written
    MethodFallbackCount fallbacks_;
    // Set on any failure, a stop request or the end: queued jobs are skipped
    // and the jobs on the pool stop between deflate blocks.
    std::atomic<bool> abort_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    uint32_t running_ = 0; // jobs handed over and not yet done (guarded by mutex_)
};

} // namespace vireloop
