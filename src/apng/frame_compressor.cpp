#include "apng/frame_compressor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "apng/compressor_memory.h"
#include "apng/further_streams.h"
#include "apng/ranking_storage.h"
#include "apng/row_filters.h"
#include "apng/worker_pool.h"

namespace vireloop {
namespace {

// How often a conversion waiting for a stream looks at its stop request: the
// workers poll the compressor's own flag, which the waiting thread sets.
constexpr std::chrono::milliseconds stopPollInterval{10};

// Workers are planned (and counted in the memory need) before the pool exists.
bool workersPlanned(const ApngSettings& settings) { return settings.workers > 0 && settings.frameCount > 1; }

// Slots of a ring on `workers` threads for an animation of frameCount
// frames: one more than the workers, no more than the frames.
uint32_t slotCountOnPool(uint32_t workers, uint32_t frameCount) {
    return std::min(workers + 1, std::max<uint32_t>(frameCount, 1));
}

} // namespace

FrameCompressor::~FrameCompressor() { stopAndWait(); }

uint64_t FrameCompressor::memoryNeeded(uint64_t filtered, uint64_t capacity, const ApngSettings& settings) {
    const uint64_t storage = finalCompressorStorageBytes(settings.method, settings.iterations);
    const bool ranks = settings.levers.rankFinalists;
    uint64_t work = finalCompressionWorkBytes(settings.method, filtered, capacity) +
                    moreStreamsWorkBytes(settings.levers, settings.method, filtered, capacity);
    // With the finalists ranked, every slot also holds the optimiser's stream.
    const uint64_t given = ranks ? capacity : 0;
    if (!workersPlanned(settings))
        return storage + work + filtered + given; // the own compressor, and one slot of filtered rows
    // On a pool, a slot also holds the second image of a ranked frame, a
    // ranking job takes the rows being ranked and their stream, and every
    // worker keeps libdeflate's storage (which the helpers borrow too).
    const uint64_t over = ranks ? capacity : 0;
    if (ranks)
        work = std::max(work, 2 * capacity);
    // No more of this conversion's frames are compressed at once than there
    // are workers or frames.
    const uint64_t atOnce = std::min(settings.workers, settings.frameCount);
    const uint64_t workerStorage = storage + (ranks ? rankStorageBytes() : 0);
    const uint64_t storages = settings.poolStorageCounted ? 0 : uint64_t{settings.workers} * workerStorage;
    return storages + atOnce * work +
           uint64_t{slotCountOnPool(settings.workers, settings.frameCount)} * (capacity + given + over);
}

ErrorCode FrameCompressor::setUp(const CanvasGeometry& geometry, const ApngSettings& settings, FrameSink& sink) {
    end();
    abort_.store(false, std::memory_order_relaxed);
    const bool onPool = settings.pool != nullptr && workersPlanned(settings);
    sink_ = &sink;
    geometry_ = geometry;
    capacity_ = geometry.outputCapacity;
    method_ = settings.method;
    iterations_ = settings.iterations;
    levers_ = settings.levers;
    cancel_ = settings.cancel;
    fallbacks_ = MethodFallbackCount{};
    // A slot on a pool holds the stream that comes back, a slot on this
    // thread only the rows: the stream stays in the own compressor's output.
    const uint32_t slotBytes = onPool ? geometry.outputCapacity : geometry.filteredImageSize;
    if (!onPool) {
        if (const ErrorCode error = setUpFinalCompressor(own_, capacity_, method_); error != ErrorCode::None)
            return error;
    }
    try {
        slots_.resize(onPool ? slotCountOnPool(settings.workers, settings.frameCount) : 1);
    } catch (const std::bad_alloc&) {
        return ErrorCode::CompressionBuffers;
    }
    ranks_ = onPool && settings.levers.rankFinalists;
    for (Slot& slot : slots_) {
        slot.data.reset(new (std::nothrow) uint8_t[slotBytes]);
        if (settings.levers.rankFinalists)
            slot.given.reset(new (std::nothrow) uint8_t[geometry.outputCapacity]);
        if (ranks_)
            slot.over.reset(new (std::nothrow) uint8_t[geometry.outputCapacity]);
        if (!slot.data || (settings.levers.rankFinalists && !slot.given) || (ranks_ && !slot.over)) {
            slots_.clear();
            ranks_ = false;
            return ErrorCode::CompressionBuffers;
        }
    }
    pool_ = onPool ? settings.pool : nullptr;
    return ErrorCode::None;
}

void FrameCompressor::end() {
    stopAndWait();
    slots_.clear();
    slots_.shrink_to_fit();
    pool_ = nullptr;
    ranks_ = false;
    oldest_ = 0;
    inFlight_ = 0;
    endFinalCompressor(own_);
}

void FrameCompressor::stopAndWait() {
    abort_.store(true, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return running_ == 0; });
}

