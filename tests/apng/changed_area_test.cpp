// Work limited to the changed area: the files must be the same as when the
// optimiser compares whole canvases.
#include <gtest/gtest.h>

#include <random>

#include "encoder_fixture.h"
#include "support/apng_reader.h"

namespace {

using namespace vireloop;
using namespace vltest_apng;

// Frames painted with small rectangles at scattered places, some painted
// over with the key again (as GIF disposal does), with each frame's changed
// rectangles recorded.
Animation scatteredAnimation(const OutputFormat& format, uint32_t seed) {
    Animation a;
    a.width = 90;
    a.height = 70;
    a.format = format;
    const uint32_t bpp = static_cast<uint32_t>(format.bytesPerPixel);
    std::mt19937 rng(seed);
    Image canvas(size_t(a.width) * a.height * bpp, 0);
    auto fill = [&](const FrameRect& r, bool key) {
        for (int32_t y = r.y; y < r.y + r.height; ++y)
            for (int32_t x = r.x; x < r.x + r.width; ++x)
                for (uint32_t b = 0; b < bpp; ++b) {
                    uint8_t v = static_cast<uint8_t>(rng() % 4 + 8);
                    if (key)
                        v = bpp == 3 ? uint8_t(b + 1) : static_cast<uint8_t>(format.key);
                    canvas[(size_t(y) * a.width + size_t(x)) * bpp + b] = v;
                }
    };
    fill(FrameRect{0, 0, int32_t(a.width), int32_t(a.height)}, false);
    a.frames.push_back(canvas);
    a.changes.push_back({});
    // What each GIF-like disposal does before the next frame: nothing, clear
    // the rectangle to the key, or restore what was there before the frame.
    FrameRect disposed{0, 0, 0, 0};
    Image beforeFrame = canvas;
    for (int f = 1; f < 24; ++f) {
        std::vector<FrameRect> changed;
        if (disposed.width > 0)
            changed.push_back(disposed);
        beforeFrame = canvas;
        const int32_t w = 1 + int32_t(rng() % 14), h = 1 + int32_t(rng() % 10);
        const FrameRect r{int32_t(rng() % (a.width - uint32_t(w))), int32_t(rng() % (a.height - uint32_t(h))), w, h};
        fill(r, rng() % 5 == 0);
        changed.push_back(r);
        a.frames.push_back(canvas);
        a.changes.push_back(changed);
        disposed = FrameRect{0, 0, 0, 0};
        const uint32_t disposal = static_cast<uint32_t>(rng() % 3);
        if (disposal == 1 && format.hasKey) {
            fill(r, true);
            disposed = r;
        } else if (disposal == 2) {
            canvas = beforeFrame;
            disposed = r;
        }
    }
    return a;
}

TEST(ChangedArea, GivesTheSameFileAsWholeCanvasComparison) {
    const OutputFormat formats[] = {indexedWithKey(), indexedWithoutKey(), greyWithKey(), rgbWithKey()};
    TempDir dir;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        for (const OutputFormat& format : formats) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", colour type " << static_cast<int>(format.colorType));
            Animation hinted = scatteredAnimation(format, seed);
            Animation whole = hinted;
            whole.changes.clear();
            ASSERT_EQ(encodeAnimation(hinted, dir.file("hinted.png")), ErrorCode::None);
            ASSERT_EQ(encodeAnimation(whole, dir.file("whole.png")), ErrorCode::None);
            const auto bytes = vltest::readFile(dir.file("hinted.png"));
            EXPECT_EQ(bytes, vltest::readFile(dir.file("whole.png")));
            std::vector<std::vector<uint8_t>> frames;
            ASSERT_TRUE(vltest::renderApng(vltest::parseApng(bytes), frames));
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_EQ(vltest::compareRgba(frames[i], toRgba(format, hinted.frames[i], hinted.width, hinted.height),
                                              hinted.width, hinted.height),
                          "")
                    << "frame " << i;
        }
    }
}

} // namespace
