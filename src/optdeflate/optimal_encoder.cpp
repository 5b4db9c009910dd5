#include "optdeflate/optimal_encoder.h"

#include <cstring>

#include "optdeflate/deflate_constants.h"
#include "optdeflate/encode_failure.h"
#include "optdeflate/match_runs.h"

namespace vireloop::optdeflate {

OptimalEncoder::OptimalEncoder()
    : mainCode(mainSymbolCount, lengthExtra.data(), 257, maxCodeLength),
      distCode(distanceCodeCount, distanceExtra.data(), 0, maxCodeLength),
      levelCode(levelCodeCount, levelExtra.data(), 0, maxLevelCodeLength),
      optimum(new OptimumWindow()), tokens(new LzToken[tokenCapacity]) {}

// The window and match finder once per object; the match cache the first
// time more than one pass is asked for. Nothing here is cleared: every entry
// is written before an encoding reads it.
void OptimalEncoder::create() {
    if (!created) {
        matchFinder.allocate(fastBytes, maxMatch - fastBytes);
        matchLengthEdge = fastBytes + 1;
        singleDistances.reset(new uint16_t[fastBytes + 1]);
        created = true;
    }
    if (numPasses > 1 && !positionMatches) {
        distanceStore.reset(new uint16_t[size_t{cacheEntries} * (fastBytes + 1)]);
        positionMatches.reset(new PositionMatches[cacheEntries]);
    }
    storeCursor = distanceStore.get();
    matchDistances = singleDistances.get();
}

void OptimalEncoder::resetPrices() {
    std::memset(literalPrices, 8, sizeof literalPrices);
    for (uint32_t i = 0; i < 256; ++i)
        lengthPrices[i] = static_cast<uint8_t>(lengthExtra[lengthSlot[i]] + 5);
    for (uint32_t c = 0; c < distanceCodeCount; ++c)
        distancePrices[c] = static_cast<uint8_t>(distanceExtra[c] + 5);
}

// Prices of the next parse: the code lengths of the last built codes, with
// fixed guesses for symbols that had no code.
void OptimalEncoder::refreshPrices() {
    for (uint32_t b = 0; b < 256; ++b) literalPrices[b] = lastLevels[b] != 0 ? lastLevels[b] : 13;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t slot = lengthSlot[i];
        const uint8_t level = lastLevels[257 + slot];
        lengthPrices[i] = static_cast<uint8_t>((level != 0 ? level : 13) + lengthExtra[slot]);
    }
    for (uint32_t c = 0; c < distanceCodeCount; ++c) {
        const uint8_t level = lastLevels[286 + c];
        distancePrices[c] = static_cast<uint8_t>((level != 0 ? level : 6) + distanceExtra[c]);
    }
}

uint32_t OptimalEncoder::matchPrice(uint32_t len, uint32_t distance) const {
    return lengthPrices[len - minMatch] + distancePrices[distanceCode(distance)];
}

[[gnu::noinline]] void OptimalEncoder::freshFetch() {
    if (numPasses > 1) {
        // The cache is a ring of variable-sized entries: the positions still
        // read (from the block's start on, fewer than 65,536) always fit.
        const size_t slotSize = fastBytes + 1;
        uint16_t* const storeEnd = distanceStore.get() + size_t{cacheEntries} * slotSize;
        if (storeCursor + slotSize > storeEnd) storeCursor = distanceStore.get();
        matchDistances = storeCursor;
        positionMatches[fetchedCount % cacheEntries].distances =
            static_cast<uint32_t>(storeCursor - distanceStore.get());
    }
    uint32_t runCount = 0;
    const uint32_t len = matchFinder.findMatchRuns(runEnds, runDistances, runCount);
    longestDistance = 0;
    if (len >= minMatch) {
        longestDistance = runDistances[runCount - 1];
        const uint32_t used = storeRunList(runEnds, runDistances, runCount, len, matchDistances);
        if (numPasses > 1) storeCursor += used;
    }
    uint32_t longest = len;
    if (len == fastBytes && fastBytes != maxMatch) {
        // The finder searched fastBytes; extend the match directly up to 258.
        uint32_t avail = maxMatch - len;
        if (matchFinder.sourceDone() && matchFinder.position() + maxMatch > matchFinder.dataEnd())
            avail = matchFinder.dataEnd() - matchFinder.position() - len;
        const uint8_t* here = matchFinder.current() + len;
        const uint8_t* there = here - (longestDistance + 1);
        uint32_t k = 0;
        while (k < avail && here[k] == there[k]) ++k;
        longest = len + k;
    }
    longestLength = longest;
    if (numPasses > 1) {
        PositionMatches& entry = positionMatches[fetchedCount % cacheEntries];
        entry.length = static_cast<uint16_t>(longestLength);
        entry.distance = static_cast<uint16_t>(longestDistance);
    }
    matchFinder.advance();
    ++fetchedCount;
    ++pendingBytes;
}

