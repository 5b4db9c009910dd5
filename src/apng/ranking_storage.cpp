/*
 * Allocates and frees the buffers a thread ranks finalists with: the rows and both streams are its
 * own, while the libdeflate storage may be borrowed from a final compressor.
 */
#include "apng/ranking_storage.h"

#include <new>

#include "apng/final_compressor.h"

namespace vireloop {
namespace {

std::unique_ptr<uint8_t[]> allocate(size_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

} // namespace

void resetRanking(RankingStorage& ranking) {
    // Zero says that no stream has been made yet, so best can keep its old value.
    ranking.bestSize = 0;
    ranking.round = 0;
}

ErrorCode setUpRanking(RankingStorage& ranking, const CanvasGeometry& geometry, bool borrowsStorage) {
    if (!borrowsStorage) {
        ranking.ownStorage = makeLibdeflateStorage();
        ranking.storage = ranking.ownStorage.get();
        if (ranking.storage == nullptr)
            return ErrorCode::CompressionBuffers;
    }
    ranking.rows = allocate(geometry.filteredImageSize);
    for (auto& stream : ranking.streams)
        stream = allocate(geometry.outputCapacity);
    // On failure the buffers already allocated stay in place until endRanking frees them.
    if (!ranking.rows || !ranking.streams[0] || !ranking.streams[1])
        return ErrorCode::CompressionBuffers;
    return ErrorCode::None;
}

void endRanking(RankingStorage& ranking) {
    ranking.ownStorage.reset();
    // Only cleared here: a borrowed storage still belongs to its final compressor.
    ranking.storage = nullptr;
    ranking.rows.reset();
    for (auto& stream : ranking.streams)
        stream.reset();
}

MethodStorage* rankStorageOf(FinalCompressor& compressor) {
    if (!compressor.rankStorage)
        compressor.rankStorage = makeLibdeflateStorage();
    return compressor.rankStorage.get();
}

} // namespace vireloop
