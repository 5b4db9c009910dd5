// Compact form of one position's match distances.
//
// The match finder gives, for every length 3..len, the distance value of the
// nearest match of that length or more. Those values never decrease with
// the length and take few distinct values, so a position's slot of
// fastBytes + 1 entries holds them as runs:
//   slot[0] = k (at most maxRuns), then k pairs (last length of the run
//   plus 256 times its distance code, distance value), in increasing length;
//   the first run starts at length 3.
// When there are more runs than fit, slot[0] = fullTable and slot[l] holds
// the distance value of each length l from 3 on, as the finder gave it.
// Reading runs instead of every length keeps the parser's memory traffic low.
#pragma once

#include <cstdint>
#include <cstring>

#include "optdeflate/deflate_constants.h"

namespace vireloop::optdeflate {

inline constexpr uint16_t fullTable = 0xFFFF;
inline constexpr uint32_t maxRuns = 127;

// Stores the finder's runs (findMatchRuns: count runs whose ends increase up
// to len >= 3) into slot, which has at least 2 * maxRuns + 1 and len + 1
// entries. Returns the number of entries written.
inline uint32_t storeRunList(const uint16_t* ends, const uint16_t* distances, uint32_t count,
                             uint32_t len, uint16_t* slot) {
    if (count <= maxRuns) {
        for (uint32_t k = 0; k < count; ++k) {
            slot[1 + 2 * k] = static_cast<uint16_t>(ends[k] | (distanceCode(distances[k]) << 8));
            slot[2 + 2 * k] = distances[k];
        }
        slot[0] = static_cast<uint16_t>(count);
        return 2 * count + 1;
    }
    slot[0] = fullTable;
    uint32_t l = 3;
    for (uint32_t k = 0; k < count; ++k)
        for (; l <= ends[k]; ++l) slot[l] = distances[k];
    return len + 1;
}

// Calls visit(first, last, distance, code) for the runs that cover lengths 3..limit
// (limit at most the stored len), in increasing length.
template <typename Visit> [[gnu::always_inline]] inline void forEachRun(const uint16_t* slot, uint32_t limit, Visit&& visit) {
    if (limit < 3) return;
    if (slot[0] != fullTable) {
        uint32_t first = 3;
        for (uint32_t j = 0; j < slot[0] && first <= limit; ++j) {
            const uint32_t packed = slot[1 + 2 * j];
            uint32_t last = packed & 0xFFu;
            if (last > limit) last = limit;
            visit(first, last, static_cast<uint32_t>(slot[2 + 2 * j]), packed >> 8);
            first = last + 1;
        }
        return;
    }
    uint32_t first = 3;
    while (first <= limit) {
        const uint16_t d = slot[first];
        uint32_t last = first;
        while (last < limit && slot[last + 1] == d) ++last;
        visit(first, last, static_cast<uint32_t>(d), distanceCode(d));
        first = last + 1;
    }
}

} // namespace vireloop::optdeflate
