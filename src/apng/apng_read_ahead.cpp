/*
 * Composes a check's frames on a second thread and passes them to the caller through a slot for
 * one result, guarded by a mutex and a condition variable. The thread composes outside the lock,
 * waits until the slot is empty, copies the canvas in and marks it full; next() empties the slot
 * it took before and waits for it to be filled again. The caller reads the slot without the lock,
 * since the thread does not write to it while full is set. Without a Shared, the methods work on
 * the check directly.
 */
#include "apng/apng_read_ahead.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace vireloop {

struct ApngReadAhead::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    bool stop = false;
    bool full = false;     // the slot holds a result the caller has not let go
    bool taken = false;    // the caller holds the slot
    bool finished = false; // the caller has taken the last result (not a frame)
    // The slot: a result and, for a frame, a copy of the canvas.
    CheckStatus status = CheckStatus::Ok;
    CheckedFrame frame;
    std::unique_ptr<uint8_t[]> samples, alpha;
};

uint64_t apngReadAheadMemoryNeeded(uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
    // The slot's two arrays: the samples plus one alpha byte per pixel, so 100 x 50 pixels of 4
    // bytes take 25,000 bytes.
    return uint64_t{width} * height * (bytesPerPixel + 1);
}

uint64_t apngReadAheadMemoryNeeded(uint32_t width, uint32_t height, const OutputFormat& format) {
    return apngReadAheadMemoryNeeded(width, height, checkCanvasBytesPerPixel(format));
}

ApngReadAhead::ApngReadAhead(ApngCheck& check, bool ownThread) : check_(check) {
    if (!ownThread || !check.samples)
        return;
    std::unique_ptr<Shared> shared(new (std::nothrow) Shared);
    if (!shared)
        return;
    const size_t pixels = size_t{check.width} * check.height;
    shared->samples.reset(new (std::nothrow) uint8_t[pixels * check.canvasBytesPerPixel]);
    shared->alpha.reset(new (std::nothrow) uint8_t[pixels]);
    if (!shared->samples || !shared->alpha)
        return;
    Shared& sh = *shared;
    auto compose = [&check, &sh, pixels] {
        for (;;) {
            const CheckStatus status = nextCheckedFrame(check);
            std::unique_lock<std::mutex> lock(sh.mutex);
            // The wait must also end on stop: the caller may be gone with the slot still full, and
            // the destructor's join would then hang.
            sh.changed.wait(lock, [&] { return !sh.full || sh.stop; });
            if (sh.stop)
                return;
            if (status == CheckStatus::Frame) {
                // The copy lets the thread go on composing in the check while the caller still
                // reads this frame.
                std::memcpy(sh.samples.get(), check.samples.get(), pixels * check.canvasBytesPerPixel);
                std::memcpy(sh.alpha.get(), check.alpha.get(), pixels);
                sh.frame = check.frame;
            }
            sh.status = status;
            sh.full = true;
            sh.changed.notify_all();
            if (status != CheckStatus::Frame)
                return;
        }
    };
    try {
        sh.thread = std::thread(compose);
    } catch (const std::system_error&) {
        return; // composed on request instead
    }
    // Set only once the thread runs, so each early return above leaves it null. The move hands
    // over the pointer alone; the object that the thread refers to stays where it is.
    shared_ = std::move(shared);
}

ApngReadAhead::~ApngReadAhead() {
    if (!shared_)
        return;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    shared_->thread.join();
}

CheckStatus ApngReadAhead::next() {
    if (!shared_)
        return nextCheckedFrame(check_);
    Shared& sh = *shared_;
    std::unique_lock<std::mutex> lock(sh.mutex);
    if (sh.finished)
        return sh.status;
    // On the first call nothing has been taken, and the slot may already be full; emptying it then
    // would lose the first frame.
    if (sh.taken) {
        sh.taken = sh.full = false;
        sh.changed.notify_all();
    }
    sh.changed.wait(lock, [&] { return sh.full; });
    sh.taken = true;
    // The thread ends after a result that is not a frame, so later calls must return this status
    // instead of waiting for a slot nobody fills.
    sh.finished = sh.status != CheckStatus::Frame;
    return sh.status;
}

const CheckedFrame& ApngReadAhead::frame() const { return shared_ ? shared_->frame : check_.frame; }

bool ApngReadAhead::matches(const uint8_t* canvas, const OutputFormat& format) const {
    if (!shared_)
        return checkedFrameMatches(check_, canvas, format);
    return canvasMatches(check_, shared_->samples.get(), shared_->alpha.get(), canvas, format);
}

} // namespace vireloop
