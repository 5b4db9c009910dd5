// Decoding ahead: a pass over the GIF composes the next frames on a thread
// of its own while the conversion's thread works on the current one.
//
// The composing side (the producer) copies each composed canvas into a free
// slot of a small ring and goes on with the next frame; the conversion's
// thread (the consumer) takes the frames in order and works on each where it
// lies, then lets go of its slot. The ring holds slotCount canvases, so the
// producer runs at most that many frames ahead and memory stays bounded.
// Without the thread (not asked for, no slots, or it cannot be started) each
// frame is handed to the consumer the moment it is composed, on the calling
// thread: the same frames in the same order either way.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "apng/apng_types.h"
#include "common/core_error.h"

namespace vireloop {

// A composed frame as the consumer sees it.
struct FedFrame {
    const uint8_t* canvas = nullptr;
    uint32_t index = 0;
    // Rectangles covering every pixel in which the canvas may differ from
    // the previous frame's.
    FrameRect changed[2];
    int changedCount = 0;
    // The frame shows the one before it again (an image merged into that
    // frame): index is the earlier frame's.
    bool repeats = false;
};

class FrameFeed {
public:
    static constexpr uint32_t slotCount = 3;

    // Produces the frames, calling push for each; its result is the pass's.
    using Produce = std::function<ErrorCode()>;
    // Works on one frame; a failure stops the pass there.
    using Consume = std::function<ErrorCode(const FedFrame&)>;

    struct Outcome {
        ErrorCode produced = ErrorCode::None; // what produce returned
        ErrorCode consumed = ErrorCode::None; // the failure that stopped the consumer, if any
    };

    FrameFeed() = default;
    FrameFeed(const FrameFeed&) = delete;
    FrameFeed& operator=(const FrameFeed&) = delete;
    ~FrameFeed();

    // The slots for canvases of canvasBytes; false when they cannot be
    // allocated, and every pass then runs on the calling thread.
    bool allocate(uint64_t canvasBytes);
    void release();
    // Bytes the slots take, for the memory budget.
    static uint64_t memoryNeeded(uint64_t canvasBytes) { return slotCount * canvasBytes; }

    // Runs produce, on a thread of its own when ownThread and the slots are
    // there, and consume for every frame on the calling thread. Returns once
    // both have ended; a consumer that fails makes the producer's next push
    // return that failure.
    Outcome run(const Produce& produce, const Consume& consume, bool ownThread);

    // Called by produce for every composed frame: hands it to the consumer
    // (copied into a slot, waiting for a free one, or at once). Returns the
    // consumer's failure once there is one.
    ErrorCode push(const uint8_t* canvas, uint32_t index, const FrameRect* changed, int changedCount,
                   bool repeats = false);

private:
    void consumeAll();

    std::unique_ptr<uint8_t[]> slots_[slotCount];
    uint64_t canvasBytes_ = 0;
    FedFrame frames_[slotCount];
    const Consume* consume_ = nullptr;
    bool threaded_ = false; // the current run's producer is on its own thread

    // Between the two threads (guarded by mutex_).
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t head_ = 0;  // slot of the oldest frame not yet let go
    uint32_t count_ = 0; // frames in the ring, the one being worked on included
    bool produced_ = false;
    ErrorCode producedResult_ = ErrorCode::None;
    ErrorCode consumedResult_ = ErrorCode::None;
};

} // namespace vireloop
