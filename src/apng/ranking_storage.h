// What ranking the finalists by libdeflate's size takes on one thread: the
// libdeflate storage that makes the streams (the compressor's own, or that
// of the pool thread it helps on), the filtered rows of the finalist being
// ranked, and two stream buffers, the best this thread made in the current
// ranking and the one being made. The best stays put until the next ranking,
// so that the winner can be written without being made again.
#pragma once

#include <cstdint>
#include <memory>

#include "apng/apng_settings.h"
#include "apng/compression_methods.h"

namespace vireloop {

struct RankingStorage {
    std::unique_ptr<MethodStorage> ownStorage; // null when borrowed
    MethodStorage* storage = nullptr;          // the one the streams are made with
    std::unique_ptr<uint8_t[]> rows;           // filteredImageSize bytes
    std::unique_ptr<uint8_t[]> streams[2];     // outputCapacity bytes each
    int best = 0;          // which of streams holds the best stream
    uint32_t bestSize = 0; // its length; 0: none yet
    uint64_t round = 0;    // the ranking it belongs to
};

// Starts a thread's ranking afresh (no round, no best stream).
void resetRanking(RankingStorage& ranking);

// The buffers for a canvas of this shape, and the storage unless borrowed
// (a helper on a pool thread sets storage to the thread's, rankStorageOf).
ErrorCode setUpRanking(RankingStorage& ranking, const CanvasGeometry& geometry, bool borrowsStorage);
void endRanking(RankingStorage& ranking);

// The ranking storage a final compressor keeps for its thread from job to
// job, made on first use; null when it cannot be made.
MethodStorage* rankStorageOf(FinalCompressor& compressor);

} // namespace vireloop
