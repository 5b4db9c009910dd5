// The compression settings of one run of the desktop program. Nothing is
// saved: every run starts with the defaults.
#pragma once

#include <cstdint>
#include <string_view>

#include "apng/apng_types.h"

namespace vireloop {

struct AppSettings {
    CompressionMethod method = Method7zip;
    int32_t iterations7zip = 15;   // 1 or more once the settings dialog is confirmed
    int32_t iterationsZopfli = 15; // 1 or more once the settings dialog is confirmed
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
