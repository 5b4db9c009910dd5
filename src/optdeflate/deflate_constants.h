// RFC 1951 constants of the deflate format and the derived lookup tables of
// the optimal-parsing encoder. Every table is constexpr, so it is built at
// compile time and safe to read from any number of threads.
#pragma once

#include <array>
#include <cstdint>

namespace vireloop::optdeflate {

inline constexpr uint32_t lengthCodeCount = 29;   // symbols 257..285
inline constexpr uint32_t distanceCodeCount = 30; // distance codes 0..29
inline constexpr uint32_t levelCodeCount = 19;    // code-length alphabet
inline constexpr uint32_t mainSymbolCount = 286;  // literals, end of block, lengths
inline constexpr uint32_t endOfBlock = 256;
inline constexpr uint32_t minMatch = 3;
inline constexpr uint32_t maxMatch = 258;
inline constexpr uint32_t maxDistance = 32768;
inline constexpr uint32_t maxCodeLength = 15;
inline constexpr uint32_t maxLevelCodeLength = 7;
inline constexpr uint32_t storedBlockMax = 65535;

// RFC 1951 section 3.2.5: base lengths and extra bits of the length codes.
inline constexpr std::array<uint16_t, lengthCodeCount> lengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, lengthCodeCount> lengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// RFC 1951 section 3.2.5: base distances and extra bits of the distance codes.
inline constexpr std::array<uint16_t, distanceCodeCount> distanceBase = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<uint8_t, distanceCodeCount> distanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Extra bits of the code-length symbols 0..18 (16: 2, 17: 3, 18: 7).
inline constexpr std::array<uint8_t, levelCodeCount> levelExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// RFC 1951 section 3.2.7: order in which the code-length code lengths are sent.
inline constexpr std::array<uint8_t, levelCodeCount> levelOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// lengthSlot[l - 3] is the length code (symbol - 257) of match length l.
// Filled code by code so that the last entry, length 258, ends as code 28.
inline constexpr std::array<uint8_t, 256> lengthSlot = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t c = 0; c < lengthCodeCount; ++c) {
        const uint32_t first = lengthBase[c] - 3u;
        for (uint32_t i = 0; i < (1u << lengthExtra[c]) && first + i < 256; ++i)
            t[first + i] = static_cast<uint8_t>(c);
    }
    return t;
}();

// distanceSlot[d] is the distance code of the distance value d (distance - 1)
// for d below 256; see distanceCode for the rest.
inline constexpr std::array<uint8_t, 256> distanceSlot = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t c = 0; c < 16; ++c) {
        const uint32_t first = distanceBase[c] - 1u;
        for (uint32_t i = 0; i < (1u << distanceExtra[c]); ++i)
            t[first + i] = static_cast<uint8_t>(c);
    }
    return t;
}();

// Distance code (0..29) of a distance value d (0..32767).
constexpr uint32_t distanceCode(uint32_t d) {
    return d < 256 ? distanceSlot[d] : distanceSlot[d >> 7] + 14u;
}

// The standard CRC-32 table (reflected polynomial 0xEDB88320), used by the
// match finder's three-byte hash.
inline constexpr std::array<uint32_t, 256> crcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        t[i] = r;
    }
    return t;
}();

static_assert(lengthSlot[255] == 28, "length 258 has its own code");
static_assert(lengthSlot[254] == 27, "length 257 is code 284 with extra value 30");
static_assert(distanceCode(32767) == 29 && distanceCode(256) == 16);
static_assert(crcTable[1] == 0x77073096u);

} // namespace vireloop::optdeflate
