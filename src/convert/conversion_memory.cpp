// The conversion's memory and threads: estimates of what each stage holds,
// their reservation in the budget, the buffers allocated once reserved, and
// the worker threads planned and fitted to the budget.
#include "convert/conversion_memory.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "apng/apng_check.h"
#include "apng/apng_encoder.h"
#include "apng/apng_read_ahead.h"
#include "apng/worker_pool.h"
#include "convert/conversion_state.h"
#include "safe_file/output_file.h"

namespace vireloop::driver {

namespace {

// Largest buffer size: every size handed to zlib and to the optimal encoder
// must fit a signed 32-bit count.
constexpr uint64_t maxBufferBytes = INT32_MAX;

uint32_t canvasWidth(const Conversion& c) { return c.input->width(); }
uint32_t canvasHeight(const Conversion& c) { return c.input->height(); }

// Frames smaller than this are read back on the conversion's own thread:
// composing one takes less than handing it over from another thread.
constexpr uint64_t readAheadMinPixels = uint64_t{1} << 16;

// Frames smaller than this are decoded on the conversion's own thread, for
// the same reason.
constexpr uint64_t decodeAheadMinPixels = uint64_t{1} << 14;

ErrorCode fromGrant(MemoryBudget::Grant grant) {
    switch (grant) {
    case MemoryBudget::Grant::Granted: return ErrorCode::None;
    case MemoryBudget::Grant::TooLarge: return ErrorCode::NoMemory;
    case MemoryBudget::Grant::Cancelled: return ErrorCode::Cancelled;
    }
    return ErrorCode::NoMemory;
}

uint64_t canvasBytesOf(const Conversion& c) {
    return uint64_t{canvasWidth(c)} * canvasHeight(c) * static_cast<uint64_t>(c.format.bytesPerPixel);
}

// Everything the conversion holds at its peak, verification included.
uint64_t conversionBytes(const Conversion& c, const ApngSettings& settings) {
    uint64_t total = firstPassBytes(c) + c.input->laterPassBytes(c.format) + apngMemoryNeeded(c.format, settings);
    // The output kept from a level below while the next one is made.
    if (c.request.levers.level > minLevel)
        total += outputFileBufferBytes;
    if (c.decodeAhead)
        total += FrameFeed::memoryNeeded(canvasBytesOf(c));
    if (c.request.verify) {
        // Of the format itself: an alpha palette is read back in colours and alpha.
        total += apngCheckMemoryNeeded(canvasWidth(c), canvasHeight(c), c.format);
        if (c.readBackOnThread)
            total += apngReadAheadMemoryNeeded(canvasWidth(c), canvasHeight(c), c.format);
    }
    return total;
}

// Fewer workers when the planned ones do not fit the budget: threads change
// the time a conversion takes, never its file. A shared pool is then not
// used at all: the final compressions run on this thread.
void fitWorkers(const Conversion& c, ApngSettings& settings) {
    while (settings.workers > 0 && conversionBytes(c, settings) > c.budget->total()) {
        if (settings.poolStorageCounted) {
            settings.workers = 0;
            settings.poolStorageCounted = false;
        } else {
            --settings.workers;
        }
    }
}

// Worker threads for the final compressions: none for a single frame, no
// more than there are frames.
uint32_t plannedWorkers(const Conversion& c) {
    if (outputFrameCount(c) <= 1)
        return 0;
    if (c.request.pool != nullptr)
        return c.request.pool->threadCount();
    const unsigned threads = c.request.threads != 0 ? c.request.threads : availableCores();
    if (threads <= 1)
        return 0;
    return std::min<uint32_t>(threads, outputFrameCount(c));
}

} // namespace

// The run's budget, or one of the conversion's own.
void setUpBudget(Conversion& c, unsigned threadsToStart) {
    if (c.request.budget != nullptr) {
        c.budget = c.request.budget;
        return;
    }
    const uint64_t total = c.request.memoryBudget != 0 ? c.request.memoryBudget : defaultMemoryBudget(threadsToStart);
    c.ownBudget = std::make_unique<MemoryBudget>(total);
    c.budget = c.ownBudget.get();
}

// What the first pass holds: the input's own (see
// AnimationInput::firstPassBytes) and a reader's bytes in memory.
uint64_t firstPassBytes(const Conversion& c) {
    return c.input->firstPassBytes(c.plan) + c.sourceBytes.capacity();
}

// The first pass's memory, before any of it is allocated; waits while
// other conversions of the run hold the rest of the budget.
ErrorCode reserveFirstPass(Conversion& c) {
    c.reservation.budget = c.budget;
    const uint64_t n = firstPassBytes(c);
    if (n > c.budget->total())
        c.memoryNeeded = n;
    if (ErrorCode f = fromGrant(c.budget->reserve(n, c.request.cancel)); f != ErrorCode::None)
        return f;
    c.reservation.bytes = n;
    return ErrorCode::None;
}

// Grows the first pass's reservation to the whole conversion's. When the
// rest does not fit now, the conversion gives back what it holds (the
// input's work buffers, whose content the next pass decodes again) and waits
// for the whole amount, so that no conversion ever waits while it holds
// memory that another one is waiting for.
ErrorCode reserveConversion(Conversion& c, uint64_t total) {
    if (total > c.budget->total()) {
        c.memoryNeeded = total;
        return ErrorCode::NoMemory;
    }
    if (total <= c.reservation.bytes || c.budget->tryReserve(total - c.reservation.bytes)) {
        c.reservation.bytes = std::max(total, c.reservation.bytes);
        return ErrorCode::None;
    }
    c.input->releaseWorkBuffers();
    c.reservation.release();
    if (ErrorCode f = fromGrant(c.budget->reserve(total, c.request.cancel)); f != ErrorCode::None)
        return f;
    c.reservation.bytes = total;
    return c.input->allocateWorkBuffers();
}

// The input's canvases and the decode-ahead slots, in the format.
ErrorCode allocateCanvases(Conversion& c) {
    if (ErrorCode f = c.input->allocateCanvases(c.format); f != ErrorCode::None)
        return f;
    if (c.decodeAhead && !c.feed.allocate(canvasBytesOf(c)))
        c.decodeAhead = false; // decoded on this thread: the same file
    return ErrorCode::None;
}

// Gives the canvases back before another output's format allocates its own.
void releaseCanvases(Conversion& c) {
    c.input->releaseCanvases();
    c.feed.release();
}

// The canvases and the eight canvas-sized buffers, once the whole
// conversion's memory has been reserved in the budget.
ErrorCode allocateFrameBuffers(Conversion& c, ApngSettings& settings) {
    const uint64_t canvasBytes = canvasBytesOf(c);
    const uint64_t capacity = outputCapacityOf(
        filteredSizeOf(canvasWidth(c), canvasHeight(c), static_cast<uint64_t>(c.format.bytesPerPixel)));
    if (canvasBytes > maxBufferBytes || capacity > maxBufferBytes)
        return ErrorCode::NoMemory;
    fitWorkers(c, settings);
    if (ErrorCode f = reserveConversion(c, conversionBytes(c, settings)); f != ErrorCode::None)
        return f;
    if (ErrorCode f = allocateCanvases(c); f != ErrorCode::None)
        return f;
    if (allocateFrameImages(*c.apng, canvasBytes) != ErrorCode::None)
        return ErrorCode::NoMemory;
    return ErrorCode::None;
}

// The pool the final compressions run on; without one (no thread could be
// started) they run on this thread, which gives the same file.
void startWorkers(Conversion& c, ApngSettings& settings) {
    if (settings.workers == 0)
        return;
    if (c.request.pool != nullptr) {
        settings.pool = c.request.pool;
        return;
    }
    try {
        c.ownPool = std::make_unique<WorkerPool>(settings.workers);
        settings.pool = c.ownPool.get();
    } catch (const std::exception&) {
        settings.workers = 0;
    }
}

// The output side's settings once the first pass is done: all that the APNG
// side takes of the request is taken here, with every thread the conversion
// plans (fitWorkers may take some back). Also fixes whether the passes after
// the first decode and read back on threads of their own.
ApngSettings plannedSettings(Conversion& c) {
    ApngSettings settings;
    settings.width = canvasWidth(c);
    settings.height = canvasHeight(c);
    settings.frameCount = outputFrameCount(c);
    settings.loopCount = c.loopCount;
    settings.method = c.request.method;
    settings.iterations = c.request.iterations;
    settings.levers = c.request.levers;
    settings.softwareText = c.request.softwareText;
    // What the input carries into the output besides its frames.
    settings.hiddenDefaultImage = c.input->hiddenDefaultImage();
    settings.copiedChunks = c.input->copiedChunks(c.request.stripMetadata);
    settings.cancel = c.request.cancel;
    settings.frameDetail = c.request.frameWritten;
    settings.workers = plannedWorkers(c);
    c.readBackOnThread = settings.workers > 0 && c.request.pool == nullptr &&
                         uint64_t{canvasWidth(c)} * canvasHeight(c) >= readAheadMinPixels;
    c.decodeAhead = settings.workers > 0 && c.request.pool == nullptr &&
                    uint64_t{canvasWidth(c)} * canvasHeight(c) >= decodeAheadMinPixels;
#ifdef VIRELOOP_TEST_HOOKS
    settings.corruptFrame = c.request.corruptFrame;
#endif
    settings.poolStorageCounted = settings.workers > 0 && c.request.pool != nullptr;
    return settings;
}

// What the conversion planned in settings reserves at least (the final
// compressions on its own thread, as fitWorkers leaves it when nothing more
// fits: a budget below this is refused) and at most (every planned thread).
void reservedRange(const Conversion& c, ApngSettings settings, uint64_t& least, uint64_t& most) {
    most = conversionBytes(c, settings);
    settings.workers = 0;
    settings.poolStorageCounted = false;
    least = conversionBytes(c, settings);
}

} // namespace vireloop::driver
