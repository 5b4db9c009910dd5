// The compression settings of one run of the desktop program. Nothing is
// saved: every run starts with the defaults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "apng/compression_methods.h"

namespace vireloop {

using IterationCounts = std::array<int32_t, compressionMethodCount>;

// Every method's default count, by CompressionMethod; 0 for a method without one.
constexpr IterationCounts defaultIterationCounts() {
    IterationCounts counts{};
    for (size_t i = 0; i < compressionMethodCount; ++i)
        counts[i] = compressionMethods[i].defaultCount;
    return counts;
}

struct AppSettings {
    CompressionMethod method = defaultMethod;
    // The count of each method that takes one, by CompressionMethod: 1 or
    // more once the settings dialog is confirmed.
    IterationCounts iterations = defaultIterationCounts();
    int32_t keepPalette = 0;       // 1: keep the GIF's palette order; 0: optimise it
    bool verify = true;            // read the output back and compare it with the GIF
};

// Reads an iteration field's text as an unsigned 32-bit decimal number:
// leading blanks are skipped, and text without a number, with anything after
// the digits, or with a number beyond 4294967295 reads as 0.
uint32_t readUnsignedField(std::string_view text);

// The count an iteration field stores: its unsigned reading taken as a signed
// 32-bit number, raised to 1 when below 1 (so 0 and 2147483648 and up give 1).
int32_t iterationCountFromField(std::string_view text);

} // namespace vireloop
