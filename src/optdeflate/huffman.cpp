/*
 * Turns symbol counts into length-limited canonical codes. build merges the two lightest heap
 * nodes until one root is left, limitLengths derives the lengths from the parent links, and
 * assignCodes numbers the symbols from the final lengthCounts, so the three steps depend on this
 * order. Leaves sit in items below numSymbols and merged nodes from there on.
 */
#include "optdeflate/huffman.h"

#include <algorithm>

#include "optdeflate/encode_failure.h"

namespace vireloop::optdeflate {

HuffmanBuilder::HuffmanBuilder(uint32_t symbols, const uint8_t* extra, uint32_t base, uint32_t maxLen)
    : numSymbols(symbols), items(2 * symbols + 1), heap(2 * symbols + 1),
      heapSize(2 * symbols + 1), depth(2 * symbols + 1), extraBits(extra), extraBase(base),
      maxLength(maxLen) {}

// Restores the heap order below slot k. The heap starts at slot 1, so the children of k are 2k and
// 2k + 1; v is held aside and stored once its place is found.
void HuffmanBuilder::siftDown(uint32_t k) {
    const int32_t v = heap[k];
    uint32_t j = 2 * k;
    while (j <= heapLen) {
        if (j < heapLen && smaller(heap[j + 1], heap[j])) ++j;
        if (smaller(v, heap[j])) break;
        heap[k] = heap[j];
        k = j;
        j *= 2;
    }
    heap[k] = v;
}

void HuffmanBuilder::build(uint8_t* lengthsOut) {
    blockBits = 0;
    int32_t maxCode = -1;
    heapLen = 0;
    for (uint32_t n = 0; n < numSymbols; ++n) {
        if (items[n].freq != 0) {
            heap[++heapLen] = static_cast<int32_t>(n);
            maxCode = static_cast<int32_t>(n);
            depth[n] = 0;
        } else {
            items[n].length = 0;
        }
    }
    // A code needs two symbols: add dummies of frequency 1, compensating blockBits.
    while (heapLen < 2) {
        // With no symbol used, this adds 0 and 1; with just symbol 1 it adds 2; with just symbol 5
        // it adds 0. Raising maxCode makes the later steps treat the dummy as a leaf.
        const int32_t node = maxCode < 2 ? ++maxCode : 0;
        heap[++heapLen] = node;
        items[static_cast<size_t>(node)].freq = 1;
        depth[static_cast<size_t>(node)] = 0;
        // With two symbols each code is 1 bit long, so this cancels what limitLengths will add for
        // the dummy; the unsigned wrap in between does no harm.
        blockBits -= 1;
    }
    for (uint32_t k = heapLen / 2; k >= 1; --k) siftDown(k);

    uint32_t node = numSymbols;
    uint32_t heapMax = heapSize;
    while (heapLen >= 2) {
        const int32_t n = heap[1];
        heap[1] = heap[heapLen--];
        siftDown(1);
        const int32_t m = heap[1];
        // The upper end of the heap array collects the removed nodes, growing downwards. A parent
        // is removed after its children, so reading upwards from heapMax meets each parent first.
        heap[--heapMax] = n;
        heap[--heapMax] = m;
        HuffmanItem& in = items[static_cast<size_t>(n)];
        HuffmanItem& im = items[static_cast<size_t>(m)];
        items[node].freq = in.freq + im.freq;
        depth[node] = static_cast<uint8_t>(
            std::max(depth[static_cast<size_t>(n)], depth[static_cast<size_t>(m)]) + 1);
        in.parent = im.parent = node;
        heap[1] = static_cast<int32_t>(node);
        ++node;
        siftDown(1);
    }
    heap[--heapMax] = heap[1];

    limitLengths(heapMax, maxCode);
    assignCodes(maxCode);
    for (uint32_t n = 0; n < numSymbols; ++n) lengthsOut[n] = static_cast<uint8_t>(items[n].length);
}

// Lengths from the tree, capped at maxLength; over-long codes are repaired by
// moving leaves down from the deepest level that has room (as zlib does).
void HuffmanBuilder::limitLengths(uint32_t heapMax, int32_t maxCode) {
    std::fill(std::begin(lengthCounts), std::end(lengthCounts), 0u);
    items[static_cast<size_t>(heap[heapMax])].length = 0;
    int32_t overflow = 0;
    for (uint32_t h = heapMax + 1; h < heapSize; ++h) {
        const int32_t n = heap[h];
        HuffmanItem& it = items[static_cast<size_t>(n)];
        // The parent's length is already set, because the walk starts at the root and meets
        // parents before children.
        uint32_t bits = items[it.parent].length + 1;
        if (bits > maxLength) {
            bits = maxLength;
            ++overflow;
        }
        it.length = bits;
        if (n > maxCode) continue;
        ++lengthCounts[bits];
        const uint32_t un = static_cast<uint32_t>(n);
        const uint32_t extra = (extraBits != nullptr && un >= extraBase) ? extraBits[un - extraBase] : 0u;
        blockBits += (bits + extra) * it.freq;
    }
    if (overflow == 0) return;
    do {
        // One leaf at this level becomes an inner node holding itself and one leaf taken from
        // maxLength, so the number of leaves stays the same and the code stays complete.
        uint32_t bits = maxLength - 1;
        while (lengthCounts[bits] == 0) --bits;
        --lengthCounts[bits];
        lengthCounts[bits + 1] += 2;
        --lengthCounts[maxLength];
        overflow -= 2;
    } while (overflow > 0);

    // Hands out the repaired lengths, longest first, starting at the array's end, where the nodes
    // removed first and thus least frequent lie.
    uint32_t h = heapSize;
    for (uint32_t bits = maxLength; bits != 0; --bits) {
        uint32_t n = lengthCounts[bits];
        while (n != 0) {
            const int32_t m = heap[--h];
            if (m > maxCode) continue;
            HuffmanItem& it = items[static_cast<size_t>(m)];
            if (it.length != bits) {
                blockBits += (bits - it.length) * it.freq; // wraps correctly when shorter
                it.length = bits;
            }
            --n;
        }
    }
}

void HuffmanBuilder::assignCodes(int32_t maxCode) {
    uint32_t nextCode[16] = {};
    uint32_t code = 0;
    for (uint32_t bits = 1; bits <= 15; ++bits) {
        // One code of length 1 and two of length 2 give first codes 0 and (0 + 1) << 1 = 2, hence
        // 0, 10 and 11.
        code = (code + lengthCounts[bits - 1]) << 1;
        nextCode[bits] = code;
    }
    if (nextCode[15] + lengthCounts[15] - 1 != 0x7FFFu) fail(OptimalStatus::Internal);
    for (int32_t n = 0; n <= maxCode; ++n) {
        HuffmanItem& it = items[static_cast<size_t>(n)];
        if (it.length != 0) it.code = nextCode[it.length]++;
    }
}

} // namespace vireloop::optdeflate