// On a worker thread or the calling one. Nothing is thrown from here: the
// slot is marked done whatever happens, so that the conversion waiting for
// it goes on.
void FrameCompressor::runJob(Slot& slot, FinalCompressor& compressor, bool workerOwned, ErrorCode failed) {
    ErrorCode error = failed != ErrorCode::None ? failed : ErrorCode::Cancelled;
    uint8_t* stream = nullptr;
    uint32_t size = 0;
    MethodFallback fallback = MethodFallback::None;
    if (failed == ErrorCode::None && !abort_.load(std::memory_order_relaxed)) {
        try {
            // Jobs on the pool stop on the compressor's own flag, which the
            // waiting thread raises when it sees the stop request.
            const CancelFlag cancel = workerOwned ? &abort_ : cancel_;
            // The rows were copied unfiltered on the optimiser's thread.
            filterInPlace(geometry_, slot.data.get(), slot.frame.rect, slot.frame.filter);
            error = prepareFinalCompressor(compressor, capacity_, method_);
            // The method's stream would be the optimiser's again: that one
            // stands for it.
            const bool givenIsMethods = method_ == MethodLibdeflate && slot.givenSize > 0;
            if (error == ErrorCode::None && givenIsMethods) {
                std::memcpy(compressor.output.get(), slot.given.get(), slot.givenSize);
                compressor.size = slot.givenSize;
                compressor.fallback = MethodFallback::None;
            } else if (error == ErrorCode::None) {
                error = compressFiltered(compressor, slot.data.get(), slot.size, method_, iterations_, cancel);
            }
            if (error == ErrorCode::None)
                error = compressMoreStreams(compressor, slot.data.get(), slot.size, levers_, method_, cancel);
            if (error == ErrorCode::None && slot.givenSize > 0 && slot.givenSize < compressor.size) {
                size = slot.givenSize;
                stream = slot.given.get();
                fallback = compressor.fallback;
            } else if (error == ErrorCode::None) {
                size = compressor.size;
                fallback = compressor.fallback;
                stream = compressor.output.get();
                if (workerOwned) {
                    std::memcpy(slot.data.get(), stream, size);
                    stream = slot.data.get();
                }
            }
        } catch (...) {
            error = ErrorCode::CompressionBuffers;
        }
        // The pool may serve another conversion next, and the buffer belongs
        // to this one's budget.
        if (workerOwned)
            releaseFinalOutput(compressor);
    }
    // Notified under the lock: once running_ reaches 0 the compressor may be
    // destroyed, so nothing of it is touched after the unlock.
    std::lock_guard<std::mutex> lock(mutex_);
    slot.stream = stream;
    slot.size = size;
    slot.error = error;
    slot.fallback = fallback;
    slot.done = true;
    --running_;
    finished_.notify_all();
}