// Inlined into the parse: on passes after the first every fetch reads the cache.
[[gnu::always_inline]] inline void OptimalEncoder::fetchMatches(uint32_t p) {
    if (p == fetchedCount) return freshFetch();
    if (numPasses == 1) {
        if (p + 1 == fetchedCount) return; // the last fetch describes p
        fail(OptimalStatus::Internal);
    }
    if (p > fetchedCount) fail(OptimalStatus::Internal);
    const PositionMatches& entry = positionMatches[p % cacheEntries];
    matchDistances = distanceStore.get() + entry.distances;
    longestLength = entry.length;
    longestDistance = entry.distance;
}

void OptimalEncoder::skipPositions(uint32_t n) {
    const uint32_t p = static_cast<uint32_t>(blockStart + blockSize);
    if (numPasses > 1) {
        // Later parses of the block may start a step inside this match, so
        // every position gets its matches; those cached already are not read,
        // as the next step fetches its own.
        for (uint32_t q = p + 1 > fetchedCount ? p + 1 : fetchedCount; q <= p + n; ++q) fetchMatches(q);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        matchFinder.insertOnly();
        matchFinder.advance();
        ++fetchedCount;
        ++pendingBytes;
    }
}

uint32_t OptimalEncoder::tracePath(uint32_t end, uint32_t& back) {
    optimumEnd = end;
    OptimumWindow& w = *optimum;
    uint32_t next = end;
    uint32_t p = w.prevPos[next];
    uint32_t d = w.backDist[next];
    do {
        const uint32_t pp = w.prevPos[p];
        const uint32_t pd = w.backDist[p];
        w.prevPos[p] = static_cast<uint16_t>(next);
        w.backDist[p] = static_cast<uint16_t>(d);
        next = p;
        p = pp;
        d = pd;
    } while (next != 0);
    back = w.backDist[0];
    optimumCurrent = w.prevPos[0];
    return optimumCurrent;
}

