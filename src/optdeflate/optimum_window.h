// The parse window of the optimal parser: for each of its 4,096 nodes the
// cheapest known price from the window's start, the node the cheapest step
// comes from and the distance value of that step. The three fields are kept
// in separate arrays so that the match loop compares and updates eight
// consecutive nodes at once.
#pragma once

#include <cstdint>

#include "optdeflate/deflate_constants.h"
#include "optdeflate/match_runs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vireloop::optdeflate {

struct OptimumWindow {
    static constexpr uint32_t nodeCount = 4096;
    static constexpr uint32_t slack = 16; // lanes past the last node that a group may touch
    uint32_t price[nodeCount + slack];
    uint16_t prevPos[nodeCount + slack];
    uint16_t backDist[nodeCount + slack];
};

// Relaxes the nodes cur + l for l = 3..newLen (newLen at most 255) with the
// matches of one position, given as runs in slot: a match of length l and
// distance value d costs curPrice + distancePrices[code of d] +
// lengthPrices[l - 3] and replaces node cur + l only when strictly cheaper.
// Each l updates a different node, so eight are processed at once; lanes
// past newLen carry a price that never wins and write back what they read.
// Prices stay below 2^31, so signed comparisons are exact. lengthPrices
// must be readable 8 bytes past its 256 entries.
inline void relaxMatches(OptimumWindow& w, uint32_t cur, uint32_t newLen, uint32_t curPrice,
                         const uint16_t* slot, const uint8_t* distancePrices,
                         const uint8_t* lengthPrices) {
    constexpr uint32_t neverWins = 0x7F000000u;
    alignas(16) uint32_t base[256 + 16];
    alignas(16) uint16_t dist[256 + 16];
#if defined(__SSE2__)
    // Runs are filled eight lanes at a time; a store past a run's end is
    // overwritten by the next run or by the closing lanes.
    forEachRun(slot, newLen, [&](uint32_t first, uint32_t last, uint32_t d, uint32_t code) __attribute__((always_inline)) {
        const __m128i vb = _mm_set1_epi32(static_cast<int32_t>(curPrice + distancePrices[code]));
        const __m128i vdd = _mm_set1_epi16(static_cast<int16_t>(d));
        for (uint32_t l = first; l <= last; l += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(base + l), vb);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(base + l + 4), vb);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dist + l), vdd);
        }
    });
    const __m128i never = _mm_set1_epi32(static_cast<int32_t>(neverWins));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base + newLen + 1), never);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base + newLen + 5), never);
#else
    forEachRun(slot, newLen, [&](uint32_t first, uint32_t last, uint32_t d, uint32_t code) {
        for (uint32_t l = first; l <= last; ++l) {
            base[l] = curPrice + distancePrices[code];
            dist[l] = static_cast<uint16_t>(d);
        }
    });
#endif
#if defined(__SSE2__)
    const __m128i vcur = _mm_set1_epi16(static_cast<int16_t>(cur));
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t l = 3; l <= newLen; l += 8) {
        const uint32_t n = cur + l;
        const __m128i lp16 = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lengthPrices + l - 3)), zero);
        const __m128i x0 = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + l)),
                                         _mm_unpacklo_epi16(lp16, zero));
        const __m128i x1 = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + l + 4)),
                                         _mm_unpackhi_epi16(lp16, zero));
        __m128i* pp = reinterpret_cast<__m128i*>(w.price + n);
        const __m128i p0 = _mm_loadu_si128(pp);
        const __m128i p1 = _mm_loadu_si128(pp + 1);
        const __m128i m0 = _mm_cmplt_epi32(x0, p0);
        const __m128i m1 = _mm_cmplt_epi32(x1, p1);
        const __m128i m16 = _mm_packs_epi32(m0, m1);
        if (_mm_movemask_epi8(m16) == 0) continue;
        _mm_storeu_si128(pp, _mm_or_si128(_mm_and_si128(m0, x0), _mm_andnot_si128(m0, p0)));
        _mm_storeu_si128(pp + 1, _mm_or_si128(_mm_and_si128(m1, x1), _mm_andnot_si128(m1, p1)));
        __m128i* pv = reinterpret_cast<__m128i*>(w.prevPos + n);
        __m128i* pb = reinterpret_cast<__m128i*>(w.backDist + n);
        const __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dist + l));
        _mm_storeu_si128(pv, _mm_or_si128(_mm_and_si128(m16, vcur), _mm_andnot_si128(m16, _mm_loadu_si128(pv))));
        _mm_storeu_si128(pb, _mm_or_si128(_mm_and_si128(m16, vd), _mm_andnot_si128(m16, _mm_loadu_si128(pb))));
    }
#else
    for (uint32_t l = 3; l <= newLen; ++l) {
        const uint32_t x = base[l] + lengthPrices[l - 3];
        const uint32_t n = cur + l;
        if (x < w.price[n]) {
            w.price[n] = x;
            w.prevPos[n] = static_cast<uint16_t>(cur);
            w.backDist[n] = dist[l];
        }
    }
#endif
}

} // namespace vireloop::optdeflate
