/*
 * Orders the opaque palette entries so that colours which often touch in the images come next to
 * each other. countNeighbourPairs is run for each decoded image and adds its horizontal and
 * vertical contacts to a shared table of pair counts. neighbourChain then reads that table, joins
 * the heaviest pairs greedily into separate paths, and strings the paths together end to end. The
 * transparent key takes part as a node of its own, which decides where the chain starts, but is
 * dropped from the result.
 */
#include "gif/palette_order.h"

#include <algorithm>
#include <numeric>

namespace vireloop {

namespace {

inline uint32_t packColor(const uint8_t* c) {
    return static_cast<uint32_t>(c[0]) | (static_cast<uint32_t>(c[1]) << 8) | (static_cast<uint32_t>(c[2]) << 16);
}

// The stored row (in decoding order) of display row y of an image of height h.
uint32_t storedRow(uint32_t y, uint32_t h, bool interlaced) {
    if (!interlaced)
        return y;
    // Sizes of the first three interlace passes. For h = 10 they are 2, 1 and 2 (rows 0 8, 4, 2
    // 6), so row 6 is stored at 2 + 1 + 1 = 4 and row 9 at 5 + 4 = 9.
    const uint32_t n1 = (h + 7) / 8, n2 = (h + 3) / 8, n3 = (h + 1) / 4;
    if (y % 8 == 0) return y / 8;
    if (y % 8 == 4) return n1 + y / 8;
    if (y % 4 == 2) return n1 + n2 + y / 4;
    return n1 + n2 + n3 + y / 2;
}

struct Edge {
    uint64_t weight;
    int a, b;
};

int findRoot(int* parent, int x) {
    // Halves the path on the way up, which keeps later searches short.
    while (parent[x] != x)
        x = parent[x] = parent[parent[x]];
    return x;
}

} // namespace

void countNeighbourPairs(NeighbourPairs& pairs, const ColorFacts& an, const DecodedImage& d) {
    const ImageDescriptor& image = d.image;
    const uint8_t* indices = d.indices;
    size_t decoded = d.decoded;
    const ColorTable& table = *d.table;
    const uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || an.paletteFull)
        return;
    // The entry of every colour index: the first opaque entry of its colour.
    std::pair<uint32_t, int> entries[256];
    int n = 0;
    for (int e = 0; e < an.colorCount; ++e)
        if (an.stats[e].alpha == 255) {
            const uint8_t c[3] = {an.stats[e].red, an.stats[e].green, an.stats[e].blue};
            entries[n++] = {packColor(c), e};
        }
    // Stable, so entries of equal colour stay in ascending order and lower_bound finds the lowest
    // of them.
    std::stable_sort(entries, entries + n, [](const auto& x, const auto& y) { return x.first < y.first; });
    int entryOf[256];
    for (int j = 0; j < 256; ++j) {
        const uint32_t rgb = packColor(table.rgb[j]);
        const auto* it = std::lower_bound(entries, entries + n, rgb,
                                          [](const auto& x, uint32_t v) { return x.first < v; });
        // -1 marks an index whose colour has no opaque entry.
        entryOf[j] = it != entries + n && it->first == rgb ? it->second : -1;
    }
    // Comes after the loop so that it replaces the entry found for the table colour, which a
    // transparent pixel never shows.
    if (d.transparent)
        entryOf[d.transparentIndex] = neighbourKeyNode;
    decoded = std::min(decoded, static_cast<size_t>(w) * h);
    // Rounded down: a row cut short is left out, here and in the vertical pass.
    const uint32_t fullRows = static_cast<uint32_t>(decoded / w);
    uint64_t* counts = pairs.counts.data();
    for (uint32_t j = 0; j < fullRows; ++j) {
        const uint8_t* row = indices + static_cast<size_t>(j) * w;
        for (uint32_t x = 1; x < w; ++x)
            if (row[x] != row[x - 1])
                countNeighbourPair(counts, entryOf[row[x - 1]], entryOf[row[x]]);
    }
    for (uint32_t y = 1; y < h; ++y) {
        // Rows that touch on the screen can lie far apart in the data when interlaced, so both are
        // looked up. Either may be missing if the data ended early.
        const uint32_t above = storedRow(y - 1, h, image.interlaced()), here = storedRow(y, h, image.interlaced());
        if (above >= fullRows || here >= fullRows)
            continue;
        const uint8_t* a = indices + static_cast<size_t>(above) * w;
        const uint8_t* b = indices + static_cast<size_t>(here) * w;
        for (uint32_t x = 0; x < w; ++x)
            if (a[x] != b[x])
                countNeighbourPair(counts, entryOf[a[x]], entryOf[b[x]]);
    }
}