// One step of the parse: the next step of a traced path, or a new cheapest
// path over the positions the longest match at the parse offset reaches,
// extended while later matches reach further. The loop is long because it
// is the encoder's hot path; a strictly lower price is needed to replace a
// node, so on equal prices the step found first wins.
uint32_t OptimalEncoder::chooseNextStep(uint32_t& back) {
    OptimumWindow& w = *optimum;
    if (optimumEnd != optimumCurrent) {
        const uint32_t c = optimumCurrent;
        back = w.backDist[c];
        optimumCurrent = w.prevPos[c];
        return optimumCurrent - c;
    }
    optimumEnd = optimumCurrent = 0;
    const uint32_t p = static_cast<uint32_t>(blockStart + blockSize);
    fetchMatches(p);
    const uint32_t lenMain = longestLength;
    if (lenMain < minMatch) return 1;
    if (lenMain >= matchLengthEdge) {
        back = longestDistance;
        skipPositions(lenMain - 1);
        return lenMain;
    }
    w.price[1] = literalPrices[byteAt(p)];
    w.prevPos[1] = 0;
    w.price[2] = infinitePrice;
    w.prevPos[2] = 1;
    forEachRun(matchDistances, lenMain, [&](uint32_t first, uint32_t last, uint32_t d, uint32_t code) {
        const uint32_t dp = distancePrices[code];
        for (uint32_t l = first; l <= last; ++l) {
            w.price[l] = static_cast<uint16_t>(lengthPrices[l - minMatch] + dp);
            w.prevPos[l] = 0;
            w.backDist[l] = static_cast<uint16_t>(d);
        }
    });
    uint32_t lenEnd = lenMain;
    for (uint32_t cur = 1; cur != lenEnd; ++cur) {
        fetchMatches(p + cur);
        uint32_t newLen = longestLength;
        if (newLen >= matchLengthEdge) return tracePath(cur, back);
        const uint32_t curPrice = w.price[cur];
        const uint32_t x = curPrice + literalPrices[byteAt(p + cur)];
        if (x < w.price[cur + 1]) {
            w.price[cur + 1] = static_cast<uint16_t>(x);
            w.prevPos[cur + 1] = static_cast<uint16_t>(cur);
        }
        if (newLen < minMatch) continue;
        if (cur + newLen > lenEnd) {
            if (cur + newLen > optimumNodes - 1) newLen = optimumNodes - 1 - cur;
            if (cur + newLen > lenEnd) {
                for (uint32_t i = lenEnd + 1; i <= cur + newLen; ++i) w.price[i] = infinitePrice;
                lenEnd = cur + newLen;
            }
        }
        if (wideVectors)
            relaxMatchesAvx2(w, cur, newLen, curPrice, matchDistances, distancePrices, lengthPrices);
        else
            relaxMatches(w, cur, newLen, curPrice, matchDistances, distancePrices, lengthPrices);
    }
    return tracePath(lenEnd, back);
}

OptimalStatus OptimalEncoder::encode(MemoryReader* reader, MemoryWriter* writer, CancelFlag cancel) {
    create();
    fetchedCount = 0;
    if (const OptimalStatus attached = matchFinder.attach(reader); attached != OptimalStatus::Ok) return attached;
    bitWriter.start(writer);
    std::memset(lastLevels, 0, sizeof lastLevels);
    tokenCount = optimumEnd = optimumCurrent = pendingBytes = blockSize = 0;
    blockStart = 0;
    mainCode.clearFrequencies();
    distCode.clearFrequencies();
    resetPrices();

    uint32_t pass = 0;
    if (cancelRequested(cancel)) fail(OptimalStatus::Cancelled);
    for (;;) {
        const bool finished = pendingBytes == 0 && matchFinder.available() == 0;
        const bool full = blockSize >= blockSizeLimit || tokenCount >= blockTokenLimit;
        if ((full && optimumEnd == optimumCurrent) || finished) {
            ++pass;
            const bool final = pass == numPasses;
            finishBlock(final, finished, matchFinder.current() - (pendingBytes + blockSize), blockSize);
            refreshPrices();
            if (!final) {
                // Parse the same block again under the new prices.
                pendingBytes = fetchedCount - static_cast<uint32_t>(blockStart);
                blockSize = 0;
                continue;
            }
            blockStart += blockSize;
            blockSize = 0;
            if (finished) return bitWriter.finish();
            pass = 0;
            if (cancelRequested(cancel)) fail(OptimalStatus::Cancelled);
            continue;
        }
        uint32_t back = 0;
        const uint32_t len = chooseNextStep(back);
        if (len >= minMatch) {
            recordMatch(len, back);
        } else if (len == 1) {
            recordLiteral(*(matchFinder.current() - pendingBytes));
        } else {
            fail(OptimalStatus::Internal);
        }
        pendingBytes -= len;
        blockSize += len;
    }
}

} // namespace vireloop::optdeflate
