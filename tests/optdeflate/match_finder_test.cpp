#include "optdeflate/match_finder.h"
#include "optdeflate/match_runs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vireloop::optdeflate {
namespace {

// Runs findMatches at every position of data and keeps each result.
struct Scan {
    std::vector<uint32_t> lengths;               // index = position - 1
    std::vector<std::vector<uint32_t>> distances; // entries 0..length
};

Scan scanAll(const std::vector<uint8_t>& data, uint32_t maxMatchLen = 255) {
    MatchFinder finder;
    finder.allocate(maxMatchLen, 258 - maxMatchLen);
    MemoryReader reader{data.data(), static_cast<int32_t>(data.size())};
    EXPECT_EQ(finder.attach(&reader), OptimalStatus::Ok);
    Scan scan;
    std::vector<uint32_t> d(maxMatchLen + 1);
    for (size_t i = 0; i < data.size(); ++i) {
        const uint32_t len = finder.findMatches(d.data());
        scan.lengths.push_back(len);
        scan.distances.emplace_back(d.begin(), d.begin() + len + 1);
        finder.advance();
    }
    EXPECT_EQ(finder.available(), 0u);
    return scan;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(MatchFinder, TinyInputsHaveNoMatches) {
    for (const char* s : {"", "a", "aa", "ab"}) {
        SCOPED_TRACE(s);
        for (uint32_t len : scanAll(bytes(s)).lengths) EXPECT_EQ(len, 0u);
    }
}

TEST(MatchFinder, ReportsNearestDistancePerLength) {
    const Scan scan = scanAll(bytes("abcabcabc"));
    EXPECT_EQ(scan.lengths, (std::vector<uint32_t>{0, 0, 0, 6, 5, 4, 3, 0, 0}));
    for (uint32_t l = 1; l <= 6; ++l) EXPECT_EQ(scan.distances[3][l], 2u) << l;
    // Position 7 meets position 4 (distance 3) before position 1 (distance 6).
    EXPECT_EQ(scan.distances[6][3], 2u);
}

// The common prefix is found wherever the first difference lies: in the
// byte-wise tail, in an eight- or a sixteen-byte step, or nowhere before the
// limit; known bytes are not compared again.
TEST(MatchFinder, CommonLengthStopsAtFirstDifference) {
    std::vector<uint8_t> a(300), b(300);
    for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7);
    for (uint32_t limit : {3u, 8u, 15u, 16u, 23u, 24u, 25u, 40u, 255u, 258u}) {
        for (uint32_t known : {0u, 1u, 3u, 9u}) {
            if (known > limit) continue;
            for (uint32_t differ = known; differ <= limit; ++differ) {
                if (differ < limit) b[differ] ^= 0x10;
                EXPECT_EQ(commonLength(a.data(), b.data(), known, limit), differ)
                    << "limit " << limit << ", known " << known;
                if (differ < limit) b[differ] ^= 0x10;
            }
        }
    }
}

TEST(MatchFinder, HistoryEndsAtDistance32768) {
    for (uint32_t gap : {32768u, 32769u}) {
        SCOPED_TRACE(gap);
        std::mt19937 rng(7);
        std::vector<uint8_t> data(gap + 16);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        for (uint32_t i = 0; i < 16; ++i) data[gap + i] = data[i];
        const Scan scan = scanAll(data);
        const uint32_t len = scan.lengths[gap];
        if (gap == 32768) {
            EXPECT_EQ(len, 16u);
            EXPECT_EQ(scan.distances[gap][16], 32767u);
        } else {
            EXPECT_LT(len, 16u);
        }
    }
}

TEST(MatchFinder, RunOfEqualBytesGivesFullLengthAtDistanceOne) {
    const Scan scan = scanAll(std::vector<uint8_t>(1000, 'x'));
    EXPECT_EQ(scan.lengths[0], 0u);
    for (uint32_t p = 2; p + 255 <= 1001; ++p) {
        ASSERT_EQ(scan.lengths[p - 1], 255u) << p;
        EXPECT_EQ(scan.distances[p - 1][255], 0u);
    }
    // The last two positions are never inserted; the third-last has limit 3.
    EXPECT_EQ(scan.lengths[997], 3u);
    EXPECT_EQ(scan.lengths[998], 0u);
    EXPECT_EQ(scan.lengths[999], 0u);
}

// Lowering the stored positions keeps every search result: the values a
// rebase zeroes are older than the history anyway. Inputs longer than the
// window also exercise the shifts of bytes and node pairs.
TEST(MatchFinder, RebaseAndShiftKeepResults) {
    std::mt19937 rng(3);
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (i % 5000) < 2500 ? static_cast<uint8_t>(rng() % 4) : data[i - 2500];
    auto run = [&](uint32_t rebaseAt) {
        MatchFinder finder;
        finder.allocate(255, 3);
        finder.rebaseAt = rebaseAt;
        MemoryReader reader{data.data(), static_cast<int32_t>(data.size())};
        finder.attach(&reader);
        std::vector<uint32_t> results;
        std::vector<uint32_t> d(256);
        for (size_t i = 0; i < data.size(); ++i) {
            const uint32_t len = finder.findMatches(d.data());
            results.push_back(len == 0 ? 0 : len * 65536 + d[len]);
            finder.advance();
        }
        return results;
    };
    EXPECT_EQ(run(40000), run(0x7FFFFFFF));
}

// Prefixes of S of lengths 3 to 200, each cut off by a wrong byte, newest
// shortest, then S itself: the search for S meets them in order of length,
// so S has 198 runs, more than the compact form holds.
std::vector<uint8_t> manyRuns() {
    std::mt19937 rng(9);
    std::vector<uint8_t> s(200);
    for (auto& b : s) b = static_cast<uint8_t>(64 + rng() % 64);
    std::vector<uint8_t> data;
    for (uint32_t len = 200; len >= 3; --len) {
        data.insert(data.end(), s.begin(), s.begin() + len);
        data.push_back(len < 200 ? static_cast<uint8_t>(s[len] ^ 0x80) : 0);
    }
    data.insert(data.end(), s.begin(), s.end());
    return data;
}

// The runs that the encoder caches describe exactly the per-length
// distances of findMatches, in the compact form and in the full table.
TEST(MatchFinder, RunsMatchPerLengthDistances) {
    std::mt19937 rng(4);
    std::vector<uint8_t> noise(20000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng() % 3);
    bool sawFullTable = false;
    for (const auto& data : {noise, manyRuns()}) {
        MatchFinder perLength, runs;
        perLength.allocate(255, 3);
        runs.allocate(255, 3);
        MemoryReader r1{data.data(), static_cast<int32_t>(data.size())};
        MemoryReader r2 = r1;
        perLength.attach(&r1);
        runs.attach(&r2);
        std::vector<uint32_t> table(256);
        uint16_t ends[256], dists[256], slot[256];
        for (size_t p = 0; p < data.size(); ++p) {
            const uint32_t len = perLength.findMatches(table.data());
            uint32_t count = 0;
            ASSERT_EQ(runs.findMatchRuns(ends, dists, count), len);
            perLength.advance();
            runs.advance();
            if (len < 3) continue;
            storeRunList(ends, dists, count, len, slot);
            sawFullTable |= slot[0] == fullTable;
            uint32_t next = 3;
            forEachRun(slot, len, [&](uint32_t first, uint32_t last, uint32_t d, uint32_t code) {
                EXPECT_EQ(first, next);
                EXPECT_EQ(code, distanceCode(d));
                for (uint32_t l = first; l <= last; ++l) ASSERT_EQ(d, table[l]) << p << " " << l;
                next = last + 1;
            });
            EXPECT_EQ(next, len + 1);
        }
    }
    EXPECT_TRUE(sawFullTable);
}

} // namespace
} // namespace vireloop::optdeflate
