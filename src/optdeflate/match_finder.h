// Sliding window over a memory source and the binary-tree match finder.
//
// Positions are unsigned 32-bit and grow by one per input byte; the first
// input byte has position 1 and 0 means "no position". A reported distance
// value d is the RFC 1951 distance d + 1.
#pragma once

#include <cstdint>
#include <memory>

#include "optdeflate/deflate_optimal.h"

namespace vireloop::optdeflate {

// The input of one encoding.
struct MemoryReader {
    const uint8_t* data = nullptr;
    int32_t remaining = 0;

    // Copies min(maxCount, remaining) bytes to destination and returns their number.
    int32_t read(uint8_t* destination, int32_t maxCount);
};

// A window that keeps keepBefore bytes behind pos and, while the source
// lasts, at least keepAfter bytes from pos on.
class SlidingWindow {
public:
    SlidingWindow() = default;
    SlidingWindow(const SlidingWindow&) = delete;
    SlidingWindow& operator=(const SlidingWindow&) = delete;
    virtual ~SlidingWindow() = default;

    const uint8_t* current() const { return origin + pos; }
    uint32_t available() const { return readEnd - pos; }
    bool sourceDone() const { return sourceExhausted; }
    uint32_t position() const { return pos; }
    uint32_t dataEnd() const { return readEnd; }

protected:
    virtual void onBeforeShift() {}
    virtual void onAfterShift() {}
    // Reads from the source until keepAfter bytes follow pos or the storage
    // is full. Returns Ok: a memory source cannot fail.
    virtual OptimalStatus fill();

    // Moves the kept bytes to the start of storage (with the two hooks around it).
    void shift();

    std::unique_ptr<uint8_t[]> storage;
    MemoryReader* source = nullptr;
    uint32_t refillLimit = 0;
    bool sourceExhausted = false;
    uint8_t* lastSafe = nullptr;
    uint8_t* origin = nullptr; // the byte of position p is origin[p]
    uint32_t storageSize = 0;
    uint32_t pos = 0;
    uint32_t keepBefore = 0;
    uint32_t keepAfter = 0;
    uint32_t reserve = 0;
    uint32_t readEnd = 0; // one past the last byte read
};

struct NodePair {
    uint32_t smaller; // subtree of strings lower at the first differing byte
    uint32_t greater; // subtree of strings higher at the first differing byte
};

// Binary-tree match finder over three-byte hashes: one search tree per hash
// value, rooted at the newest position, searched at most maxVisits deep.
class MatchFinder : public SlidingWindow {
public:
    static constexpr uint32_t hashSize = 65536;
    static constexpr uint32_t bytesKeptBefore = 102400;
    static constexpr uint32_t reserveBytes = 131072;

    // Sets the window sizes and allocates the window, the node pairs and the
    // hash heads. The heads are zeroed here once; the other arrays are never
    // cleared (a pair is always written before it is read).
    void allocate(uint32_t maxMatchLen, uint32_t extraAfter);

    // Starts a new input. Returns the result of fill.
    OptimalStatus attach(MemoryReader* source);

    // Inserts pos and reports, for each length 1..result, the distance value
    // of the nearest visited candidate reaching that length in distances
    // (at least maxMatchLen + 1 entries). Returns 0 without inserting when
    // fewer than 3 bytes remain.
    template <typename Dist> uint32_t findMatches(Dist* distances);

    // The same search, reporting runs instead of one entry per length: the
    // k-th of runCount runs ends at length runEnds[k] (increasing, from 3 on)
    // and its lengths are first reached at distance value runDistances[k].
    // Each array needs maxMatchLen entries.
    uint32_t findMatchRuns(uint16_t* runEnds, uint16_t* runDistances, uint32_t& runCount);

    // Inserts pos exactly as findMatches would, without reporting.
    void insertOnly();

    // Moves to the next position, refilling, shifting and rebasing as needed.
    void advance() {
        ++pos;
        if (pos > refillLimit) refill();
        if (pos == rebaseAt) rebase();
    }

    // Position at which all stored positions are lowered; 0x7FFFFFFF keeps
    // them below 2^31. Only tests move it, to exercise the rebase on small inputs.
    uint32_t rebaseAt = 0x7FFFFFFF;

    uint32_t historySize = maxDistanceValue;
    uint32_t maxMatchLen = 0;
    uint32_t maxVisits = 255;

protected:
    void onAfterShift() override;

private:
    static constexpr uint32_t maxDistanceValue = 32768;

    uint32_t hash(const uint8_t* p) const;
    void noteHead(uint32_t h, uint32_t previous);
    void refill();
    void rebase();
    template <bool reporting, typename Report> uint32_t search(Report&& report);

    std::unique_ptr<uint32_t[]> heads;
    NodePair* nodesOrigin = nullptr; // the pair of position p is nodesOrigin[p]
    std::unique_ptr<NodePair[]> nodes;

    // Heads written since they were last cleared, so that attach clears only
    // those; touchedAll means a full clear is needed.
    std::unique_ptr<uint32_t[]> touched;
    uint32_t touchedCount = 0;
    bool touchedAll = false;
};

} // namespace vireloop::optdeflate

#include "optdeflate/match_finder_search.h"
