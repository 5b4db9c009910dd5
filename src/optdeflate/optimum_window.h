// The parse window of the optimal parser: for each of its 4,096 nodes the
// cheapest known price from the window's start, the node the cheapest step
// comes from and the distance value of that step. The three fields are kept
// in separate 16-bit arrays so that the match loop compares and updates
// eight or sixteen consecutive nodes at once.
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
    // Price of no path yet; it never wins a comparison.
    static constexpr uint32_t infinitePrice = 0xFFFF;
    // A literal costs at most a longest code; a match its length and distance
    // codes with their extra bits. Node n is reached by literals from node
    // n - 1 before it starts a step, so no price in the window, and no price
    // offered to a node, comes near infinitePrice: 16 bits hold them all.
    static constexpr uint32_t maxLiteralPrice = maxCodeLength;
    static constexpr uint32_t maxMatchPrice = 2 * maxCodeLength + 5 + 13;
    static_assert(nodeCount * maxLiteralPrice + maxMatchPrice < infinitePrice);
    uint16_t price[nodeCount + slack];
    uint16_t prevPos[nodeCount + slack];
    uint16_t backDist[nodeCount + slack];
};

// Relaxes the nodes cur + l for l = 3..newLen (newLen at most 255) with the
// matches of one position, given as runs in slot: a match of length l and
// distance value d costs curPrice + distancePrices[code of d] +
// lengthPrices[l - 3] and replaces node cur + l only when strictly cheaper.
// Each l updates a different node, so eight are processed at once; lanes
// past newLen carry infinitePrice (the additions saturate), never win and
// write back what they read. lengthPrices must be readable 16 bytes past its
// 256 entries.
inline void relaxMatches(OptimumWindow& w, uint32_t cur, uint32_t newLen, uint32_t curPrice,
                         const uint16_t* slot, const uint8_t* distancePrices,
                         const uint8_t* lengthPrices) {
#if defined(__SSE2__)
    alignas(16) uint16_t base[256 + 16];
    alignas(16) uint16_t dist[256 + 16];
    // Runs are filled eight lanes at a time; a store past a run's end is
    // overwritten by the next run or by the closing lanes.
    forEachRun(slot, newLen, [&](uint32_t first, uint32_t last, uint32_t d, uint32_t code) __attribute__((always_inline)) {
        const __m128i vb = _mm_set1_epi16(static_cast<int16_t>(curPrice + distancePrices[code]));
        const __m128i vdd = _mm_set1_epi16(static_cast<int16_t>(d));
        for (uint32_t l = first; l <= last; l += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(base + l), vb);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dist + l), vdd);
        }
    });
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base + newLen + 1),
                     _mm_set1_epi16(static_cast<int16_t>(OptimumWindow::infinitePrice)));
    const __m128i vcur = _mm_set1_epi16(static_cast<int16_t>(cur));
    const __m128i zero = _mm_setzero_si128();
    // Unsigned 16-bit order through the signed comparison: flip the top bits.
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    for (uint32_t l = 3; l <= newLen; l += 8) {
        const uint32_t n = cur + l;
        const __m128i lp = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lengthPrices + l - 3)), zero);
        const __m128i x = _mm_adds_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + l)), lp);
        __m128i* pp = reinterpret_cast<__m128i*>(w.price + n);
        const __m128i p = _mm_loadu_si128(pp);
        const __m128i m = _mm_cmpgt_epi16(_mm_xor_si128(p, bias), _mm_xor_si128(x, bias));
        if (_mm_movemask_epi8(m) == 0) continue;
        _mm_storeu_si128(pp, _mm_or_si128(_mm_and_si128(m, x), _mm_andnot_si128(m, p)));
        __m128i* pv = reinterpret_cast<__m128i*>(w.prevPos + n);
        __m128i* pb = reinterpret_cast<__m128i*>(w.backDist + n);
        const __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dist + l));
        _mm_storeu_si128(pv, _mm_or_si128(_mm_and_si128(m, vcur), _mm_andnot_si128(m, _mm_loadu_si128(pv))));
        _mm_storeu_si128(pb, _mm_or_si128(_mm_and_si128(m, vd), _mm_andnot_si128(m, _mm_loadu_si128(pb))));
    }
#else
    forEachRun(slot, newLen, [&](uint32_t first, uint32_t last, uint32_t d, uint32_t code) {
        const uint32_t base = curPrice + distancePrices[code];
        for (uint32_t l = first; l <= last; ++l) {
            const uint32_t x = base + lengthPrices[l - 3];
            const uint32_t n = cur + l;
            if (x < w.price[n]) {
                w.price[n] = static_cast<uint16_t>(x);
                w.prevPos[n] = static_cast<uint16_t>(cur);
                w.backDist[n] = static_cast<uint16_t>(d);
            }
        }
    });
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
    const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Unsigned 16-bit order through the signed comparison: flip the top bits.
    const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    // Each run's lengths sixteen at a time; in a run's last group the lanes
    // past its end are masked off, so they write back what they read.
    uint32_t first = 3;
    for (uint32_t j = 0; j < slot[0] && first <= newLen; ++j) {
        const uint32_t packed = slot[1 + 2 * j];
        const uint32_t last = (packed & 0xFFu) < newLen ? packed & 0xFFu : newLen;
        const __m256i vb = _mm256_set1_epi16(static_cast<int16_t>(curPrice + distancePrices[packed >> 8]));
        const __m256i vd = _mm256_set1_epi16(static_cast<int16_t>(slot[2 + 2 * j]));
        for (uint32_t l = first; l <= last; l += 16) {
            const uint32_t n = cur + l;
            const __m128i lp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lengthPrices + l - 3));
            const __m256i x = _mm256_add_epi16(vb, _mm256_cvtepu8_epi16(lp));
            __m256i* pp = reinterpret_cast<__m256i*>(w.price + n);
            const __m256i p = _mm256_loadu_si256(pp);
            __m256i m = _mm256_cmpgt_epi16(_mm256_xor_si256(p, bias), _mm256_xor_si256(x, bias));
            if (last - l < 15) {
                const __m256i lanes = _mm256_set1_epi16(static_cast<int16_t>(last - l + 1));
                m = _mm256_and_si256(m, _mm256_cmpgt_epi16(lanes, lane));
            }
            if (_mm256_testz_si256(m, m)) continue;
            _mm256_storeu_si256(pp, _mm256_blendv_epi8(p, x, m));
            __m256i* pv = reinterpret_cast<__m256i*>(w.prevPos + n);
            __m256i* pb = reinterpret_cast<__m256i*>(w.backDist + n);
            _mm256_storeu_si256(pv, _mm256_blendv_epi8(_mm256_loadu_si256(pv), vcur, m));
            _mm256_storeu_si256(pb, _mm256_blendv_epi8(_mm256_loadu_si256(pb), vd, m));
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
