#include "apng/frame_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "apng/apng_encoder_state.h"
#include "apng/worker_pool.h"

namespace vireloop {
namespace {

// How often a conversion waiting for a stream looks at its stop request: the
// workers poll the pipeline's own flag, which the waiting thread sets.
constexpr std::chrono::milliseconds stopPollInterval{10};

struct JobSettings {
    CompressionMethod method;
    int32_t iterations;
};

// On a worker thread: the slot's filtered rows become its zlib stream. The
// worker's output buffer is released after each job: the pool may serve
// another conversion next, and the memory belongs to this one's budget.
// Nothing is thrown from here: the slot is marked done whatever happens, so
// that the conversion waiting for it goes on.
void compressSlot(FramePipeline& p, PipelineSlot& slot, FinalCompressor& compressor, JobSettings job) {
    ApngError error = ApngError::Cancelled;
    uint32_t size = 0;
    MethodFallback fallback = MethodFallback::None;
    if (!p.abort.load(std::memory_order_relaxed)) {
        try {
            error = prepareFinalCompressor(compressor, p.capacity, job.method);
            if (error == ApngError::None)
                error = compressFiltered(compressor, slot.data.get(), slot.size, job.method, job.iterations, &p.abort);
            if (error == ApngError::None) {
                size = compressor.size;
                fallback = compressor.fallback;
                std::memcpy(slot.data.get(), compressor.output.get(), size);
            }
        } catch (...) {
            error = ApngError::NoMemory;
        }
        releaseFinalOutput(compressor);
    }
    // Notified under the lock: once running reaches 0 the pipeline may be
    // destroyed, so nothing of it is touched after the unlock.
    std::lock_guard<std::mutex> lock(p.mutex);
    slot.size = size;
    slot.error = error;
    slot.fallback = fallback;
    slot.done = true;
    --p.running;
    p.finished.notify_all();
}

void stopAndWait(FramePipeline& p) {
    p.abort.store(true, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(p.mutex);
    p.finished.wait(lock, [&p] { return p.running == 0; });
}

// Waits until the slot's stream is back, or the conversion is asked to stop.
ApngError awaitSlot(ApngEncoderState& state, PipelineSlot& slot) {
    FramePipeline& p = state.pipeline;
    std::unique_lock<std::mutex> lock(p.mutex);
    while (!slot.done) {
        if (cancelRequested(state.settings.cancel)) {
            p.abort.store(true, std::memory_order_relaxed);
            return ApngError::Cancelled;
        }
        p.finished.wait_for(lock, stopPollInterval);
    }
    return ApngError::None;
}

bool slotDone(FramePipeline& p, const PipelineSlot& slot) {
    std::lock_guard<std::mutex> lock(p.mutex);
    return slot.done;
}

// Writes the oldest frame in flight; its dispose_op must be known.
ApngError writeOldest(ApngEncoderState& state, bool wait) {
    FramePipeline& p = state.pipeline;
    PipelineSlot& slot = p.slots[p.oldest];
    if (wait) {
        if (const ApngError error = awaitSlot(state, slot); error != ApngError::None)
            return error;
    }
    if (slot.error != ApngError::None)
        return slot.error;
    noteFallback(state, slot.fallback);
    const ApngError error = writeOptimisedFrame(state, slot.frameIndex, slot.rect, slot.disposeOp, slot.blendOp,
                                                slot.data.get(), slot.size);
    p.oldest = (p.oldest + 1) % p.slots.size();
    --p.inFlight;
    return error;
}

} // namespace

FramePipeline::~FramePipeline() { stopAndWait(*this); }

uint32_t pipelineSlotCount(uint32_t workers, uint32_t frameCount) {
    return std::min(workers + 1, std::max<uint32_t>(frameCount, 1));
}

ApngError setUpPipeline(FramePipeline& p, WorkerPool* pool, uint32_t slotCount, uint32_t capacity) {
    endPipeline(p);
    p.abort.store(false, std::memory_order_relaxed);
    try {
        p.slots.resize(slotCount);
    } catch (const std::bad_alloc&) {
        return ApngError::NoMemory;
    }
    for (PipelineSlot& slot : p.slots) {
        slot.data.reset(new (std::nothrow) uint8_t[capacity]);
        if (!slot.data)
            return ApngError::NoMemory;
    }
    p.capacity = capacity;
    p.pool = pool;
    return ApngError::None;
}

void endPipeline(FramePipeline& p) {
    stopAndWait(p);
    p.slots.clear();
    p.slots.shrink_to_fit();
    p.pool = nullptr;
    p.oldest = 0;
    p.inFlight = 0;
}

bool pipelineActive(const FramePipeline& p) { return p.pool != nullptr && !p.slots.empty(); }

ApngError submitFrame(ApngEncoderState& state, const uint8_t* image, const FrameRect& rect, uint8_t blendOp,
                      uint32_t frameIndex) {
    FramePipeline& p = state.pipeline;
    if (p.inFlight == p.slots.size()) {
        if (const ApngError error = writeOldest(state, true); error != ApngError::None)
            return error;
    }
    PipelineSlot& slot = p.slots[(p.oldest + p.inFlight) % p.slots.size()];
    slot.rect = rect;
    slot.frameIndex = frameIndex;
    slot.blendOp = blendOp;
    slot.disposeOp = DisposeNone;
    slot.decided = false;
    slot.error = ApngError::None;
    slot.fallback = MethodFallback::None;
    slot.done = false;
    slot.size = assembleFiltered(state.geometry, image, rect, slot.data.get());
    const JobSettings job{state.settings.method, state.settings.iterations};
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        ++p.running;
    }
    try {
        p.pool->submit([&p, &slot, job](FinalCompressor& compressor) { compressSlot(p, slot, compressor, job); });
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(p.mutex);
        --p.running;
        return ApngError::NoMemory;
    }
    ++p.inFlight;
    return ApngError::None;
}

ApngError decideNewestFrame(ApngEncoderState& state, uint8_t disposeOp) {
    FramePipeline& p = state.pipeline;
    if (p.inFlight == 0)
        return ApngError::None;
    PipelineSlot& newest = p.slots[(p.oldest + p.inFlight - 1) % p.slots.size()];
    newest.disposeOp = disposeOp;
    newest.decided = true;
    while (p.inFlight > 0 && p.slots[p.oldest].decided && slotDone(p, p.slots[p.oldest])) {
        if (const ApngError error = writeOldest(state, false); error != ApngError::None)
            return error;
    }
    return ApngError::None;
}

ApngError writeAllFrames(ApngEncoderState& state) {
    FramePipeline& p = state.pipeline;
    while (p.inFlight > 0) {
        if (const ApngError error = writeOldest(state, true); error != ApngError::None)
            return error;
    }
    return ApngError::None;
}

} // namespace vireloop
