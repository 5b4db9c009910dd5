#include "apng/trial_runner.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "apng/compressor_memory.h"
#include "apng/ranking_storage.h"
#include "apng/worker_pool.h"

namespace vireloop {

struct TrialRunner::Shared {
    std::mutex mutex;
    std::condition_variable idle; // a piece ended, or a helper gave its compressor back
    CanvasGeometry geometry;
    bool ranks = false; // the compressors also rank finalists
    bool closed = false;
    // The batch being run: pieces [0, count), next the first unclaimed one.
    const Piece* piece = nullptr;
    int count = 0, next = 0, running = 0;
    uint32_t queued = 0; // helpers submitted that have not started
    uint32_t active = 0; // helpers that hold a compressor
    std::unique_ptr<TrialCompressor[]> compressors;
    std::vector<uint32_t> unused; // indices of the compressors no helper holds
};

namespace {

// One helper on a pool thread: claims pieces of whatever batch runs until
// none is left, then ends. The runner may have ended meanwhile: the shared
// part stays alive through the task's own reference.
void helpOut(TrialRunner::Shared& sh, FinalCompressor& thread) {
    std::unique_lock<std::mutex> lock(sh.mutex);
    --sh.queued;
    if (sh.closed || sh.unused.empty() || sh.next >= sh.count)
        return;
    const uint32_t index = sh.unused.back();
    sh.unused.pop_back();
    ++sh.active;
    TrialCompressor& trial = sh.compressors[index];
    bool ready = trial.output != nullptr;
    if (!ready) {
        lock.unlock();
        ready = setUpTrialCompressor(trial, sh.geometry, sh.ranks, true) == ErrorCode::None;
        if (!ready)
            endTrialCompressor(trial);
        lock.lock();
    }
    // Rankings run in the storage of the thread the helper is on: the
    // streams stay in the helper's compressor, and the storage is scratch
    // that only this thread uses, between its jobs.
    if (ready && sh.ranks) {
        lock.unlock();
        trial.ranking.storage = rankStorageOf(thread);
        ready = trial.ranking.storage != nullptr;
        lock.lock();
    }
    while (ready && !sh.closed && sh.next < sh.count) {
        const int i = sh.next++;
        ++sh.running;
        const TrialRunner::Piece& piece = *sh.piece;
        lock.unlock();
        piece(i, trial);
        lock.lock();
        if (--sh.running == 0 && sh.next >= sh.count)
            sh.idle.notify_all();
    }
    sh.unused.push_back(index);
    --sh.active;
    sh.idle.notify_all();
}

} // namespace

TrialRunner::~TrialRunner() { end(); }

uint64_t TrialRunner::memoryNeeded(uint32_t helpers, uint64_t rowBytes, uint64_t capacity, uint64_t rankBytes) {
    return uint64_t{helpers} * (trialCompressorBytes(rowBytes, capacity) + rankBytes);
}

uint32_t TrialRunner::helpersPlanned(const ApngSettings& settings) {
    return settings.workers > 0 && settings.frameCount > 1 ? settings.workers : 0;
}

void TrialRunner::setUp(const CanvasGeometry& geometry, WorkerPool* pool, uint32_t helpers, bool ranks) {
    end();
    if (pool == nullptr || helpers == 0)
        return;
    std::shared_ptr<Shared> shared(new (std::nothrow) Shared);
    if (!shared)
        return;
    shared->geometry = geometry;
    shared->ranks = ranks;
    shared->compressors.reset(new (std::nothrow) TrialCompressor[helpers]);
    if (!shared->compressors)
        return;
    try {
        for (uint32_t i = 0; i < helpers; ++i)
            shared->unused.push_back(i);
    } catch (const std::bad_alloc&) {
        return;
    }
    shared_ = std::move(shared);
    pool_ = pool;
    helpers_ = helpers;
}

void TrialRunner::end() {
    if (shared_) {
        Shared& sh = *shared_;
        std::unique_lock<std::mutex> lock(sh.mutex);
        sh.closed = true;
        sh.idle.wait(lock, [&] { return sh.active == 0; });
        for (uint32_t i = 0; i < helpers_; ++i)
            endTrialCompressor(sh.compressors[i]);
    }
    shared_.reset();
    pool_ = nullptr;
    helpers_ = 0;
}

void TrialRunner::run(int count, TrialCompressor& own, const Piece& piece, uint32_t maxHelpers) {
    const uint32_t want = count > 1 ? std::min({helpers_, maxHelpers, uint32_t(count - 1)}) : 0;
    if (want == 0) {
        for (int i = 0; i < count; ++i)
            piece(i, own);
        return;
    }
    Shared& sh = *shared_;
    std::unique_lock<std::mutex> lock(sh.mutex);
    sh.piece = &piece;
    sh.count = count;
    sh.next = 0;
    // Helpers still waiting in the pool's queue join this batch when they start.
    uint32_t submit = want > sh.queued ? want - sh.queued : 0;
    sh.queued += submit;
    lock.unlock();
    for (; submit > 0; --submit) {
        try {
            pool_->submit([shared = shared_](FinalCompressor& thread) { helpOut(*shared, thread); });
        } catch (const std::bad_alloc&) {
            lock.lock();
            sh.queued -= submit;
            lock.unlock();
            break;
        }
    }
    lock.lock();
    while (sh.next < sh.count) {
        const int i = sh.next++;
        ++sh.running;
        lock.unlock();
        piece(i, own);
        lock.lock();
        --sh.running;
    }
    sh.idle.wait(lock, [&] { return sh.running == 0; });
    sh.piece = nullptr;
    sh.count = 0;
    sh.next = 0;
}

} // namespace vireloop