std::vector<int> neighbourChain(const ColorFacts& an, const NeighbourPairs& pairs, bool withKey) {
    std::vector<int> nodes;
    for (int e = 0; e < 256; ++e)
        if (an.stats[e].count > 0 && an.stats[e].alpha == 255)
            nodes.push_back(e);
    if (withKey)
        nodes.push_back(neighbourKeyNode);
    auto weight = [&](int a, int b) {
        // Only the half of the table with the smaller node first is read, so the order of the
        // arguments does not matter.
        if (a > b)
            std::swap(a, b);
        return pairs.counts[static_cast<size_t>(a) * neighbourNodes + static_cast<size_t>(b)];
    };
    // The key outranks every colour, and so wins the choice of the first node.
    auto uses = [&](int node) { return node == neighbourKeyNode ? INT64_MAX : an.stats[node].count; };
    std::vector<Edge> edges;
    for (size_t i = 0; i < nodes.size(); ++i)
        for (size_t k = i + 1; k < nodes.size(); ++k)
            if (uint64_t wt = weight(nodes[i], nodes[k]); wt != 0)
                edges.push_back({wt, nodes[i], nodes[k]});
    // The ties are settled by node number, so equal weights give the same order on every run.
    std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) {
        if (x.weight != y.weight) return x.weight > y.weight;
        if (x.a != y.a) return x.a < y.a;
        return x.b < y.b;
    });
    // Greedy pieces: each node joined to at most two (the key to one), no cycle.
    int parent[neighbourNodes], degree[neighbourNodes] = {};
    std::iota(std::begin(parent), std::end(parent), 0);
    int links[neighbourNodes][2];
    int linkCount[neighbourNodes] = {};
    for (const Edge& e : edges) {
        // With a single link the key can only be the end of a piece, never its middle.
        const int maxA = e.a == neighbourKeyNode ? 1 : 2, maxB = e.b == neighbourKeyNode ? 1 : 2;
        if (degree[e.a] >= maxA || degree[e.b] >= maxB)
            continue;
        const int ra = findRoot(parent, e.a), rb = findRoot(parent, e.b);
        // Both already hang together, so the link would close a ring without an end to walk from.
        // With weights 1-2: 9, 2-3: 7, 1-3: 5 and 3-4: 2, the pair 1-3 is refused and the piece
        // becomes 1-2-3-4.
        if (ra == rb)
            continue;
        parent[ra] = rb;
        ++degree[e.a];
        ++degree[e.b];
        links[e.a][linkCount[e.a]++] = e.b;
        links[e.b][linkCount[e.b]++] = e.a;
    }
    bool placed[neighbourNodes] = {};
    std::vector<int> order;
    // Walks the piece from its end `start`, appending every node.
    auto walk = [&](int start) {
        int prev = -1, node = start;
        while (node >= 0) {
            placed[node] = true;
            order.push_back(node);
            int next = -1;
            for (int k = 0; k < linkCount[node]; ++k)
                if (const int l = links[node][k]; l != prev && !placed[l])
                    next = l;
            prev = node;
            node = next;
        }
    };
    auto isEnd = [&](int node) { return degree[node] <= 1; };
    int start = -1;
    // The key, when present, has at most one link and the highest use, so it starts the chain and
    // its joined colour follows directly. Otherwise the most used end starts.
    for (int node : nodes)
        if (isEnd(node) && (start < 0 || uses(node) > uses(start)))
            start = node;
    // Each round places one whole piece. Every piece is a path or a lone node and so has an end,
    // which means that no node is left over.
    while (start >= 0) {
        walk(start);
        const int tail = order.back();
        start = -1;
        uint64_t best = 0;
        for (int node : nodes) {
            if (placed[node] || !isEnd(node))
                continue;
            const uint64_t wt = weight(tail, node);
            // The first candidate is taken even at weight 0, so pieces that never touch the tail
            // are still appended. Among equal weights the more used end wins.
            if (start < 0 || wt > best || (wt == best && uses(node) > uses(start))) {
                start = node;
                best = wt;
            }
        }
    }
    order.erase(std::remove(order.begin(), order.end(), neighbourKeyNode), order.end());
    return order;
}

} // namespace vireloop
