// Sliding window over a memory source and the binary-tree match finder.
//
// Positions are unsigned 32-bit and grow by one per input byte; the first
// input byte has position 1 and 0 means "no position". A reported distance
// value d is the RFC 1951 distance d + 1.
#pragma once

#include <cstdint>
#include <memory>

namespace vireloop::optdeflate {

// The input of one encoding.
struct MemoryReader {
    const uint8_t* data = nullptr;
    int32_t remaining = 0;

    // Copies min(maxCount, remaining) bytes to destination and returns their number.
    int32_t Read(uint8_t* destination, int32_t maxCount);
};

} // namespace vireloop::optdeflate

namespace vireloop::optdeflate::NStream::NWindow {

// A window that keeps keepBefore bytes behind pos and, while the source
// lasts, at least keepAfter bytes from pos on.
class CIn {
public:
    CIn() = default;
    CIn(const CIn&) = delete;
    CIn& operator=(const CIn&) = delete;
    virtual ~CIn() = default;

    const uint8_t* Current() const { return origin + pos; }
    uint32_t Available() const { return dataEnd - pos; }
    bool SourceDone() const { return sourceDone; }
    uint32_t Position() const { return pos; }
    uint32_t DataEnd() const { return dataEnd; }

protected:
    virtual void OnBeforeShift() {}
    virtual void OnAfterShift() {}
    // Reads from the source until keepAfter bytes follow pos or the storage
    // is full. Returns a result code (always 0 for a memory source).
    virtual int Fill();

    // Moves the kept bytes to the start of storage (with the two hooks around it).
    void Shift();

    std::unique_ptr<uint8_t[]> storage;
    MemoryReader* source = nullptr;
    uint32_t refillLimit = 0;
    bool sourceDone = false;
    uint8_t* lastSafe = nullptr;
    uint8_t* origin = nullptr; // the byte of position p is origin[p]
    uint32_t storageSize = 0;
    uint32_t pos = 0;
    uint32_t keepBefore = 0;
    uint32_t keepAfter = 0;
    uint32_t reserve = 0;
    uint32_t dataEnd = 0; // one past the last byte read
};

} // namespace vireloop::optdeflate::NStream::NWindow

namespace vireloop::optdeflate::NBT3Z {

struct NodePair {
    uint32_t smaller; // subtree of strings lower at the first differing byte
    uint32_t greater; // subtree of strings higher at the first differing byte
};

// Binary-tree match finder over three-byte hashes: one search tree per hash
// value, rooted at the newest position, searched at most maxVisits deep.
class CInTree : public NStream::NWindow::CIn {
public:
    static constexpr uint32_t kHashSize = 65536;
    static constexpr uint32_t kKeepBefore = 102400;
    static constexpr uint32_t kReserve = 131072;

    // Sets the window sizes and allocates the window, the node pairs and the
    // hash heads. The heads are zeroed here once; the other arrays are never
    // cleared (a pair is always written before it is read).
    void Allocate(uint32_t maxMatchLen, uint32_t extraAfter);

    // Starts a new input. Returns the result of Fill.
    int Attach(MemoryReader* source);

    // Inserts pos and reports, for each length 1..result, the distance value
    // of the nearest visited candidate reaching that length in distances
    // (at least maxMatchLen + 1 entries). Returns 0 without inserting when
    // fewer than 3 bytes remain.
    template <typename Dist> uint32_t FindMatches(Dist* distances);

    // The same search, reporting runs instead of one entry per length: the
    // k-th of runCount runs ends at length runEnds[k] (increasing, from 3 on)
    // and its lengths are first reached at distance value runDistances[k].
    // Each array needs maxMatchLen entries.
    uint32_t FindMatchRuns(uint16_t* runEnds, uint16_t* runDistances, uint32_t& runCount);

    // Inserts pos exactly as FindMatches would, without reporting.
    void InsertOnly();

    // Moves to the next position, refilling, shifting and rebasing as needed.
    void Advance() {
        ++pos;
        if (pos > refillLimit) Refill();
        if (pos == rebaseAt) Rebase();
    }

    // Position at which all stored positions are lowered; 0x7FFFFFFF keeps
    // them below 2^31. Only tests move it, to exercise the rebase on small inputs.
    uint32_t rebaseAt = 0x7FFFFFFF;

    uint32_t historySize = kMaxDistanceValue;
    uint32_t maxMatchLen = 0;
    uint32_t maxVisits = 255;

protected:
    void OnAfterShift() override;

private:
    static constexpr uint32_t kMaxDistanceValue = 32768;

    uint32_t Hash(const uint8_t* p) const;
    void NoteHead(uint32_t h, uint32_t previous);
    void Refill();
    void Rebase();
    template <bool kReport, typename Report> uint32_t Search(Report&& report);

    std::unique_ptr<uint32_t[]> heads;
    NodePair* nodesOrigin = nullptr; // the pair of position p is nodesOrigin[p]
    std::unique_ptr<NodePair[]> nodes;

    // Heads written since they were last cleared, so that Attach clears only
    // those; touchedAll means a full clear is needed.
    std::unique_ptr<uint32_t[]> touched;
    uint32_t touchedCount = 0;
    bool touchedAll = false;
};

} // namespace vireloop::optdeflate::NBT3Z

#include "optdeflate/match_finder_search.h"
