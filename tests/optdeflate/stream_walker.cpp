/*
 * Decodes a raw DEFLATE stream independently of the encoder and records how it was built: block
 * types, sizes and tokens as well as the output bytes. walkDeflate reads each block header and
 * either copies stored bytes or hands over to dynamicBlock, which rebuilds the Huffman tables with
 * buildCode and reads tokens with decodeSymbol. All of them share one Reader, whose position
 * carries over from block to block. Malformed data throws, and walkDeflate turns the exception
 * into an error text.
 */
#include "stream_walker.h"

#include <stdexcept>

namespace vireloop::testing {
namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint32_t bitBuf = 0;
    uint32_t bitCount = 0;

    // Returns the next n bits, lowest bit first. Bytes are loaded only while bits are lacking, so
    // fewer than 8 remain buffered after a call; stored blocks and the consumed count depend on
    // that. The callers ask for at most 16 bits, which keeps v within 23 bits.
    uint32_t bits(uint32_t n) {
        uint32_t v = bitBuf;
        while (bitCount < n) {
            if (pos >= size) throw std::runtime_error("stream ends early");
            v |= static_cast<uint32_t>(data[pos++]) << bitCount;
            bitCount += 8;
        }
        bitBuf = static_cast<uint32_t>(static_cast<uint64_t>(v) >> n);
        bitCount -= n;
        return v & ((1u << n) - 1u);
    }
};

// Canonical Huffman decoding table: counts per length and symbols by code.
struct Code {
    uint16_t count[16] = {};
    std::vector<uint16_t> symbol;
};

// Returns the Kraft deficit (0 for a complete code); throws if over-subscribed.
int buildCode(Code& code, const uint8_t* lengths, uint32_t n) {
    // Counts add up, so code must be freshly constructed. count[0] collects the unused symbols,
    // which the loops below skip by starting at length 1.
    for (uint32_t i = 0; i < n; ++i) ++code.count[lengths[i]];
    int left = 1;
    for (int len = 1; len < 16; ++len) {
        // Free codes double with each extra bit. Lengths 1, 2, 2 leave 2 - 1 = 1, then 2 - 2 = 0,
        // and the code is complete.
        left = 2 * left - code.count[len];
        if (left < 0) throw std::runtime_error("over-subscribed code");
    }
    uint16_t offs[16] = {};
    // offs[len] is where the symbols of that length start in code.symbol, which ends up sorted by
    // length and then by symbol, the canonical order.
    for (int len = 1; len < 15; ++len) offs[len + 1] = static_cast<uint16_t>(offs[len] + code.count[len]);
    code.symbol.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i)
        if (lengths[i] != 0) code.symbol[offs[lengths[i]]++] = static_cast<uint16_t>(i);
    return left;
}

// Huffman codes arrive highest bit first, hence one bit at a time. first is the lowest code of the
// current length and index the position of its symbol. With lengths 1, 2, 2 the bits 1, 0 miss at
// length 1, then give code 2 = first, so symbol[1] is returned.
uint32_t decodeSymbol(Reader& r, const Code& c) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
        code |= static_cast<int>(r.bits(1));
        const int count = c.count[len];
        if (code - count < first) return c.symbol[static_cast<size_t>(index + (code - first))];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    throw std::runtime_error("invalid code");
}

const uint16_t kLenBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                               35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                               3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                                257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

