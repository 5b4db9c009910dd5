// Run-length coding of code lengths with the symbols 16, 17 and 18 of
// RFC 1951 section 3.2.7.
#pragma once

#include <cstdint>

namespace vireloop::optdeflate {

// Walks the n code lengths at lengths and calls emit(symbol, extraValue,
// extraBits) for every code-length symbol, in order. lengths[n] must be
// writable: it is replaced by a guard value while the walk runs and restored
// afterwards, also when emit throws.
template <typename Emit> void forEachCodeLengthSymbol(uint8_t* lengths, uint32_t n, Emit&& emit) {
    struct GuardRestore {
        uint8_t* at;
        uint8_t saved;
        ~GuardRestore() { *at = saved; }
    } restore{lengths + n, lengths[n]};
    lengths[n] = 0xFF;

    uint32_t prev = 0xFF;
    uint32_t next = lengths[0];
    uint32_t count = 0;
    uint32_t maxCount = 7, minCount = 4;
    if (next == 0) {
        maxCount = 138;
        minCount = 3;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t cur = next;
        next = lengths[i + 1];
        ++count;
        if (count < maxCount && cur == next) continue;
        if (count < minCount) {
            for (uint32_t k = 0; k < count; ++k) emit(cur, 0u, 0u);
        } else if (cur != 0) {
            if (cur != prev) {
                emit(cur, 0u, 0u);
                --count;
            }
            emit(16u, count - 3, 2u);
        } else if (count <= 10) {
            emit(17u, count - 3, 3u);
        } else {
            emit(18u, count - 11, 7u);
        }
        count = 0;
        prev = cur;
        if (next == 0) {
            maxCount = 138;
            minCount = 3;
        } else if (cur == next) {
            maxCount = 6;
            minCount = 3;
        } else {
            maxCount = 7;
            minCount = 4;
        }
    }
}

} // namespace vireloop::optdeflate
