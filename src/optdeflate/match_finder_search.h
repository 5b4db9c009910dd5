// The tree search of MatchFinder, in a header so that the parser's loop inlines it.
#pragma once

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "optdeflate/deflate_constants.h"

namespace vireloop::optdeflate {

inline uint32_t MatchFinder::hash(const uint8_t* p) const {
    return ((static_cast<uint32_t>(p[0]) << 8) ^ crcTable[p[1]] ^ p[2]) & 0xFFFFu;
}

inline void MatchFinder::noteHead(uint32_t h, uint32_t previous) {
    // A head is 0 only until its first write of the encoding (a rebase may
    // zero heads again, but then touchedAll is set), so each is noted once.
    if (previous == 0 && touchedCount < hashSize) touched[touchedCount++] = h;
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
#if defined(__SSE2__)
        // Past the first eight bytes the match is likely long: sixteen at a time.
        while (len + 16 <= limit) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + len));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + len));
            const uint32_t differ = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(u, v))) ^ 0xFFFFu;
            if (differ != 0) return len + static_cast<uint32_t>(__builtin_ctz(differ));
            len += 16;
        }
#endif
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
}

// Report receives each improvement of the longest length: report(from, to,
// distance) means lengths from + 1 to to are first reached at that distance.
template <bool reporting, typename Report> uint32_t MatchFinder::search(Report&& report) {
    uint32_t limit = maxMatchLen;
    if (pos + maxMatchLen > readEnd) {
        limit = readEnd - pos;
        if (limit < 3) return 0;
    }
    const uint32_t minPos = pos > historySize ? pos - historySize : 1;
    const uint8_t* cur = origin + pos;
    const uint32_t h = hash(cur);
    uint32_t candidate = heads[h];
    heads[h] = pos;
    noteHead(h, candidate);

    uint32_t* linkSmaller = &nodesOrigin[pos].smaller;
    uint32_t* linkGreater = &nodesOrigin[pos].greater;
    if (candidate < minPos) {
        *linkSmaller = 0;
        *linkGreater = 0;
        return 0;
    }
    if constexpr (reporting) report(0u, 0u, pos - candidate - 1);
    uint32_t maxLen = 0, sameSmaller = 0, sameGreater = 0, same = 0;
    uint32_t visits = maxVisits;
    for (;;) {
        const uint8_t* cb = origin + candidate;
        NodePair& pair = nodesOrigin[candidate];
        // Either child is the next candidate: start loading both while comparing.
        __builtin_prefetch(origin + pair.smaller + same);
        __builtin_prefetch(origin + pair.greater + same);
        __builtin_prefetch(&nodesOrigin[pair.smaller]);
        __builtin_prefetch(&nodesOrigin[pair.greater]);
        const uint32_t len = commonLength(cb, cur, same, limit);
        if constexpr (reporting) {
            if (maxLen < len) {
                report(maxLen, len, pos - candidate - 1);
                maxLen = len;
            }
        }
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

template <typename Dist> uint32_t MatchFinder::findMatches(Dist* distances) {
    return search<true>([distances](uint32_t from, uint32_t to, uint32_t d) {
        if (to == 0) distances[0] = static_cast<Dist>(d);
        for (uint32_t l = from + 1; l <= to; ++l) distances[l] = static_cast<Dist>(d);
    });
}

inline uint32_t MatchFinder::findMatchRuns(uint16_t* runEnds, uint16_t* runDistances, uint32_t& runCount) {
    runCount = 0;
    return search<true>([&](uint32_t, uint32_t to, uint32_t d) {
        if (to < 3) return;
        runEnds[runCount] = static_cast<uint16_t>(to);
        runDistances[runCount] = static_cast<uint16_t>(d);
        ++runCount;
    });
}

inline void MatchFinder::insertOnly() {
    search<false>([](uint32_t, uint32_t, uint32_t) {});
}

} // namespace vireloop::optdeflate