void dynamicBlock(Reader& r, WalkResult& out, WalkedBlock& block) {
    const uint32_t nLit = r.bits(5) + 257, nDist = r.bits(5) + 1, nCodes = r.bits(4) + 4;
    // The 5-bit fields can express up to 288 and 32; refusing more than 286 and 30 keeps the sum
    // within the 316 entries of lengths.
    if (nLit > 286 || nDist > 30) throw std::runtime_error("bad table sizes");
    block.nCodes = nCodes;
    uint8_t levelLengths[19] = {};
    for (uint32_t i = 0; i < nCodes; ++i) levelLengths[kOrder[i]] = static_cast<uint8_t>(r.bits(3));
    block.lastCodeLengthUsed = levelLengths[kOrder[nCodes - 1]] != 0;
    Code levelCode;
    if (buildCode(levelCode, levelLengths, 19) != 0) throw std::runtime_error("incomplete code-length code");
    uint8_t lengths[316] = {};
    // Both tables are read as one list, so a repeat may run from the literal/length part into the
    // distance part.
    for (uint32_t i = 0; i < nLit + nDist;) {
        const uint32_t s = decodeSymbol(r, levelCode);
        if (s < 16) { lengths[i++] = static_cast<uint8_t>(s); continue; }
        uint32_t repeat = 0;
        uint8_t value = 0;
        if (s == 16) {
            if (i == 0) throw std::runtime_error("repeat with no previous length");
            value = lengths[i - 1];
            repeat = 3 + r.bits(2);
        } else if (s == 17) {
            repeat = 3 + r.bits(3);
        } else {
            repeat = 11 + r.bits(7);
        }
        // Checked before writing, so a long repeat cannot pass the end of the list.
        if (i + repeat > nLit + nDist) throw std::runtime_error("lengths overrun");
        while (repeat--) lengths[i++] = value;
    }
    Code lit, dist;
    if (buildCode(lit, lengths, nLit) != 0) throw std::runtime_error("incomplete literal/length code");
    // Stricter than zlib's inflate: a lone one-bit distance code leaves codes free and is refused,
    // so the encoder must supply a second distance symbol.
    if (buildCode(dist, lengths + nLit, nDist) != 0) throw std::runtime_error("incomplete distance code");
    for (;;) {
        const uint32_t s = decodeSymbol(r, lit);
        if (s < 256) {
            out.output.push_back(static_cast<uint8_t>(s));
            block.tokens.push_back({1, 0});
            continue;
        }
        if (s == 256) return;
        if (s > 285) throw std::runtime_error("bad length symbol");
        const uint32_t len = kLenBase[s - 257] + r.bits(kLenExtra[s - 257]);
        const uint32_t dc = decodeSymbol(r, dist);
        if (dc > 29) throw std::runtime_error("bad distance symbol");
        const uint32_t d = kDistBase[dc] + r.bits(kDistExtra[dc]);
        // The output of earlier blocks counts as history, since out.output grows over the whole
        // stream.
        if (d > out.output.size() || d > 32768) throw std::runtime_error("distance too far");
        // Copies byte by byte because source and target overlap when d < len. The size grows with
        // each push, so the source moves along, and d = 1 repeats the last byte.
        for (uint32_t k = 0; k < len; ++k) out.output.push_back(out.output[out.output.size() - d]);
        block.tokens.push_back({len, d});
    }
}

} // namespace

WalkResult walkDeflate(const uint8_t* data, size_t size) {
    WalkResult out;
    Reader r{data, size};
    try {
        bool final = false;
        while (!final) {
            WalkedBlock block;
            final = r.bits(1) != 0;
            block.final = final;
            block.type = r.bits(2);
            const size_t before = out.output.size();
            if (block.type == 0) {
                // Skips to the next byte boundary. The buffer holds only the rest of the current
                // byte, so dropping it loses no whole byte.
                r.bitBuf = 0;
                r.bitCount = 0;
                const uint32_t len = r.bits(16), nlen = r.bits(16);
                if ((len ^ 0xFFFFu) != nlen) throw std::runtime_error("stored length mismatch");
                for (uint32_t i = 0; i < len; ++i) out.output.push_back(static_cast<uint8_t>(r.bits(8)));
            } else if (block.type == 2) {
                dynamicBlock(r, out, block);
            } else {
                throw std::runtime_error("block type " + std::to_string(block.type));
            }
            // Taken as a difference because out.output already holds the earlier blocks.
            block.bytes = static_cast<uint32_t>(out.output.size() - before);
            out.blocks.push_back(std::move(block));
        }
        // A partly used last byte counts as consumed. ok is set only once the final block is
        // complete; after an error, out keeps the finished blocks and the output decoded so far.
        out.consumed = r.pos;
        out.ok = true;
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    return out;
}

} // namespace vireloop::testing
