// The rows of a frame rectangle as the image data holds them (every filter,
// byte width and packed depth), and the trial compressor's size of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <zlib.h>

#include "apng/row_filters.h"
#include "apng/trial_compressor.h"
#include "encoder_fixture.h"
#include "support/apng_reader.h"

namespace {

using namespace vireloop;
using namespace vltest_apng;

TEST(RowFilters, FilteredRowsAndTrialSizeOfARectangle) {
    const struct { uint32_t bpp; FrameRect rect; } cases[] = {
        {1, {0, 0, 1, 1}}, {3, {0, 0, 1, 1}}, {1, {3, 2, 7, 5}}, {3, {29, 19, 1, 1}}, {3, {0, 0, 30, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + " bytes per pixel, x " + std::to_string(c.rect.x));
        const CanvasGeometry g = geometryOf(30, 20, c.bpp);
        const Image image = noise(g.canvasBytes, 11, 8);
        std::vector<uint8_t> filtered(g.filteredImageSize);
        const uint32_t m = assembleFiltered(g, image.data(), c.rect, filtered.data());
        ASSERT_EQ(m, (uint32_t(c.rect.width) * c.bpp + 1) * uint32_t(c.rect.height));
        filtered.resize(m);
        for (int32_t row = 0; row < c.rect.height; ++row) {
            const uint8_t* line = &filtered[size_t(row) * (m / uint32_t(c.rect.height))];
            EXPECT_EQ(line[0], 0);
            const size_t at = (size_t(c.rect.y + row) * 30 + size_t(c.rect.x)) * c.bpp;
            EXPECT_EQ(std::memcmp(line + 1, &image[at], size_t(c.rect.width) * c.bpp), 0);
        }
        TrialCompressor trial;
        ASSERT_EQ(setUpTrialCompressor(trial, g), ErrorCode::None);
        // Fed row by row, the level-1 stream is the one a single call gives.
        const uint32_t first = measureRect(trial, g, image.data(), c.rect);
        EXPECT_EQ(first, zlibLevel(filtered, 1).size());
        EXPECT_EQ(measureRect(trial, g, image.data(), c.rect), first); // reset between trials
    }
}

// Every filter, at every byte width and packed depth, gives rows that an
// independent decoder turns back into the rectangle's pixels, and the trial
// measures exactly those rows.
TEST(RowFilters, FiltersAndPackedRowsDecodeToTheRectangle) {
    const struct { uint32_t bpp, depth; FrameRect rect; } cases[] = {
        {1, 8, {3, 2, 17, 9}}, {3, 8, {1, 1, 20, 7}}, {1, 1, {2, 3, 13, 6}},
        {1, 2, {0, 0, 30, 20}}, {1, 4, {5, 4, 7, 11}}, {1, 1, {29, 19, 1, 1}},
    };
    for (const auto& c : cases) {
        const CanvasGeometry base = geometryOf(30, 20, c.bpp);
        CanvasGeometry g = base;
        g.bitDepth = c.depth;
        // Smooth ramps with noise, so that every predictor has work to do.
        const Image n = noise(g.canvasBytes, 21, uint8_t(c.depth < 8 ? 1u << c.depth : 0));
        Image image(g.canvasBytes);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = c.depth < 8 ? n[i] : uint8_t(i % 61 + (n[i] & 7));
        const uint32_t rowBytes = rowBytesOf(g, uint32_t(c.rect.width));
        for (uint8_t filter = FilterNone; filter <= FilterPerRow; ++filter) {
            SCOPED_TRACE("bpp " + std::to_string(c.bpp) + ", depth " + std::to_string(c.depth) + ", filter " +
                         std::to_string(filter));
            std::vector<uint8_t> rows(g.filteredImageSize);
            const uint32_t m = assembleFiltered(g, image.data(), c.rect, rows.data(), filter);
            ASSERT_EQ(m, (rowBytes + 1) * uint32_t(c.rect.height));
            rows.resize(m);
            TrialCompressor trial;
            ASSERT_EQ(setUpTrialCompressor(trial, g), ErrorCode::None);
            EXPECT_EQ(measureRect(trial, g, image.data(), c.rect, filter), zlibLevel(rows, 1).size());
            std::string error;
            ASSERT_TRUE(vltest::unfilterRows(rows, rowBytes, size_t(c.rect.height), c.depth < 8 ? 1 : c.bpp, error))
                << error;
            for (int32_t y = 0; y < c.rect.height; ++y) {
                const uint8_t* line = &rows[size_t(y) * (rowBytes + 1) + 1];
                for (int32_t x = 0; x < c.rect.width; ++x)
                    for (uint32_t k = 0; k < c.bpp; ++k) {
                        const uint8_t want = image[(size_t(c.rect.y + y) * 30 + size_t(c.rect.x + x)) * c.bpp + k];
                        const uint32_t bit = uint32_t(x) * c.depth;
                        const uint8_t got = c.depth < 8 ? uint8_t((line[bit / 8] >> (8 - c.depth - bit % 8)) &
                                                                  ((1u << c.depth) - 1))
                                                        : line[size_t(x) * c.bpp + k];
                        ASSERT_EQ(got, want) << "at " << x << ", " << y;
                    }
                if (c.depth < 8 && (uint32_t(c.rect.width) * c.depth) % 8 != 0) { // padding bits are zero
                    EXPECT_EQ(line[rowBytes - 1] & ((1u << (8 - (uint32_t(c.rect.width) * c.depth) % 8)) - 1), 0u);
                }
            }
        }
    }
}

} // namespace
