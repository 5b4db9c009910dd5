// Block emission: the choice between a stored and a dynamic-Huffman block by
// their exact sizes, the dynamic block header (RFC 1951 section 3.2.7) and
// the coded tokens. Fixed-Huffman blocks are never written.
#include <cstring>

#include "optdeflate/code_length_runs.h"
#include "optdeflate/deflate_constants.h"
#include "optdeflate/encode_failure.h"
#include "optdeflate/optimal_encoder.h"

namespace vireloop::optdeflate {

void COptimalDeflateEncoder::RecordLiteral(uint8_t b) {
    ++mainCode.Freq(b);
    tokens[tokenCount++] = LzToken{kLiteral, b, 0};
}

void COptimalDeflateEncoder::RecordMatch(uint32_t len, uint32_t distance) {
    const uint32_t value = len - kMinMatch;
    tokens[tokenCount++] = LzToken{kMatch, static_cast<uint8_t>(value), static_cast<uint16_t>(distance)};
    ++mainCode.Freq(257 + kLengthSlot[value]);
    ++distCode.Freq(distanceCode(distance));
}

void COptimalDeflateEncoder::FinishBlock(bool write, bool last, const uint8_t* blockBytes,
                                         uint32_t size) {
    // The end-of-block symbol is counted before the tables are built, so that it gets a code.
    ++mainCode.Freq(kEndOfBlock);
    const int type = WriteTables(write, last, size);
    if (write && type == 0) {
        // WriteTables has already written the block header, the padding and both length fields, so
        // these bytes start on a byte boundary.
        for (uint32_t i = 0; i < size; ++i) bitWriter.WriteBits(blockBytes[i], 8);
    }
    if (write && type == 2) {
        const HuffmanItem* lit = mainCode.items.data();
        const HuffmanItem* dist = distCode.items.data();
        for (uint32_t t = 0; t < tokenCount; ++t) {
            const LzToken& token = tokens[t];
            if (token.kind == kLiteral) {
                bitWriter.WriteCode(lit[token.value].code, lit[token.value].length);
                continue;
            }
            const uint32_t s = kLengthSlot[token.value];
            bitWriter.WriteCode(lit[257 + s].code, lit[257 + s].length);
            // The extra bits are the offset from the slot's base length. Length 12 is kept as 9;
            // its slot starts at 11, so 9 - (11 - 3) = 1 goes out in one bit.
            bitWriter.WriteBits(token.value - (kLengthBase[s] - kMinMatch), kLengthExtra[s]);
            const uint32_t c = distanceCode(token.distance);
            bitWriter.WriteCode(dist[c].code, dist[c].length);
            // The token holds the distance less one, hence the base less one. A real distance of 6
            // is kept as 5; its code starts at 5, so 5 - (5 - 1) = 1 is sent.
            bitWriter.WriteBits(token.distance - (kDistanceBase[c] - 1u), kDistanceExtra[c]);
        }
        bitWriter.WriteCode(lit[kEndOfBlock].code, lit[kEndOfBlock].length);
    }
    // Cleared after a trial run too, so the tokens have to be recorded again before the block can
    // be written.
    mainCode.ClearFrequencies();
    distCode.ClearFrequencies();
    tokenCount = 0;
}

int COptimalDeflateEncoder::WriteTables(bool write, bool last, uint32_t size) {
    // One spare byte after the 316 lengths holds CodeLengthRuns' guard.
    uint8_t levels[317] = {};
    mainCode.Build(levels);
    distCode.Build(levels + kNumMainSymbols);
    // A trial run only keeps the code lengths. The -1 matches neither block type, so FinishBlock
    // emits nothing.
    if (!write) {
        std::memcpy(lastLevels, levels, sizeof lastLevels);
        return -1;
    }
    bitWriter.WriteBits(last ? 1u : 0u, 1);
    levelCode.ClearFrequencies();
    // Trailing zero lengths are not sent. The floors of 257 and 1 match the header fields, which
    // store the counts less those amounts.
    uint32_t nLit = kNumMainSymbols;
    while (nLit > 257 && levels[nLit - 1] == 0) --nLit;
    uint32_t nDist = kNumDistanceCodes;
    while (nDist > 1 && levels[kNumMainSymbols + nDist - 1] == 0) --nDist;

    // The two tables are run-coded separately: no run crosses from one to the other.
    auto countSymbol = [this](uint32_t s, uint32_t, uint32_t) { ++levelCode.Freq(s); };
    // If no literal length was trimmed, the guard lands on the first distance length, which is
    // restored before the next call reads it.
    CodeLengthRuns(levels, nLit, countSymbol);
    CodeLengthRuns(levels + kNumMainSymbols, nDist, countSymbol);
    std::memcpy(lastLevels, levels, sizeof lastLevels);

    uint8_t levelLengths[kNumLevelCodes];
    levelCode.Build(levelLengths);
    uint32_t nCodes = 4;
    for (uint32_t i = 0; i < kNumLevelCodes; ++i)
        if (levelLengths[kLevelOrder[i]] != 0 && i + 1 > nCodes) nCodes = i + 1;

    // Both sizes leave out the 3 header bits the two forms share.
    const uint32_t dynamicBits =
        levelCode.blockBits + distCode.blockBits + mainCode.blockBits + 3 * nCodes + 14;
    // Padding needed after the two type bits still to come. With 7 bits free, x = (2 - 7) & 7 = 3
    // and align = 5, because the type leaves 5 of the 7 bits; with 2 free, no padding is needed.
    const uint32_t x = (2u - bitWriter.FreeBitsInByte()) & 7u;
    const uint32_t align = x == 0 ? 0 : 8 - x;
    const uint32_t storedBits = align + 8 * size + 32;
    if (storedBits < dynamicBits) {
        bitWriter.WriteBits(0, 2);
        bitWriter.WriteBits(0, align);
        bitWriter.WriteBits(size & 0xFFFFu, 16);
        bitWriter.WriteBits(~size & 0xFFFFu, 16);
        return 0;
    }
    bitWriter.WriteBits(2, 2);
    bitWriter.WriteBits(nLit - 257, 5);
    bitWriter.WriteBits(nDist - 1, 5);
    bitWriter.WriteBits(nCodes - 4, 4);
    for (uint32_t i = 0; i < nCodes; ++i) bitWriter.WriteBits(levelLengths[kLevelOrder[i]], 3);
    auto writeSymbol = [this](uint32_t s, uint32_t extra, uint32_t bits) {
        bitWriter.WriteCode(levelCode.items[s].code, levelCode.items[s].length);
        bitWriter.WriteBits(extra, bits);
    };
    // Repeats the counting walk over the same lengths, so each symbol met here was counted and has
    // a code.
    CodeLengthRuns(levels, nLit, writeSymbol);
    CodeLengthRuns(levels + kNumMainSymbols, nDist, writeSymbol);
    return 2;
}

} // namespace vireloop::optdeflate
