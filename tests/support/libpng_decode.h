// libpng as an independent reader of still PNGs (and of an APNG's default
// image, which is all libpng shows of one), for comparing decoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vltest {

struct LibpngImage {
    uint32_t width = 0, height = 0;
    int sampleBytes = 1; // 2 for bit depth 16: samples as two bytes, most significant first
    std::vector<uint8_t> rgba;
};

// Decodes a PNG in memory to RGBA as stored (palette, low bit depths and
// tRNS expanded; grey repeated into red, green and blue; no gamma or colour
// conversion), keeping 16-bit samples. False with libpng's message.
bool libpngDecode(const std::vector<uint8_t>& png, LibpngImage& image, std::string& error);

} // namespace vltest
