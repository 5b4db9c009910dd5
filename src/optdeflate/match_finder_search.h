// The tree search of CInTree, in a header so that the parser's loop inlines it.
#pragma once

#include <cstring>

#include "optdeflate/deflate_constants.h"

namespace vireloop::optdeflate::NBT3Z {

inline uint32_t CInTree::Hash(const uint8_t* p) const {
    return ((static_cast<uint32_t>(p[0]) << 8) ^ kCrcTable[p[1]] ^ p[2]) & 0xFFFFu;
}

inline void CInTree::NoteHead(uint32_t h, uint32_t previous) {
    // A head is 0 only until its first write of the encoding (a rebase may
    // zero heads again, but then touchedAll is set), so each is noted once.
    if (previous == 0 && touchedCount < kHashSize) touched[touchedCount++] = h;
}

// Length of the common prefix of a and b, from known up to limit.
inline uint32_t commonLength(const uint8_t* a, const uint8_t* b, uint32_t known, uint32_t limit) {
    uint32_t len = known;
    while (len + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) return len + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
        len += 8;
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

template <bool kReport, typename Dist> uint32_t CInTree::Search(Dist* distances) {
    uint32_t limit = maxMatchLen;
    if (pos + maxMatchLen > dataEnd) {
        limit = dataEnd - pos;
        if (limit < 3) return 0;
    }
    const uint32_t minPos = pos > historySize ? pos - historySize : 1;
    const uint8_t* cur = origin + pos;
    const uint32_t h = Hash(cur);
    uint32_t candidate = heads[h];
    heads[h] = pos;
    NoteHead(h, candidate);

    uint32_t* linkSmaller = &nodesOrigin[pos].smaller;
    uint32_t* linkGreater = &nodesOrigin[pos].greater;
    if (candidate < minPos) {
        *linkSmaller = 0;
        *linkGreater = 0;
        return 0;
    }
    if constexpr (kReport) distances[0] = static_cast<Dist>(pos - candidate - 1);
    uint32_t maxLen = 0, sameSmaller = 0, sameGreater = 0, same = 0;
    uint32_t visits = maxVisits;
    for (;;) {
        const uint8_t* cb = origin + candidate;
        const uint32_t len = commonLength(cb, cur, same, limit);
        if constexpr (kReport) {
            while (maxLen < len) distances[++maxLen] = static_cast<Dist>(pos - candidate - 1);
        }
        NodePair& pair = nodesOrigin[candidate];
        if (len == limit && len >= maxMatchLen) {
            // A full-length match: pos replaces the candidate in the tree.
            *linkSmaller = pair.smaller;
            *linkGreater = pair.greater;
            return maxLen;
        }
        if (len < limit && cb[len] < cur[len]) {
            *linkSmaller = candidate;
            linkSmaller = &pair.greater;
            candidate = pair.greater;
            if (len > sameSmaller) {
                sameSmaller = len;
                same = sameSmaller < sameGreater ? sameSmaller : sameGreater;
            }
        } else {
            *linkGreater = candidate;
            linkGreater = &pair.smaller;
            candidate = pair.smaller;
            if (len > sameGreater) {
                sameGreater = len;
                same = sameSmaller < sameGreater ? sameSmaller : sameGreater;
            }
        }
        if (candidate < minPos) break;
        if (--visits == 0) break;
    }
    *linkSmaller = 0;
    *linkGreater = 0;
    return maxLen;
}

template <typename Dist> uint32_t CInTree::FindMatches(Dist* distances) {
    return Search<true>(distances);
}

inline void CInTree::InsertOnly() { Search<false, uint32_t>(nullptr); }

} // namespace vireloop::optdeflate::NBT3Z
