// For the fuzz targets that read PNGs: gives every chunk of a mutated file
// its right CRC-32 again, so that mutations reach the checks behind the CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

inline void refreshCrcs(std::vector<uint8_t>& png) {
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 |
                                png[at + 3];
        if (length > png.size() - at - 12)
            return;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + at + 4, length + 4));
        for (size_t k = 0; k < 4; ++k)
            png[at + 8 + length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        at += size_t{length} + 12;
    }
}