// On a worker thread. The rows of the way's image are filtered into the
// worker's output buffer and compressed into its spare one; the first of the
// smallest streams goes to the slot, whichever order the ways end in. The
// last way to end decides the frame's blend_op and filter and compresses the
// winner's rows with the method, as a frame handed on with that choice.
void FrameCompressor::rankWay(Slot& slot, int way, FinalCompressor& compressor) {
    ErrorCode error = ErrorCode::None;
    uint32_t size = 0;
    if (!abort_.load(std::memory_order_relaxed)) {
        try {
            error = prepareFinalCompressor(compressor, capacity_, method_);
            if (error == ErrorCode::None)
                error = prepareSpare(compressor);
            MethodStorage* storage = error == ErrorCode::None ? rankStorageOf(compressor) : nullptr;
            if (error == ErrorCode::None && storage == nullptr)
                error = ErrorCode::CompressionBuffers;
            if (error == ErrorCode::None) {
                const RankedWay& w = slot.ways[way];
                uint8_t* rows = compressor.output.get();
                std::memcpy(rows, w.blendOp == BlendOver ? slot.over.get() : slot.data.get(), slot.size);
                filterInPlace(geometry_, rows, slot.frame.rect, w.filter);
                size = libdeflateZlibStream(storage, rows, slot.size, compressor.spare.get(), capacity_);
            }
        } catch (...) {
            error = ErrorCode::CompressionBuffers;
        }
    }
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error != ErrorCode::None && slot.rankError == ErrorCode::None)
            slot.rankError = error;
        if (size > 0 && (slot.bestWay < 0 || size < slot.givenSize || (size == slot.givenSize && way < slot.bestWay))) {
            std::memcpy(slot.given.get(), compressor.spare.get(), size);
            slot.givenSize = size;
            slot.bestWay = way;
        }
        last = --slot.waysLeft == 0;
    }
    if (!last) {
        releaseFinalOutput(compressor);
        return;
    }
    // Every other way has ended: the slot is this thread's alone until done.
    const RankedWay chosen = slot.bestWay >= 0 ? slot.ways[slot.bestWay] : slot.fallbackWay;
    slot.frame.blendOp = chosen.blendOp;
    slot.frame.filter = chosen.filter;
    if (chosen.blendOp == BlendOver)
        std::swap(slot.data, slot.over);
    runJob(slot, compressor, true, slot.rankError);
}

// Waits until the slot's stream is back, or the conversion is asked to stop.
ErrorCode FrameCompressor::awaitSlot(Slot& slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!slot.done) {
        if (cancelRequested(cancel_)) {
            abort_.store(true, std::memory_order_relaxed);
            return ErrorCode::Cancelled;
        }
        finished_.wait_for(lock, stopPollInterval);
    }
    return ErrorCode::None;
}

bool FrameCompressor::slotDone(const Slot& slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot.done;
}

// Writes the oldest frame in flight; its dispose_op must be known.
ErrorCode FrameCompressor::writeOldest(bool wait) {
    Slot& slot = slots_[oldest_];
    if (wait) {
        if (const ErrorCode error = awaitSlot(slot); error != ErrorCode::None)
            return error;
    }
    if (slot.error != ErrorCode::None)
        return slot.error;
    fallbacks_.note(slot.fallback);
    const ErrorCode error = sink_->writeFrame(slot.frame, slot.stream, slot.size);
    oldest_ = (oldest_ + 1) % slots_.size();
    --inFlight_;
    return error;
}

// The slot of the next frame handed on, ready for frame; first writes the
// oldest frame when every slot is in flight.
ErrorCode FrameCompressor::beginSlot(const DecidedFrame& frame, Slot*& next) {
    if (inFlight_ == slots_.size()) {
        if (const ErrorCode error = writeOldest(true); error != ErrorCode::None)
            return error;
    }
    Slot& slot = slots_[(oldest_ + inFlight_) % slots_.size()];
    slot.frame = frame;
    slot.decided = false;
    slot.stream = nullptr;
    slot.error = ErrorCode::None;
    slot.fallback = MethodFallback::None;
    slot.done = false;
    next = &slot;
    return ErrorCode::None;
}

