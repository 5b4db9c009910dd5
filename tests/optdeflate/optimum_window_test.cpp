#include "optdeflate/optimum_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace vireloop::optdeflate {
namespace {

// The vector relaxations of a position's matches (eight and, where the
// processor has AVX2, sixteen nodes at once) leave every node exactly as
// the node-by-node definition does: the cheapest strictly lower price wins,
// ties keep the node, and nodes past newLen are untouched. The cases cover
// runs that end inside and across the lane groups, single-length runs, nodes
// without a path, newLen shorter than the stored length, and slots stored as
// full tables.
TEST(OptimumWindow, RelaxMatchesEqualsNodeByNode) {
    struct Case {
        uint32_t runs;    // number of distinct distances (above 127: a full table)
        uint32_t maxLen;  // stored length
        uint32_t price;   // spread of the random node prices (small: many ties)
    };
    const Case cases[] = {{1, 3, 40}, {1, 255, 40}, {2, 11, 8}, {5, 40, 20}, {30, 200, 60},
                          {127, 255, 30}, {128, 255, 30}, {200, 255, 300}, {9, 17, 4}};
    std::mt19937 engine(20);
    auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.runs << " runs, length " << c.maxLen);
        for (int trial = 0; trial < 200; ++trial) {
            // Run ends: c.runs distinct lengths from 3 on, the last one maxLen.
            const uint32_t count = std::min(c.runs, c.maxLen - 2);
            std::vector<uint16_t> ends, dists;
            std::vector<uint32_t> all;
            for (uint32_t l = 3; l < c.maxLen; ++l) all.push_back(l);
            std::shuffle(all.begin(), all.end(), engine);
            all.resize(count - 1);
            all.push_back(c.maxLen);
            std::sort(all.begin(), all.end());
            uint32_t d = rng() % 16;
            for (uint32_t e : all) {
                ends.push_back(static_cast<uint16_t>(e));
                dists.push_back(static_cast<uint16_t>(d));
                d += 1 + rng() % 900;
                if (d > 32767) d = 32767;
            }
            std::vector<uint16_t> slot(2 * maxRuns + 2 + 256);
            storeRunList(ends.data(), dists.data(), count, c.maxLen, slot.data());
            std::vector<uint16_t> perLength(c.maxLen + 1);
            for (uint32_t k = 0, l = 3; k < count; ++k)
                for (; l <= ends[k]; ++l) perLength[l] = dists[k];

            uint8_t distancePrices[30], lengthPrices[256 + 16];
            for (auto& p : distancePrices) p = static_cast<uint8_t>(5 + rng() % 14);
            for (auto& p : lengthPrices) p = static_cast<uint8_t>(3 + rng() % 14);
            auto start = std::make_unique<OptimumWindow>();
            for (uint32_t i = 0; i < OptimumWindow::nodeCount + OptimumWindow::slack; ++i) {
                // Some nodes have no path yet: every offer beats them.
                start->price[i] = static_cast<uint16_t>(rng() % 8 == 0 ? OptimumWindow::infinitePrice
                                                                       : 100 + rng() % c.price);
                start->prevPos[i] = static_cast<uint16_t>(rng());
                start->backDist[i] = static_cast<uint16_t>(rng());
            }
            auto expected = std::make_unique<OptimumWindow>(*start);
            const uint32_t newLen = 3 + rng() % (c.maxLen - 2);
            const uint32_t cur = rng() % (OptimumWindow::nodeCount - newLen);
            const uint32_t curPrice = 60 + rng() % 40;

            for (uint32_t l = 3; l <= newLen; ++l) {
                const uint32_t x = curPrice + distancePrices[distanceCode(perLength[l])] + lengthPrices[l - 3];
                if (x < expected->price[cur + l]) {
                    expected->price[cur + l] = static_cast<uint16_t>(x);
                    expected->prevPos[cur + l] = static_cast<uint16_t>(cur);
                    expected->backDist[cur + l] = perLength[l];
                }
            }
            using Relax = void (*)(OptimumWindow&, uint32_t, uint32_t, uint32_t, const uint16_t*,
                                   const uint8_t*, const uint8_t*);
            std::vector<Relax> forms{relaxMatches};
            if (haveAvx2()) forms.push_back(relaxMatchesAvx2);
            for (Relax relax : forms) {
                auto window = std::make_unique<OptimumWindow>(*start);
                relax(*window, cur, newLen, curPrice, slot.data(), distancePrices, lengthPrices);
                for (uint32_t i = 0; i < OptimumWindow::nodeCount + OptimumWindow::slack; ++i) {
                    ASSERT_EQ(window->price[i], expected->price[i]) << "node " << i << ", cur " << cur;
                    ASSERT_EQ(window->prevPos[i], expected->prevPos[i]) << "node " << i;
                    ASSERT_EQ(window->backDist[i], expected->backDist[i]) << "node " << i;
                }
            }
        }
    }
}

} // namespace
} // namespace vireloop::optdeflate
