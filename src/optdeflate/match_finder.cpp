/*
 * Keeps a sliding window over the input and the position tables of the match finder that go with
 * it. allocate comes first, attach then resets the state for each encoding, and refill moves the
 * window when needed before reading more. Positions count from origin: a shift moves the bytes and
 * origin together so that positions stay valid, while rebase lowers the positions themselves.
 */
#include "optdeflate/match_finder.h"

#include <algorithm>
#include <cstring>

#include "optdeflate/encode_failure.h"

namespace vireloop::optdeflate {

int32_t MemoryReader::read(uint8_t* destination, int32_t maxCount) {
    const int32_t n = std::min(maxCount, remaining);
    // fill takes a return of 0 as the end of the input.
    if (n <= 0) return 0;
    std::memcpy(destination, data, static_cast<size_t>(n));
    data += n;
    remaining -= n;
    return n;
}

OptimalStatus SlidingWindow::fill() {
    if (sourceExhausted) return OptimalStatus::Ok;
    const uint8_t* end = storage.get() + storageSize;
    int64_t free = end - (origin + readEnd);
    while (free > 0) {
        const int32_t n = source->read(origin + readEnd, static_cast<int32_t>(free));
        if (n == 0) {
            refillLimit = readEnd;
            // Beyond lastSafe fewer than keepAfter bytes of buffer remain, so the limit stops
            // there even when the input has ended.
            if (origin + readEnd > lastSafe) refillLimit = static_cast<uint32_t>(lastSafe - origin);
            sourceExhausted = true;
            return OptimalStatus::Ok;
        }
        readEnd += static_cast<uint32_t>(n);
        if (readEnd >= pos + keepAfter) {
            // Up to this limit a position still has keepAfter bytes read ahead of it.
            refillLimit = readEnd - keepAfter;
            return OptimalStatus::Ok;
        }
        free = end - (origin + readEnd);
    }
    return OptimalStatus::Ok;
}

void SlidingWindow::shift() {
    onBeforeShift();
    const size_t offset = static_cast<size_t>((origin + pos - keepBefore) - storage.get());
    const size_t count = static_cast<size_t>((origin + readEnd) - (storage.get() + offset));
    std::memmove(storage.get(), storage.get() + offset, count);
    // origin moves back as far as the bytes did, so origin + pos still addresses the same byte.
    origin -= offset;
    onAfterShift();
}

void MatchFinder::allocate(uint32_t maxLen, uint32_t extraAfter) {
    storage.reset();
    nodes.reset();
    heads.reset();
    touched.reset();
    maxMatchLen = maxLen;
    keepBefore = bytesKeptBefore;
    keepAfter = maxLen + extraAfter;
    reserve = reserveBytes;
    storageSize = keepBefore + keepAfter + reserve;
    storage.reset(new uint8_t[storageSize]);
    lastSafe = storage.get() + storageSize - keepAfter;
    nodes.reset(new NodePair[storageSize + 1]);
    // The heads start at zero, which attach relies on when it clears just the touched ones; the
    // other arrays are left unset.
    heads.reset(new uint32_t[hashSize + 1]());
    touched.reset(new uint32_t[hashSize]);
    touchedCount = 0;
    touchedAll = false;
}

OptimalStatus MatchFinder::attach(MemoryReader* src) {
    source = src;
    origin = storage.get();
    pos = 0;
    readEnd = 0;
    sourceExhausted = false;
    const OptimalStatus result = fill();
    // Only the heads written by earlier encodings can be non-zero.
    if (touchedAll || touchedCount > hashSize / 4) {
        std::memset(heads.get(), 0, hashSize * sizeof(uint32_t));
    } else {
        for (uint32_t i = 0; i < touchedCount; ++i) heads[touched[i]] = 0;
    }
    touchedCount = 0;
    touchedAll = false;
    // Renumbers the first byte from position 0 to 1 without moving it, so that a 0 in heads cannot
    // be mistaken for a real position. nodesOrigin is shifted alike, giving position 1 the first
    // pair.
    origin -= 1;
    refillLimit += 1;
    pos += 1;
    readEnd += 1;
    nodesOrigin = nodes.get() - 1;
    return result;
}

void MatchFinder::refill() {
    // The shift has to come before fill, as it frees the space that fill reads into.
    if (origin + pos > lastSafe) shift();
    const OptimalStatus status = fill();
    if (status != OptimalStatus::Ok) fail(status);
}

// Keeps the pairs of the last historySize positions: older positions are
// below every search's minimum and their pairs are never read again.
void MatchFinder::onAfterShift() {
    // k is the index of the oldest pair kept; lowering nodesOrigin by k keeps each remaining
    // position on its own pair.
    const size_t k = static_cast<size_t>(&nodesOrigin[pos] - nodes.get()) - historySize;
    std::memmove(nodes.get(), nodes.get() + k, historySize * sizeof(NodePair));
    nodesOrigin -= k;
}

void MatchFinder::rebase() {
    // The oldest position kept, pos - historySize, becomes 1 and anything older becomes 0; pos
    // itself ends at historySize + 1. This needs pos to be above historySize.
    const uint32_t sub = pos - historySize - 1;
    auto lower = [sub](uint32_t v) { return v > sub ? v - sub : 0u; };
    NodePair* first = &nodesOrigin[pos - historySize];
    for (uint32_t i = 0; i < historySize; ++i) {
        first[i].smaller = lower(first[i].smaller);
        first[i].greater = lower(first[i].greater);
    }
    for (uint32_t i = 0; i < hashSize; ++i) heads[i] = lower(heads[i]);
    touchedAll = true; // heads may be zero again and would be noted twice
    // origin and nodesOrigin rise by what the positions lose, so bytes and pairs stay where they
    // are.
    origin += sub;
    refillLimit -= sub;
    pos -= sub;
    readEnd -= sub;
    nodesOrigin += sub;
}

} // namespace vireloop::optdeflate
