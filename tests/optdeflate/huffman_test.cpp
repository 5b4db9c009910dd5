/*
 * Checks the lengths, codes and bit counts of a Huffman builder, and the run coding of code
 * lengths, against results worked out independently here. The builder tests follow one order: fill
 * in frequencies through freq(), call build(), then compare the returned lengths with the
 * builder's own items and blockBits. Frequencies come from a Fibonacci generator, which forces
 * very deep trees, and from a seeded random one. The run tests send a length array through
 * forEachCodeLengthSymbol and compare the collected symbols with lists written by hand.
 */
#include "optdeflate/huffman.h"

#include <gtest/gtest.h>

#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "optdeflate/code_length_runs.h"
#include "optdeflate/deflate_constants.h"

namespace vireloop::optdeflate {
namespace {

// Cost of an optimal unlimited Huffman code: the sum of all merged weights.
uint64_t optimalCost(const std::vector<uint32_t>& freqs) {
    // std::greater turns the queue into a min-heap, so top() is the lightest weight. Sums are 64
    // bits wide to keep merged 32-bit weights from wrapping.
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> q;
    for (uint32_t f : freqs)
        if (f != 0) q.push(f);
    uint64_t cost = 0;
    // A merge puts everything below it one bit deeper, so it costs its own weight once. Weights 1,
    // 1, 2 merge to 2 and then 4, cost 6, the same as lengths 2, 2, 1. With fewer than two nonzero
    // weights nothing merges and the result is 0.
    while (q.size() > 1) {
        const uint64_t a = q.top(); q.pop();
        const uint64_t b = q.top(); q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

struct HuffmanCase {
    const char* name;
    std::vector<uint32_t> freqs;
    uint32_t maxLength;
};

std::vector<uint32_t> fibonacci(size_t n) {
    // The two starting values stay even if n is below 2. The sums fit 32 bits up to n = 47.
    std::vector<uint32_t> f{1, 1};
    while (f.size() < n) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
    return f;
}

std::vector<uint32_t> randomFreqs(uint32_t seed, size_t n, uint32_t zeroEvery) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> f(n);
    // About one in zeroEvery entries is 0; the others lie in 1 to 32768. The random shift varies
    // the magnitude, so small weights are common and code lengths spread out.
    for (size_t i = 0; i < n; ++i) f[i] = static_cast<uint32_t>((rng() % zeroEvery == 0) ? 0 : 1 + rng() % (1u << (rng() % 16)));
    return f;
}

// Every code is within its length limit, complete (Kraft sum exactly 1), has
// canonical codes that match its lengths, and counts blockBits exactly.
// Without a binding limit its cost is that of an optimal Huffman code.
TEST(HuffmanBuilder, LimitedCompleteAndOptimal) {
    std::vector<uint32_t> fib20 = fibonacci(20);
    // The zeros make this a full 286-symbol alphabet in which just the first 20 symbols occur.
    fib20.resize(286, 0);
    std::vector<uint32_t> fib19 = fibonacci(19);
    const HuffmanCase cases[] = {
        {"fibonacci over 20 literals, limit 15", fib20, 15},
        {"fibonacci over 19 code-length symbols, limit 7", fib19, 7},
        {"one symbol used", {0, 0, 0, 9, 0}, 15},
        {"no symbol used", {0, 0, 0, 0}, 15},
        {"two symbols", {5, 0, 1}, 15},
        {"random 286", randomFreqs(1, 286, 3), 15},
        {"random 30 sparse", randomFreqs(2, 30, 2), 15},
        {"random 19, limit 7", randomFreqs(3, 19, 4), 7},
        {"equal frequencies", std::vector<uint32_t>(286, 4), 15},
    };
    for (const HuffmanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t n = static_cast<uint32_t>(c.freqs.size());
        HuffmanBuilder builder(n, nullptr, 0, c.maxLength);
        for (uint32_t i = 0; i < n; ++i) builder.freq(i) = c.freqs[i];
        std::vector<uint8_t> lengths(n);
        builder.build(lengths.data());

        uint64_t kraft = 0, bits = 0, used = 0, maxLen = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (lengths[i] == 0) continue;
            ++used;
            maxLen = std::max<uint64_t>(maxLen, lengths[i]);
            // The sum is scaled by 2^15 to stay in integers: a length of 1 adds 16384, so two such
            // codes reach 32768 exactly.
            kraft += uint64_t{1} << (15 - lengths[i]);
            bits += uint64_t{c.freqs[i]} * lengths[i];
            EXPECT_EQ(builder.items[i].length, lengths[i]);
        }
        // Holds for the cases with one or no used symbol too: a single code could not fill the
        // code space, so symbols of frequency 0 must receive lengths. They add nothing to bits.
        EXPECT_GE(used, 2u);
        EXPECT_LE(maxLen, c.maxLength);
        EXPECT_EQ(kraft, uint64_t{1} << 15) << "Kraft sum must be exactly 1";
        EXPECT_EQ(builder.blockBits, bits);
        // A longest code equal to the limit may have been shortened by it, so the cost is compared
        // only below the limit. Codes of two symbols are left out because one may be filler: a
        // lone weight 9 costs 9 bits here, but optimalCost gives 0.
        if (maxLen < c.maxLength && used > 2) {
            EXPECT_EQ(bits, optimalCost(c.freqs));
        }

        // Canonical codes: in order of (length, symbol), each is the previous plus one.
        std::vector<std::pair<uint32_t, uint32_t>> order;
        for (uint32_t i = 0; i < n; ++i)
            if (lengths[i] != 0) order.push_back({lengths[i], i});
        std::sort(order.begin(), order.end());
        uint32_t code = 0, len = order.front().first;
        for (size_t k = 0; k < order.size(); ++k) {
            // Moving to a longer length appends zero bits. Lengths 1, 2, 2 give 0, then (0 + 1) <<
            // 1 = 2, then 3, in binary 0, 10, 11.
            if (k > 0) code = (code + 1) << (order[k].first - len);
            len = order[k].first;
            EXPECT_EQ(builder.items[order[k].second].code, code);
        }
    }
}

TEST(HuffmanBuilder, FibonacciNeedsTheLimit) {
    std::vector<uint32_t> f = fibonacci(20);
    // An unlimited tree of 20 Fibonacci weights is 19 deep; the builder caps it.
    HuffmanBuilder builder(20, nullptr, 0, 15);
    for (uint32_t i = 0; i < 20; ++i) builder.freq(i) = f[i];
    uint8_t lengths[20];
    builder.build(lengths);
    EXPECT_EQ(*std::max_element(lengths, lengths + 20), 15);
}

TEST(HuffmanBuilder, ExtraBitsCountInBlockBits) {
    // Length codes carry extra bits: symbol 257 + 8 (lengths 11, 12) has one.
    HuffmanBuilder builder(286, lengthExtra.data(), 257, 15);
    builder.freq(65) = 3;
    builder.freq(265) = 2;
    // Symbol 256 lies below the base 257 and so has no extra bits.
    builder.freq(256) = 1;
    uint8_t lengths[286];
    builder.build(lengths);
    // With weights 3, 2, 1 the best lengths are 1, 2, 2: 3 + 2 * (2 + 1) + 2 = 11 bits, two of
    // them extra bits.
    const uint32_t expected = static_cast<uint32_t>(3 * lengths[65] + 2 * (lengths[265] + 1) + lengths[256]);
    EXPECT_EQ(builder.blockBits, expected);
}

struct Emitted {
    uint32_t symbol, extra, bits;
    bool operator==(const Emitted&) const = default;
};

std::vector<Emitted> runs(std::vector<uint8_t> lengths) {
    const uint32_t n = static_cast<uint32_t>(lengths.size());
    // Added after n is taken, so the guard position is not counted as a length. The vector is a
    // by-value copy, which leaves the caller's data alone.
    lengths.push_back(42); // the spare byte that holds the guard
    std::vector<Emitted> out;
    forEachCodeLengthSymbol(lengths.data(), n, [&](uint32_t s, uint32_t e, uint32_t b) { out.push_back({s, e, b}); });
    EXPECT_EQ(lengths[n], 42) << "guard byte restored";
    return out;
}

TEST(forEachCodeLengthSymbol, CodesRunsWithRepeatSymbols) {
    struct Case {
        const char* name;
        std::vector<uint8_t> lengths;
        std::vector<Emitted> expected;
    };
    std::vector<uint8_t> seven{4};
    seven.insert(seven.end(), 7, 5);
    // The extra value is the run length minus the symbol's minimum: 138 - 11 = 127 for 18, 10 - 3
    // = 7 for 17, 6 - 3 = 3 for 16. Symbol 16 repeats the previous length, so a new nonzero value
    // is sent once first: 13 twos become 1 + 6 + 6.
    const Case cases[] = {
        {"138 zeros", std::vector<uint8_t>(138, 0), {{18, 127, 7}}},
        {"139 zeros", std::vector<uint8_t>(139, 0), {{18, 127, 7}, {0, 0, 0}}},
        {"seven equal after a different one", seven, {{4, 0, 0}, {5, 0, 0}, {16, 3, 2}}},
        {"two zeros stay literal", {0, 0, 1}, {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}},
        {"three and ten zeros", {3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {{3, 0, 0}, {17, 0, 3}, {3, 0, 0}, {17, 7, 3}}},
        {"eleven zeros", std::vector<uint8_t>(11, 0), {{18, 0, 7}}},
        {"four equal from the start", {6, 6, 6, 6}, {{6, 0, 0}, {16, 0, 2}}},
        {"three equal from the start stay literal", {6, 6, 6}, {{6, 0, 0}, {6, 0, 0}, {6, 0, 0}}},
        {"a repeat run continues after 16", std::vector<uint8_t>(13, 2), {{2, 0, 0}, {16, 3, 2}, {16, 3, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runs(c.lengths), c.expected);
    }
}

} // namespace
} // namespace vireloop::optdeflate
