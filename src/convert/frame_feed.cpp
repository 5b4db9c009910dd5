/*
 * Passes composed frames from a producer to a consumer through a ring of canvas copies, or
 * directly when both share one thread. In a threaded run, push fills the slot behind the newest
 * frame and consumeAll works on the oldest, while the mutex guards the ring's counters and results
 * but is not held during copying or consuming. The first consumer failure is kept in
 * consumedResult_, which ends both sides. Slots must be allocated before run for a thread to be
 * used.
 */
#include "convert/frame_feed.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace vireloop {
namespace {

// What an exception thrown while composing stands for; none leaves the thread.
ErrorCode produceGuarded(const FrameFeed::Produce& produce) {
    // An exception that left a std::thread's function would call std::terminate, so it becomes an
    // error code here.
    try {
        return produce();
    } catch (...) {
        return failureOf(std::current_exception());
    }
}

} // namespace

FrameFeed::~FrameFeed() = default;

bool FrameFeed::allocate(uint64_t canvasBytes) {
    release();
    if (canvasBytes == 0)
        return false;
    for (std::unique_ptr<uint8_t[]>& slot : slots_) {
        slot.reset(new (std::nothrow) uint8_t[canvasBytes]);
        if (!slot) {
            release();
            return false;
        }
    }
    // Set only once every slot exists, so a non-zero value tells run that the ring is usable.
    canvasBytes_ = canvasBytes;
    return true;
}

void FrameFeed::release() {
    for (std::unique_ptr<uint8_t[]>& slot : slots_)
        slot.reset();
    canvasBytes_ = 0;
}

ErrorCode FrameFeed::push(const uint8_t* canvas, uint32_t index, const FrameRect* changed, int changedCount,
                          bool repeats) {
    FedFrame frame;
    frame.canvas = canvas;
    frame.index = index;
    frame.repeats = repeats;
    frame.changedCount = std::clamp(changedCount, 0, 2);
    for (int i = 0; i < frame.changedCount; ++i)
        frame.changed[i] = changed[i];
    // No copy is needed here: the consumer finishes with the producer's own canvas before push
    // returns.
    if (!threaded_) {
        const ErrorCode error = (*consume_)(frame);
        if (error != ErrorCode::None)
            consumedResult_ = error;
        return error;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A failure must also end the wait: after it nobody frees slots, and a producer facing a full
    // ring would block the join in run forever.
    changed_.wait(lock, [this] { return count_ < slotCount || consumedResult_ != ErrorCode::None; });
    if (consumedResult_ != ErrorCode::None)
        return consumedResult_;
    // The consumer reads only the slots in the ring: this one is free.
    const uint32_t slot = (head_ + count_) % slotCount;
    // The copy can run unlocked because the slot stays invisible until count_ rises. A frame let
    // go meanwhile doesn't move it: head_ 2 and count_ 1 give slot 0, as do head_ 0 and count_ 0
    // afterwards.
    lock.unlock();
    std::memcpy(slots_[slot].get(), canvas, canvasBytes_);
    frame.canvas = slots_[slot].get();
    frames_[slot] = frame;
    lock.lock();
    ++count_;
    changed_.notify_all();
    return ErrorCode::None;
}

void FrameFeed::consumeAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return count_ > 0 || produced_; });
        if (count_ == 0)
            return; // the producer is done and every frame was taken
        // The reference stays valid without the lock, since count_ still includes this frame and
        // push can't reuse its slot.
        const FedFrame& frame = frames_[head_];
        lock.unlock();
        ErrorCode error = ErrorCode::Internal;
        try {
            error = (*consume_)(frame);
        } catch (...) {
            lock.lock();
            consumedResult_ = ErrorCode::Internal;
            changed_.notify_all();
            throw;
        }
        lock.lock();
        head_ = (head_ + 1) % slotCount;
        --count_;
        if (error != ErrorCode::None)
            consumedResult_ = error;
        changed_.notify_all();
        if (error != ErrorCode::None)
            return;
    }
}

FrameFeed::Outcome FrameFeed::run(const Produce& produce, const Consume& consume, bool ownThread) {
    consume_ = &consume;
    head_ = count_ = 0;
    produced_ = false;
    producedResult_ = consumedResult_ = ErrorCode::None;
    threaded_ = ownThread && canvasBytes_ != 0;
    Outcome outcome;
    if (threaded_) {
        std::thread producer;
        try {
            producer = std::thread([this, &produce] {
                const ErrorCode result = produceGuarded(produce);
                std::lock_guard<std::mutex> lock(mutex_);
                producedResult_ = result;
                produced_ = true;
                changed_.notify_all();
            });
        } catch (const std::system_error&) {
            threaded_ = false; // composed on this thread instead
        }
        if (threaded_) {
            // Joins also when consumeAll throws, as destroying a joinable thread would terminate
            // the program.
            struct Join {
                std::thread& t;
                ~Join() { t.join(); }
            } join{producer};
            consumeAll();
        }
    }
    if (!threaded_)
        producedResult_ = produce();
    // The producer has been joined by now, so both results can be read without the lock.
    outcome.produced = producedResult_;
    outcome.consumed = consumedResult_;
    threaded_ = false;
    consume_ = nullptr;
    return outcome;
}

} // namespace vireloop
