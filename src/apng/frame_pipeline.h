// Final compressions on a WorkerPool while the optimiser goes on deciding
// the next frames.
//
// The optimiser copies each chosen candidate's filtered rows into a slot and
// hands the slot to the pool; the slot's zlib stream comes back in the same
// buffer. Frames are written strictly in order on the conversion's own
// thread, each once its stream is back and its dispose_op is known (that is,
// once the next frame has been decided, or at the end). The slots form a
// ring: when all of them are in flight, the optimiser waits for the oldest
// and writes it, so memory is bounded by the slot count, not by the frame
// count. Because a frame's stream depends only on its filtered bytes, the
// method and the iteration count, the file is byte for byte the one the
// sequential path writes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "apng/apng_encoder.h"
#include "apng/apng_types.h"
#include "apng/image_compression.h"

namespace vireloop {

class WorkerPool;

struct PipelineSlot {
    // Filtered rows on submission, the frame's zlib stream once compressed.
    std::unique_ptr<uint8_t[]> data;
    FrameRect rect;
    uint32_t frameIndex = 0;
    uint8_t blendOp = 0;
    uint8_t disposeOp = 0;
    bool decided = false;    // disposeOp is known: the next frame has been chosen
    // Written by the worker, read by the conversion's thread once done is set
    // under the pipeline's mutex.
    uint32_t size = 0;       // filtered bytes on submission, then the stream's length
    ApngError error = ApngError::None;
    MethodFallback fallback = MethodFallback::None;
    bool done = false;
};

struct FramePipeline {
    WorkerPool* pool = nullptr;  // null: the final compression runs on the calling thread
    std::vector<PipelineSlot> slots;
    uint32_t capacity = 0;       // outputCapacity of the canvas, the room of every slot
    size_t oldest = 0;           // ring index of the oldest frame not yet written
    size_t inFlight = 0;         // frames submitted and not yet written
    // Set on any failure, a stop request or the pipeline's end: queued jobs are
    // skipped and the optimal encoder stops between blocks.
    std::atomic<bool> abort{false};
    std::mutex mutex;
    std::condition_variable finished;
    uint32_t running = 0;        // jobs handed to the pool and not yet done (guarded by mutex)

    FramePipeline() = default;
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;
    ~FramePipeline(); // stops and waits for this pipeline's jobs
};

// Slots of a pipeline of `workers` threads for an animation of frameCount
// frames: one more than the workers, no more than the frames.
uint32_t pipelineSlotCount(uint32_t workers, uint32_t frameCount);

// Allocates slotCount slots of capacity bytes each.
ApngError setUpPipeline(FramePipeline& pipeline, WorkerPool* pool, uint32_t slotCount, uint32_t capacity);

// Stops the jobs still in flight, waits for them, and releases the slots.
void endPipeline(FramePipeline& pipeline);

bool pipelineActive(const FramePipeline& pipeline);

// Hands the rectangle of image to the pool as frame frameIndex; first writes
// the oldest frame (waiting for its stream) when every slot is in flight.
ApngError submitFrame(ApngEncoderState& state, const uint8_t* image, const FrameRect& rect, uint8_t blendOp,
                      uint32_t frameIndex);

// The newest frame in flight gets its dispose_op; then every frame at the
// front of the ring whose stream is back is written.
ApngError decideNewestFrame(ApngEncoderState& state, uint8_t disposeOp);

// Writes every frame still in flight, in order, waiting for each stream.
ApngError writeAllFrames(ApngEncoderState& state);

} // namespace vireloop
