// Block emission: the choice between a stored and a dynamic-Huffman block by
// their exact sizes, the dynamic block header (RFC 1951 section 3.2.7) and
// the coded tokens. Fixed-Huffman blocks are never written.
#include <cstring>

#include "optdeflate/code_length_runs.h"
#include "optdeflate/deflate_constants.h"
#include "optdeflate/encode_failure.h"
#include "optdeflate/optimal_encoder.h"

namespace vireloop::optdeflate {

void OptimalEncoder::recordLiteral(uint8_t b) {
    ++mainCode.freq(b);
    tokens[tokenCount++] = LzToken{LzToken::literal, b, 0};
}

// distance is the match distance minus 1, the form that distanceCode and the extra-bit subtraction
// in finishBlock expect. Lengths 3 to 258 become 0 to 255, which fits the token's one-byte value.
void OptimalEncoder::recordMatch(uint32_t len, uint32_t distance) {
    const uint32_t value = len - minMatch;
    tokens[tokenCount++] = LzToken{LzToken::match, static_cast<uint8_t>(value), static_cast<uint16_t>(distance)};
    ++mainCode.freq(257 + lengthSlot[value]);
    ++distCode.freq(distanceCode(distance));
}

// Closes a block in one of two ways. Without write it builds the codes and leaves their lengths in
// lastLevels, emitting nothing; with write it emits the block too. Both end with empty counts,
// which also drops the dummy symbols that build may have added.
void OptimalEncoder::finishBlock(bool write, bool last, const uint8_t* blockBytes, uint32_t size) {
    // The end symbol is counted before the tables are built, so that it gets a code.
    ++mainCode.freq(endOfBlock);
    const BlockHeader header = writeTables(write, last, size);
    if (header == BlockHeader::Stored) {
        // writeTables has padded to a byte boundary, so each write here fills one whole byte.
        for (uint32_t i = 0; i < size; ++i) bitWriter.writeBits(blockBytes[i], 8);
    }
    if (header == BlockHeader::Dynamic) {
        const HuffmanItem* lit = mainCode.items.data();
        const HuffmanItem* dist = distCode.items.data();
        for (uint32_t t = 0; t < tokenCount; ++t) {
            const LzToken& token = tokens[t];
            if (token.kind == LzToken::literal) {
                bitWriter.writeCode(lit[token.value].code, lit[token.value].length);
                continue;
            }
            const uint32_t s = lengthSlot[token.value];
            bitWriter.writeCode(lit[257 + s].code, lit[257 + s].length);
            // Length 20 has token value 17 and slot 12 (base 19, 2 extra bits), so the extra value
            // is 17 - 16 = 1.
            bitWriter.writeBits(token.value - (lengthBase[s] - minMatch), lengthExtra[s]);
            const uint32_t c = distanceCode(token.distance);
            bitWriter.writeCode(dist[c].code, dist[c].length);
            // Distance 300 arrives as 299, code 16 (base 257, 7 extra bits), so the extra value is
            // 299 - 256 = 43.
            bitWriter.writeBits(token.distance - (distanceBase[c] - 1u), distanceExtra[c]);
        }
        bitWriter.writeCode(lit[endOfBlock].code, lit[endOfBlock].length);
    }
    mainCode.clearFrequencies();
    distCode.clearFrequencies();
    tokenCount = 0;
}

OptimalEncoder::BlockHeader OptimalEncoder::writeTables(bool write, bool last, uint32_t size) {
    // One spare byte after the 316 lengths holds the guard of forEachCodeLengthSymbol.
    uint8_t levels[317] = {};
    mainCode.build(levels);
    distCode.build(levels + mainSymbolCount);
    if (!write) {
        std::memcpy(lastLevels, levels, sizeof lastLevels);
        return BlockHeader::None;
    }
    bitWriter.writeBits(last ? 1u : 0u, 1);
    levelCode.clearFrequencies();
    uint32_t nLit = mainSymbolCount;
    while (nLit > 257 && levels[nLit - 1] == 0) --nLit;
    uint32_t nDist = distanceCodeCount;
    while (nDist > 1 && levels[mainSymbolCount + nDist - 1] == 0) --nDist;

    // The two tables are run-coded separately: no run crosses from one to the other.
    auto countSymbol = [this](uint32_t s, uint32_t, uint32_t) { ++levelCode.freq(s); };
    // This walk counts and the one at the end writes. Both must see the same lengths, or a symbol
    // without a code could be written.
    forEachCodeLengthSymbol(levels, nLit, countSymbol);
    forEachCodeLengthSymbol(levels + mainSymbolCount, nDist, countSymbol);
    std::memcpy(lastLevels, levels, sizeof lastLevels);

    uint8_t levelLengths[levelCodeCount];
    levelCode.build(levelLengths);
    uint32_t nCodes = 4;
    for (uint32_t i = 0; i < levelCodeCount; ++i)
        if (levelLengths[levelOrder[i]] != 0 && i + 1 > nCodes) nCodes = i + 1;

    // Both sizes leave out the 3 header bits the two forms share.
    const uint32_t dynamicBits =
        levelCode.blockBits + distCode.blockBits + mainCode.blockBits + 3 * nCodes + 14;
    // Stored data starts on a byte boundary after the 2 type bits. With 5 bits free, x is 5 and
    // align is 3, the rest of the byte; with 2 free, no padding is needed.
    const uint32_t x = (2u - bitWriter.freeBitsInByte()) & 7u;
    const uint32_t align = x == 0 ? 0 : 8 - x;
    // The 32 bits are the length and its complement. The length field has 16 bits, so size must
    // not exceed 65535.
    const uint32_t storedBits = align + 8 * size + 32;
    if (storedBits < dynamicBits) {
        bitWriter.writeBits(0, 2);
        bitWriter.writeBits(0, align);
        bitWriter.writeBits(size & 0xFFFFu, 16);
        bitWriter.writeBits(~size & 0xFFFFu, 16);
        return BlockHeader::Stored;
    }
    bitWriter.writeBits(2, 2);
    bitWriter.writeBits(nLit - 257, 5);
    bitWriter.writeBits(nDist - 1, 5);
    bitWriter.writeBits(nCodes - 4, 4);
    for (uint32_t i = 0; i < nCodes; ++i) bitWriter.writeBits(levelLengths[levelOrder[i]], 3);
    auto writeSymbol = [this](uint32_t s, uint32_t extra, uint32_t bits) {
        bitWriter.writeCode(levelCode.items[s].code, levelCode.items[s].length);
        bitWriter.writeBits(extra, bits);
    };
    forEachCodeLengthSymbol(levels, nLit, writeSymbol);
    forEachCodeLengthSymbol(levels + mainSymbolCount, nDist, writeSymbol);
    return BlockHeader::Dynamic;
}

} // namespace vireloop::optdeflate
