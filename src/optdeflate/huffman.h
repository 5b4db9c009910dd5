// Length-limited Huffman codes built the way zlib's deflate builds its
// dynamic trees: a heap with a depth tie-break, then a repair of over-long
// codes that keeps the code complete, then canonical codes (RFC 1951 3.2.2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vireloop::optdeflate {

struct HuffmanItem {
    uint32_t freq = 0;
    uint32_t code = 0;   // canonical code, most significant bit first
    uint32_t parent = 0;
    uint32_t length = 0; // 0 for unused symbols
};

class HuffmanBuilder {
public:
    // extraBits describes the symbols from extraBase on (null: none has extra bits).
    HuffmanBuilder(uint32_t numSymbols, const uint8_t* extraBits, uint32_t extraBase, uint32_t maxLength);

    // Builds the code of the current freq values and writes the numSymbols
    // code lengths to lengthsOut. At least two symbols always get a code: when
    // fewer are used, dummy symbols (0, 1 or 2) get frequency 1, which they
    // keep until the caller clears the frequencies. Sets blockBits, the bits
    // that the counted symbols need with their extra bits. Throws
    // EncodeFailure (Internal) if the lengths do not form a complete code.
    void build(uint8_t* lengthsOut);

    uint32_t& freq(uint32_t symbol) { return items[symbol].freq; }
    void clearFrequencies() {
        for (uint32_t i = 0; i < numSymbols; ++i) items[i].freq = 0;
    }

    uint32_t numSymbols;
    std::vector<HuffmanItem> items;
    std::vector<int32_t> heap;
    uint32_t heapSize;
    std::vector<uint8_t> depth;
    const uint8_t* extraBits;
    uint32_t extraBase;
    uint32_t maxLength;
    uint32_t heapLen = 0;
    uint32_t lengthCounts[16] = {};
    uint32_t blockBits = 0;

private:
    bool smaller(int32_t a, int32_t b) const {
        const uint32_t fa = items[static_cast<size_t>(a)].freq, fb = items[static_cast<size_t>(b)].freq;
        return fa < fb || (fa == fb && depth[static_cast<size_t>(a)] <= depth[static_cast<size_t>(b)]);
    }
    void siftDown(uint32_t k);
    void limitLengths(uint32_t heapMax, int32_t maxCode);
    void assignCodes(int32_t maxCode);
};

} // namespace vireloop::optdeflate