ErrorCode FrameCompressor::submit(const uint8_t* image, const FrameRect& rect, BlendOp blendOp,
                                  uint32_t frameIndex, uint8_t filter, const uint8_t* stream, uint32_t streamSize) {
    Slot* next = nullptr;
    if (const ErrorCode error = beginSlot(DecidedFrame{frameIndex, rect, DisposeNone, blendOp, filter}, next);
        error != ErrorCode::None)
        return error;
    Slot& slot = *next;
    slot.size = assembleFiltered(geometry_, image, rect, slot.data.get(), FilterNone); // filtered by the job
    slot.givenSize = 0;
    if (stream != nullptr && streamSize > 0 && slot.given && streamSize <= capacity_) {
        std::memcpy(slot.given.get(), stream, streamSize);
        slot.givenSize = streamSize;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
    }
    if (pool_ == nullptr) {
        runJob(slot, own_, false);
        ++inFlight_;
        return slot.error;
    }
    try {
        pool_->submit([this, &slot](FinalCompressor& compressor) { runJob(slot, compressor, true); });
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        return ErrorCode::CompressionBuffers;
    }
    ++inFlight_;
    return ErrorCode::None;
}

ErrorCode FrameCompressor::submitRanked(const uint8_t* source, const uint8_t* over, const FrameRect& rect,
                                        uint32_t frameIndex, const RankedWay* ways, int count, RankedWay fallback) {
    if (!ranksOnPool() || count <= 0 || count > maxRankedWays)
        return ErrorCode::CompressorSetUp;
    Slot* next = nullptr;
    if (const ErrorCode error =
            beginSlot(DecidedFrame{frameIndex, rect, DisposeNone, fallback.blendOp, fallback.filter}, next);
        error != ErrorCode::None)
        return error;
    Slot& slot = *next;
    // The rows of each image used, unfiltered: every way filters its copy.
    if (source != nullptr)
        slot.size = assembleFiltered(geometry_, source, rect, slot.data.get(), FilterNone);
    if (over != nullptr)
        slot.size = assembleFiltered(geometry_, over, rect, slot.over.get(), FilterNone);
    slot.givenSize = 0;
    std::copy(ways, ways + count, slot.ways);
    slot.fallbackWay = fallback;
    slot.waysLeft = count;
    slot.bestWay = -1;
    slot.rankError = ErrorCode::None;
    try {
        std::vector<WorkerPool::Task> tasks;
        tasks.reserve(size_t(count));
        for (int w = 0; w < count; ++w)
            tasks.emplace_back([this, &slot, w](FinalCompressor& compressor) { rankWay(slot, w, compressor); });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++running_;
        }
        if (!pool_->submitAll(tasks)) {
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
            return ErrorCode::CompressionBuffers;
        }
    } catch (const std::bad_alloc&) {
        return ErrorCode::CompressionBuffers;
    }
    ++inFlight_;
    return ErrorCode::None;
}

ErrorCode FrameCompressor::decideNewest(DisposeOp disposeOp) {
    if (inFlight_ == 0)
        return ErrorCode::None;
    Slot& newest = slots_[(oldest_ + inFlight_ - 1) % slots_.size()];
    newest.frame.disposeOp = disposeOp;
    newest.decided = true;
    while (inFlight_ > 0 && slots_[oldest_].decided && slotDone(slots_[oldest_])) {
        if (const ErrorCode error = writeOldest(false); error != ErrorCode::None)
            return error;
    }
    return ErrorCode::None;
}

ErrorCode FrameCompressor::writeAll() {
    while (inFlight_ > 0) {
        if (const ErrorCode error = writeOldest(true); error != ErrorCode::None)
            return error;
    }
    return ErrorCode::None;
}

} // namespace vireloop
