// A deliberately plain GIF LZW decoder, independent of the encoder, used by
// the support tests to read back what lzwEncode and GifWriter produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vltest::reference {

struct LzwDecoded {
    std::vector<uint8_t> indices;
    bool ok = true;         // false: an invalid code or a stream without an end code where one was required
    std::string error;
    bool sawEnd = false;
    int clears = 0;         // clear codes met
    int codes = 0;          // data codes met
    bool reachedFull = false; // the dictionary held 4096 entries at some point
    int maxWidth = 0;
};

// Decodes packed codes (no sub-blocks) of the given minimum code size.
inline LzwDecoded lzwDecode(const std::vector<uint8_t>& packed, int minCodeSize) {
    LzwDecoded r;
    const int clear = 1 << minCodeSize, end = clear + 1;
    std::vector<std::vector<uint8_t>> dict;
    auto reset = [&] {
        dict.assign(static_cast<size_t>(clear + 2), {});
        for (int i = 0; i < clear; ++i) dict[static_cast<size_t>(i)] = {static_cast<uint8_t>(i)};
    };
    reset();
    int width = minCodeSize + 1, prev = -1;
    size_t bitPos = 0;
    const size_t totalBits = packed.size() * 8;
    while (bitPos + static_cast<size_t>(width) <= totalBits) {
        int code = 0;
        for (int b = 0; b < width; ++b, ++bitPos)
            code |= ((packed[bitPos / 8] >> (bitPos % 8)) & 1) << b;
        r.maxWidth = width > r.maxWidth ? width : r.maxWidth;
        if (code == clear) {
            reset();
            width = minCodeSize + 1;
            prev = -1;
            ++r.clears;
            continue;
        }
        if (code == end) {
            r.sawEnd = true;
            return r;
        }
        ++r.codes;
        std::vector<uint8_t> entry;
        if (code < static_cast<int>(dict.size()) && (code < clear || code > end)) {
            entry = dict[static_cast<size_t>(code)];
        } else if (code == static_cast<int>(dict.size()) && prev >= 0) {
            entry = dict[static_cast<size_t>(prev)];
            entry.push_back(entry[0]);
        } else {
            r.ok = false;
            r.error = "invalid code " + std::to_string(code) + " at code " + std::to_string(r.codes);
            return r;
        }
        if (prev >= 0 && dict.size() < 4096) {
            std::vector<uint8_t> added = dict[static_cast<size_t>(prev)];
            added.push_back(entry[0]);
            dict.push_back(std::move(added));
            if (dict.size() == (size_t{1} << width) && width < 12) ++width;
        }
        if (dict.size() == 4096) r.reachedFull = true;
        r.indices.insert(r.indices.end(), entry.begin(), entry.end());
        prev = code;
    }
    return r;
}

} // namespace vltest::reference
