// How often colours meet: for every pair of colour entries of the colour
// facts (and the transparent key), how often they sit next to each other,
// horizontally or vertically, in an animation's images. Each input side
// counts them in its first pass; the palette order that follows the most
// frequent pairs is made from them (neighbourChain).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vireloop {

// Nodes are the 256 colour entries of the facts and the key (transparent pixels).
constexpr int neighbourKeyNode = 256;
constexpr int neighbourNodes = 257;

struct NeighbourPairs {
    // counts[a * neighbourNodes + b] for a < b: how often a and b meet.
    std::vector<uint64_t> counts;
};

// The memory of the pair counts and of the work of one image.
constexpr uint64_t neighbourPairBytes = uint64_t{neighbourNodes} * neighbourNodes * sizeof(uint64_t) + 4096;

inline void resetNeighbourPairs(NeighbourPairs& pairs) {
    pairs.counts.assign(static_cast<size_t>(neighbourNodes) * neighbourNodes, 0);
}

// One meeting of nodes a and b; nothing for a node with itself or for an
// entry that is not known (negative).
inline void countNeighbourPair(uint64_t* counts, int a, int b) {
    if (a == b || a < 0 || b < 0)
        return;
    if (a > b)
        std::swap(a, b);
    ++counts[a * neighbourNodes + b];
}

} // namespace vireloop
