// A palette order from the images themselves: colours that sit next to each
// other in the images get neighbouring indices, so that a PNG filter's
// differences between neighbouring pixels are small and repeat. The first
// pass counts, for every pair of colour entries, how often they meet as
// horizontal or vertical neighbours (NeighbourPairs; the GIF's images are
// counted here); the order is then a chain that follows the most frequent
// pairs, with the transparent key first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/neighbour_pairs.h"
#include "common/vireloop_types.h"
#include "gif/color_analysis.h"
#include "gif/gif_reader.h"

namespace vireloop {

// First pass, after addFrame while the colours still fit one palette: counts the
// neighbours of the first `decoded` indices of an image, each index taken as
// the entry that addFrame gave its colour (the key for the transparent index).
void countNeighbourPairs(NeighbourPairs& pairs, const ColorFacts& an, const DecodedImage& d);

// The entries that pixels use (count above 0, not the key), in chain order:
// a greedy chain over the pairs (the heaviest pair first, each entry joined
// to at most two others, no cycle, the key at an end), whose pieces are then
// joined from the key's end (or the most used colour's) to the piece with the
// heaviest pair to the current end, or else the most used colour.
std::vector<int> neighbourChain(const ColorFacts& an, const NeighbourPairs& pairs, bool withKey);

} // namespace vireloop
