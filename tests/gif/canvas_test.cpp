/*
 * Checks how decoded GIF images reach a canvas of palette indices: the order of interlaced rows,
 * clipping, transparency, cut-short data and the disposal that follows. Each canvas test builds a
 * SmallCanvas cleared to key 9, paints through an identity map and compares the whole pixel
 * buffer, row by row. Images use indices other than 9, so a 9 in an expected buffer marks a
 * cleared pixel.
 */
#include "gif/canvas.h"

#include <gtest/gtest.h>

namespace {

using namespace vireloop;

TEST(Canvas, InterlacedRowOrder) {
    const struct {
        uint32_t h;
        std::vector<uint32_t> rows;
    } cases[] = {
        {1, {0}},
        {2, {0, 1}},
        {3, {0, 2, 1}},
        {5, {0, 4, 2, 1, 3}},
        {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        std::vector<uint32_t> rows;
        for (uint32_t j = 0; j < c.h; ++j)
            rows.push_back(interlacedRow(j, c.h));
        EXPECT_EQ(rows, c.rows);
    }
    // Every row is met once for all heights.
    for (uint32_t h = 1; h < 70; ++h) {
        std::vector<int> seen(h, 0);
        for (uint32_t j = 0; j < h; ++j)
            ++seen[interlacedRow(j, h)];
        // With h decoded rows, h entries equal to 1 mean that no screen row is skipped or painted
        // twice.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(h)) << h;
    }
}

// The canvas points into this object's own vectors, so a copy would still paint into the
// original's buffers. Tests that assign to the vectors must keep their size.
struct SmallCanvas {
    std::vector<uint8_t> pixels, saved;
    Canvas canvas;
    OutputFormat format;
    explicit SmallCanvas(uint32_t w, uint32_t h) : pixels(w * h), saved(w * h) {
        canvas.pixels = pixels.data();
        canvas.saved = saved.data();
        canvas.width = w;
        canvas.height = h;
        format.hasKey = true;
        format.key = 9;
        clearToKey(canvas, format);
    }
};

IndexMap identity() {
    IndexMap m;
    for (int j = 0; j < 256; ++j)
        m.map[j] = static_cast<uint8_t>(j);
    m.identity = true;
    return m;
}

ColorTable grey() {
    ColorTable t;
    setGreyTable(t);
    return t;
}

// An image of the grey table whose first `decoded` indices were decoded.
DecodedImage greyImage(const ImageDescriptor& d, const std::vector<uint8_t>& idx, size_t decoded,
                       bool transparent = false, uint8_t transparentIndex = 0) {
    // Static because the returned image keeps the table's address. The indices are borrowed as
    // well, so the caller's vector must outlive the image.
    static const ColorTable table = grey();
    return DecodedImage{d, idx.data(), decoded, &table, transparent, transparentIndex, Disposal::Unspecified};
}

TEST(Canvas, ImagesAreClippedToTheScreenAndDisposalTwoClearsOnlyTheirRectangle) {
    SmallCanvas s(4, 3);
    ImageDescriptor d;
    d.left = 2;
    d.top = 1;
    d.width = 3;
    d.height = 3;
    const std::vector<uint8_t> idx = {1, 2, 3, 4, 5, 6, 7, 8, 0};
    // Only columns 2 and 3 of rows 1 and 2 are on the 4 x 3 screen: 1, 2 and 4, 5 are painted,
    // while 3, 6 and the whole third row fall outside.
    paintImage(s.canvas, greyImage(d, idx, idx.size()), identity(), s.format);
    EXPECT_EQ(s.pixels, (std::vector<uint8_t>{9, 9, 9, 9, 9, 9, 1, 2, 9, 9, 4, 5}));
    applyDisposal(s.canvas, Disposal::Background, d, s.format);
    EXPECT_EQ(s.pixels, std::vector<uint8_t>(12, 9));
}

TEST(Canvas, TransparentPixelsAndUndecodedRowsLeaveTheCanvas) {
    SmallCanvas s(3, 2);
    ImageDescriptor d;
    d.width = 3;
    d.height = 2;
    const std::vector<uint8_t> first = {1, 1, 1, 1, 1, 1};
    paintImage(s.canvas, greyImage(d, first, first.size()), identity(), s.format);
    // The second image is cut short after four indices and has index 2 transparent.
    const std::vector<uint8_t> second = {3, 2, 3, 4, 0xEE, 0xEE};
    // Index 2 keeps the 1 beneath it, and the fourth index still paints the start of row 1. The
    // 0xEE bytes lie past the decoded count and must not show.
    paintImage(s.canvas, greyImage(d, second, 4, true, 2), identity(), s.format);
    EXPECT_EQ(s.pixels, (std::vector<uint8_t>{3, 1, 3, 4, 1, 1}));
}

TEST(Canvas, DisposalThreeRestoresTheCanvasFromBeforeTheImage) {
    SmallCanvas s(2, 2);
    s.pixels = {1, 2, 3, 4};
    // The disposal below copies from saved, so the test fills it by hand before painting.
    s.saved = s.pixels;
    ImageDescriptor d;
    d.width = 1;
    d.height = 1;
    const std::vector<uint8_t> idx = {7};
    paintImage(s.canvas, greyImage(d, idx, 1), identity(), s.format);
    EXPECT_EQ(s.pixels[0], 7);
    applyDisposal(s.canvas, Disposal::Previous, d, s.format);
    EXPECT_EQ(s.pixels, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(effectiveDisposal(3, true), Disposal::Background);
    // The disposal field has three bits, so 4 to 7 are the remaining raw values; they act like 3.
    for (int raw = 4; raw < 8; ++raw)
        EXPECT_EQ(effectiveDisposal(raw, false), Disposal::Previous);
}

} // namespace
