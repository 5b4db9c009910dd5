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
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VIRELOOP_HAVE_AVX2_PATH 1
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

#if defined(VIRELOOP_HAVE_AVX2_PATH)
// relaxMatches with sixteen nodes at once, for processors with AVX2 (the
// caller checks): the same comparisons and updates, so the same nodes.
__attribute__((target("avx2"))) inline void relaxMatchesAvx2(OptimumWindow& w, uint32_t cur, uint32_t newLen,
                                                             uint32_t curPrice, const uint16_t* slot,
                                                             const uint8_t* distancePrices,
                                                             const uint8_t* lengthPrices) {
    if (newLen < 3) return;
    // Full tables are rare: the eight-wide form reads them.
    if (slot[0] == fullTable) return relaxMatches(w, cur, newLen, curPrice, slot, distancePrices, lengthPrices);
    const __m256i vcur = _mm256_set1_epi16(static_cast<int16_t>(cur));
    const __m256i laneLow = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneHigh = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    // Each run's lengths sixteen at a time; in a run's last group the lanes
    // past its end are masked off, so they write back what they read.
    uint32_t first = 3;
    for (uint32_t j = 0; j < slot[0] && first <= newLen; ++j) {
        const uint32_t packed = slot[1 + 2 * j];
        const uint32_t last = (packed & 0xFFu) < newLen ? packed & 0xFFu : newLen;
        const __m256i vb = _mm256_set1_epi32(static_cast<int32_t>(curPrice + distancePrices[packed >> 8]));
        const __m256i vd = _mm256_set1_epi16(static_cast<int16_t>(slot[2 + 2 * j]));
        for (uint32_t l = first; l <= last; l += 16) {
            const uint32_t n = cur + l;
            const __m128i lp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lengthPrices + l - 3));
            const __m256i x0 = _mm256_add_epi32(vb, _mm256_cvtepu8_epi32(lp));
            const __m256i x1 = _mm256_add_epi32(vb, _mm256_cvtepu8_epi32(_mm_srli_si128(lp, 8)));
            __m256i* pp = reinterpret_cast<__m256i*>(w.price + n);
            const __m256i p0 = _mm256_loadu_si256(pp);
            const __m256i p1 = _mm256_loadu_si256(pp + 1);
            __m256i m0 = _mm256_cmpgt_epi32(p0, x0);
            __m256i m1 = _mm256_cmpgt_epi32(p1, x1);
            if (last - l < 15) {
                const __m256i lanes = _mm256_set1_epi32(static_cast<int32_t>(last - l + 1));
                m0 = _mm256_and_si256(m0, _mm256_cmpgt_epi32(lanes, laneLow));
                m1 = _mm256_and_si256(m1, _mm256_cmpgt_epi32(lanes, laneHigh));
            }
            if (_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) continue;
            _mm256_storeu_si256(pp, _mm256_blendv_epi8(p0, x0, m0));
            _mm256_storeu_si256(pp + 1, _mm256_blendv_epi8(p1, x1, m1));
            // packs works within each 128-bit half; the permute puts the lanes back in order.
            const __m256i m16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(m0, m1), 0xD8);
            __m256i* pv = reinterpret_cast<__m256i*>(w.prevPos + n);
            __m256i* pb = reinterpret_cast<__m256i*>(w.backDist + n);
            _mm256_storeu_si256(pv, _mm256_blendv_epi8(_mm256_loadu_si256(pv), vcur, m16));
            _mm256_storeu_si256(pb, _mm256_blendv_epi8(_mm256_loadu_si256(pb), vd, m16));
        }
        first = last + 1;
    }
}

// Whether this processor runs relaxMatchesAvx2.
inline bool haveAvx2() { return __builtin_cpu_supports("avx2"); }
#else
inline bool haveAvx2() { return false; }
inline void relaxMatchesAvx2(OptimumWindow& w, uint32_t cur, uint32_t newLen, uint32_t curPrice,
                             const uint16_t* slot, const uint8_t* distancePrices, const uint8_t* lengthPrices) {
    relaxMatches(w, cur, newLen, curPrice, slot, distancePrices, lengthPrices);
}
#endif

} // namespace vireloop::optdeflate
