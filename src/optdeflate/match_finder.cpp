/*
 * Feeds input into a sliding window and keeps the search trees' arrays in step as it moves.
 * Allocate must run before Attach, which loads the first bytes and resets the hash heads; later,
 * Refill shifts the window once pos has passed lastSafe and then reads more. A shift leaves
 * positions unchanged by moving origin and nodesOrigin, whereas Rebase lowers the positions
 * themselves and raises both origins to match.
 */
#include "optdeflate/match_finder.h"

#include <algorithm>
#include <cstring>

#include "optdeflate/encode_failure.h"

namespace vireloop::optdeflate {

int32_t MemoryReader::Read(uint8_t* destination, int32_t maxCount) {
    const int32_t n = std::min(maxCount, remaining);
    if (n <= 0) return 0;
    std::memcpy(destination, data, static_cast<size_t>(n));
    data += n;
    remaining -= n;
    return n;
}

} // namespace vireloop::optdeflate

namespace vireloop::optdeflate::NStream::NWindow {

int CIn::Fill() {
    if (sourceDone) return 0;
    const uint8_t* end = storage.get() + storageSize;
    int64_t free = end - (origin + dataEnd);
    while (free > 0) {
        const int32_t n = source->Read(origin + dataEnd, static_cast<int32_t>(free));
        if (n == 0) {
            refillLimit = dataEnd;
            // Without this cap, pos could pass lastSafe without Advance calling Refill, and the
            // shift would not happen.
            if (origin + dataEnd > lastSafe) refillLimit = static_cast<uint32_t>(lastSafe - origin);
            sourceDone = true;
            return 0;
        }
        dataEnd += static_cast<uint32_t>(n);
        if (dataEnd >= pos + keepAfter) {
            // Up to this position at least keepAfter bytes follow pos, so Advance need not refill
            // before passing it.
            refillLimit = dataEnd - keepAfter;
            return 0;
        }
        free = end - (origin + dataEnd);
    }
    return 0;
}

void CIn::Shift() {
    OnBeforeShift();
    // At least keepBefore bytes must lie behind pos, or the offset wraps. With keepBefore 102400,
    // a pos at storage index 233473 gives offset 131073 and lands at index 102400.
    const size_t offset = static_cast<size_t>((origin + pos - keepBefore) - storage.get());
    const size_t count = static_cast<size_t>((origin + dataEnd) - (storage.get() + offset));
    std::memmove(storage.get(), storage.get() + offset, count);
    origin -= offset;
    OnAfterShift();
}

} // namespace vireloop::optdeflate::NStream::NWindow

namespace vireloop::optdeflate::NBT3Z {

void CInTree::Allocate(uint32_t maxLen, uint32_t extraAfter) {
    storage.reset();
    nodes.reset();
    heads.reset();
    touched.reset();
    maxMatchLen = maxLen;
    keepBefore = kKeepBefore;
    keepAfter = maxLen + extraAfter;
    reserve = kReserve;
    storageSize = keepBefore + keepAfter + reserve;
    storage.reset(new uint8_t[storageSize]);
    lastSafe = storage.get() + storageSize - keepAfter;
    nodes.reset(new NodePair[storageSize + 1]);
    heads.reset(new uint32_t[kHashSize + 1]());
    touched.reset(new uint32_t[kHashSize]);
    touchedCount = 0;
    touchedAll = false;
}

int CInTree::Attach(MemoryReader* src) {
    source = src;
    origin = storage.get();
    pos = 0;
    dataEnd = 0;
    sourceDone = false;
    const int result = Fill();
    // Only the heads written by earlier encodings can be non-zero.
    if (touchedAll || touchedCount > kHashSize / 4) {
        std::memset(heads.get(), 0, kHashSize * sizeof(uint32_t));
    } else {
        for (uint32_t i = 0; i < touchedCount; ++i) heads[touched[i]] = 0;
    }
    touchedCount = 0;
    touchedAll = false;
    // A head or link of 0 means no position, so numbering starts at 1; both origins step back by
    // one to keep position 1 on the first element.
    origin -= 1;
    refillLimit += 1;
    pos += 1;
    dataEnd += 1;
    nodesOrigin = nodes.get() - 1;
    return result;
}

void CInTree::Refill() {
    if (origin + pos > lastSafe) Shift();
    const int code = Fill();
    if (code != kOk) fail(code);
}

// Keeps the pairs of the last historySize positions: older positions are
// below every search's minimum and their pairs are never read again.
void CInTree::OnAfterShift() {
    // The pair at pos is not written yet, so the kept pairs are those of pos - historySize to pos
    // - 1.
    const size_t k = static_cast<size_t>(&nodesOrigin[pos] - nodes.get()) - historySize;
    std::memmove(nodes.get(), nodes.get() + k, historySize * sizeof(NodePair));
    nodesOrigin -= k;
}

void CInTree::Rebase() {
    // The oldest position a search may visit becomes 1 and older ones become 0. With historySize
    // 32768 and pos 40000, sub is 7231: 7232 becomes 1 and pos becomes 32769. This needs pos above
    // historySize, or sub wraps.
    const uint32_t sub = pos - historySize - 1;
    auto lower = [sub](uint32_t v) { return v > sub ? v - sub : 0u; };
    NodePair* first = &nodesOrigin[pos - historySize];
    for (uint32_t i = 0; i < historySize; ++i) {
        first[i].smaller = lower(first[i].smaller);
        first[i].greater = lower(first[i].greater);
    }
    for (uint32_t i = 0; i < kHashSize; ++i) heads[i] = lower(heads[i]);
    touchedAll = true; // heads may be zero again and would be noted twice
    origin += sub;
    refillLimit -= sub;
    pos -= sub;
    dataEnd -= sub;
    nodesOrigin += sub;
}

} // namespace vireloop::optdeflate::NBT3Z
