// Every animation written by the encoder, parsed and rendered by the
// independent APNG reader, shows exactly the canvases that were fed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>

#include "apng/apng_check.h"
#include "apng/png_chunks.h"
#include "encoder_fixture.h"
#include "support/apng_reader.h"
#include "support/corpus.h"
#include "support/libpng_decode.h"

namespace {

using namespace vireloop;
using namespace vltest_apng;

struct Painter {
    uint32_t width, height, bpp;
    void set(Image& img, uint32_t x, uint32_t y, uint32_t value) const {
        uint8_t* p = &img[(size_t{y} * width + x) * bpp];
        p[0] = static_cast<uint8_t>(value);
        if (bpp == 3) {
            p[1] = static_cast<uint8_t>(value >> 8);
            p[2] = static_cast<uint8_t>(value >> 16);
        }
    }
    void fill(Image& img, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t value) const {
        for (uint32_t y = y0; y < y0 + h && y < height; ++y)
            for (uint32_t x = x0; x < x0 + w && x < width; ++x)
                set(img, x, y, value);
    }
};

// Eight value levels, which include the key of every test format, so that
// opaque pixels equal to the key (transparent) occur in the canvases.
uint32_t level(const OutputFormat& f, uint32_t i) {
    if (f.bytesPerPixel == 1)
        return i % (f.colorType == ColorType::Indexed ? uint32_t(f.paletteSize) : 16);
    static const uint32_t colors[8] = {0x030201, 0xFFFFFF, 0x000000, 0x102030, 0x00FF00, 0xFF0000, 0x0000FF, 0x808080};
    return colors[i % 8];
}

Image noiseFrame(const OutputFormat& f, const Painter& p, uint32_t seed) {
    Image img(size_t{p.width} * p.height * p.bpp);
    const Image n = noise(size_t{p.width} * p.height, seed, 16);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            p.set(img, x, y, level(f, n[size_t{y} * p.width + x]));
    return img;
}

// A sequence meant to reach every candidate: repeats, a moving block, a
// transparent hole, a return to an earlier frame, one changed corner pixel.
Animation movingShapes(const OutputFormat& format, uint32_t width, uint32_t height) {
    Animation a;
    a.width = width;
    a.height = height;
    a.format = format;
    const Painter p{width, height, uint32_t(format.bytesPerPixel)};
    const uint32_t key = format.hasKey ? format.key : level(format, 3);
    Image base = noiseFrame(format, p, 1);
    a.frames.push_back(base);                       // 0
    a.frames.push_back(base);                       // 1: unchanged
    Image moved = base;
    p.fill(moved, 3, 2, width / 3, height / 3, level(format, 1));
    a.frames.push_back(moved);                      // 2: a block
    Image hole = moved;
    p.fill(hole, width / 2, height / 2, width / 3, height / 3, key);
    a.frames.push_back(hole);                       // 3: a transparent hole
    a.frames.push_back(moved);                      // 4: back to frame 2
    Image corner = moved;
    p.set(corner, width - 1, height - 1, level(format, 6));
    a.frames.push_back(corner);                     // 5: one corner pixel
    a.frames.push_back(noiseFrame(format, p, 2));   // 6: all new
    Image cleared(base.size());
    p.fill(cleared, 0, 0, width, height, key);
    p.fill(cleared, 1, 1, 2, 2, level(format, 2));
    a.frames.push_back(cleared);                    // 7: almost all transparent
    a.frames.push_back(base);                       // 8: frame 0 again
    return a;
}

// The core's own reader, which verifies conversions, shows the same canvases.
void expectCheckShows(const Animation& a, const std::string& path) {
    ApngCheck check;
    ASSERT_EQ(beginApngCheck(check, open(path.c_str(), O_RDONLY | O_CLOEXEC), a.width, a.height, a.format.colorType),
              CheckStatus::Ok);
    for (size_t i = 0; i < a.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(nextCheckedFrame(check), CheckStatus::Frame);
        EXPECT_TRUE(checkedFrameMatches(check, a.frames[i].data(), a.format));
    }
    EXPECT_EQ(nextCheckedFrame(check), CheckStatus::End);
}

void expectRendersExactly(const Animation& a, const std::string& path) {
    expectCheckShows(a, path);
    const vltest::ApngFile file = vltest::parseApng(vltest::readFile(path));
    ASSERT_TRUE(file.ok) << file.error;
    std::vector<std::vector<uint8_t>> shown;
    std::string error;
    ASSERT_TRUE(vltest::renderApng(file, shown, &error)) << error;
    ASSERT_EQ(shown.size(), a.frames.size());
    for (size_t i = 0; i < a.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(vltest::compareRgba(shown[i], toRgba(a.format, a.frames[i], a.width, a.height), a.width, a.height), "");
    }
}

struct RoundTripCase {
    const char* name;
    OutputFormat (*format)();
    CompressionMethod method;
    int32_t iterations;
    uint32_t width, height;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, RendersEveryCanvas) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    Animation a = movingShapes(c.format(), c.width, c.height);
    a.method = c.method;
    a.iterations = c.iterations;
    ASSERT_EQ(encodeAnimation(a, dir.file("out.png")), ErrorCode::None);
    expectRendersExactly(a, dir.file("out.png"));
}

const RoundTripCase roundTripCases[] = {
    {"IndexedKeyZlib", indexedWithKey, MethodZlib, 1, 24, 16},
    {"IndexedKey7zip", indexedWithKey, Method7zip, 2, 24, 16},
    {"IndexedKeyZopfli", indexedWithKey, MethodZopfli, 1, 24, 16},
    {"IndexedNoKeyZlib", indexedWithoutKey, MethodZlib, 1, 24, 16},
    {"GreyKeyZlib", greyWithKey, MethodZlib, 1, 17, 9},
    {"GreyKey7zip", greyWithKey, Method7zip, 1, 17, 9},
    {"GreyKeyZopfli", greyWithKey, MethodZopfli, 2, 17, 9},
    {"RgbKeyZlib", rgbWithKey, MethodZlib, 1, 20, 12},
    {"RgbKey7zip", rgbWithKey, Method7zip, 2, 20, 12},
    {"RgbKeyZopfli", rgbWithKey, MethodZopfli, 1, 20, 12},
    {"RgbNoKeyZlib", rgbWithoutKey, MethodZlib, 1, 20, 12},
    {"RgbNoKey7zip", rgbWithoutKey, Method7zip, 1, 20, 12},
    {"RgbNoKeyZopfli", rgbWithoutKey, MethodZopfli, 2, 20, 12},
    // Frames larger than one 32768-byte chunk, cut into several IDAT / fdAT.
    {"LargeRgbKeyZlib", rgbWithKey, MethodZlib, 1, 160, 120},
    {"OnePixelIndexed", indexedWithKey, MethodZlib, 1, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::ValuesIn(roundTripCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Indexed with a palette of n entries, the last one the key: written at bit
// depth 1, 2 or 4 when packBits is on.
template <int n>
OutputFormat indexedOf() {
    OutputFormat f = indexedWithKey();
    f.paletteSize = n;
    f.key = n - 1;
    f.trnsSize = n;
    for (int i = 0; i < n; ++i)
        f.trns[i] = i == n - 1 ? 0 : 255;
    return f;
}

struct LevelCase {
    const char* name;
    OutputFormat (*format)();
    uint32_t width, height;
    bool packs = false; // the packed depth must win; else either depth may, by measured size
};

const LevelCase levelCases[] = {
    {"Indexed2", indexedOf<2>, 13, 9},   {"Indexed3", indexedOf<3>, 11, 7}, {"Indexed4", indexedOf<4>, 9, 8},
    {"Indexed16", indexedWithKey, 24, 16}, {"Indexed17", indexedOf<17>, 7, 5}, {"IndexedNoKey", indexedWithoutKey, 15, 6},
    {"Grey", greyWithKey, 17, 9},          {"Rgb", rgbWithKey, 20, 12},     {"RgbNoKey", rgbWithoutKey, 20, 12},
    {"OnePixel", indexedOf<2>, 1, 1},    {"Indexed2Large", indexedOf<2>, 160, 120, true},
    {"Indexed4Large", indexedOf<4>, 160, 120, true}, {"Indexed16Large", indexedWithKey, 160, 120, true},
};

// Every level, on every colour type and bit depth: the verification reader
// and the independent renderer show every canvas; a single frame is also
// what libpng reads.
TEST(RoundTripLevels, EveryLevelRendersEveryCanvas) {
    for (const LevelCase& c : levelCases) {
        for (int lvl = 2; lvl <= maxLevel; ++lvl) {
            SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(lvl));
            TempDir dir;
            Animation a = movingShapes(c.format(), c.width, c.height);
            a.levers = leversOf(lvl);
            ASSERT_EQ(encodeAnimation(a, dir.file("out.png")), ErrorCode::None);
            expectRendersExactly(a, dir.file("out.png"));
            const std::vector<uint8_t> file = vltest::readFile(dir.file("out.png"));
            const uint32_t depth = file[24]; // IHDR's bit depth
            if (c.packs)
                EXPECT_EQ(depth, outputBitDepth(a.format, a.levers));
            else
                EXPECT_TRUE(depth == 8 || depth == outputBitDepth(a.format, a.levers)) << depth;
            a.frames.resize(1);
            ASSERT_EQ(encodeAnimation(a, dir.file("one.png")), ErrorCode::None);
            expectRendersExactly(a, dir.file("one.png"));
            std::vector<uint8_t> rgba;
            uint32_t w = 0, h = 0;
            std::string error;
            ASSERT_TRUE(vltest::loadPngRgba(dir.file("one.png"), rgba, w, h, &error)) << error;
            EXPECT_EQ(vltest::compareRgba(rgba, toRgba(a.format, a.frames[0], a.width, a.height), a.width, a.height), "");
        }
    }
}

// A format with real alpha painted by level: 0 the transparent key, 1 to 3
// partly transparent (alpha 64, 128, 200), 4 to 15 opaque, each level its own colour.
struct AlphaPainter {
    OutputFormat format;
    uint32_t width, height;
    void set(Image& img, uint32_t x, uint32_t y, uint32_t level) const {
        const size_t bpp = size_t(format.bytesPerPixel);
        uint8_t* p = &img[(size_t{y} * width + x) * bpp];
        level %= 16;
        if (format.colorType == ColorType::Indexed) {
            p[0] = static_cast<uint8_t>(level);
            return;
        }
        static constexpr uint8_t partial[4] = {0, 64, 128, 200};
        const uint8_t alpha = level < 4 ? partial[level] : uint8_t{255};
        const uint8_t color[3] = {uint8_t(level * 16), uint8_t(255 - level * 16), uint8_t(level * 7)};
        std::memcpy(p, color, bpp - 1);
        p[bpp - 1] = alpha;
        if (alpha == 0)
            std::fill(p, p + bpp, uint8_t{0});
    }
    void fill(Image& img, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t level) const {
        for (uint32_t y = y0; y < y0 + h && y < height; ++y)
            for (uint32_t x = x0; x < x0 + w && x < width; ++x)
                set(img, x, y, level);
    }
    Image noise(uint32_t seed) const {
        Image img(size_t{width} * height * size_t(format.bytesPerPixel));
        const Image n = vltest_apng::noise(size_t{width} * height, seed, 16);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                set(img, x, y, n[size_t{y} * width + x]);
        return img;
    }
};

// Changes that OVER draws exactly (opaque pixels anywhere, any pixel where
// the canvas is transparent) and ones it would not (partly transparent
// pixels over visible ones, visible pixels made transparent).
Animation alphaShapes(const OutputFormat& format, uint32_t width, uint32_t height) {
    Animation a;
    a.width = width;
    a.height = height;
    a.format = format;
    const AlphaPainter p{format, width, height};
    Image flat(size_t{width} * height * size_t(format.bytesPerPixel));
    p.fill(flat, 0, 0, width, height, 9);
    const Image base = p.noise(1);
    a.frames.push_back(base);                       // 0
    Image opaqueBlock = base;
    p.fill(opaqueBlock, 2, 1, width / 3, height / 3, 12);
    a.frames.push_back(opaqueBlock);                // 1: opaque over anything
    Image softBlock = opaqueBlock;
    p.fill(softBlock, 2, 1, width / 3, height / 3, 2);
    a.frames.push_back(softBlock);                  // 2: partly transparent over opaque
    Image hole = softBlock;
    p.fill(hole, width / 2, height / 2, width / 3, height / 3, 0);
    a.frames.push_back(hole);                       // 3: a transparent hole
    Image softInHole = hole;
    p.fill(softInHole, width / 2, height / 2, width / 4, height / 4, 3);
    a.frames.push_back(softInHole);                 // 4: partly transparent over transparent
    a.frames.push_back(opaqueBlock);                // 5: back to frame 1
    Image dots = opaqueBlock;
    for (uint32_t y = 0; y < height; y += 2)
        for (uint32_t x = y % 4; x < width; x += 4)
            p.set(dots, x, y, 2);
    a.frames.push_back(dots);                       // 6: sparse, partly transparent over the busy frame
    a.frames.push_back(flat);                       // 7: opaque everywhere
    Image fade = flat;
    p.fill(fade, 0, 0, width, height, 1);
    a.frames.push_back(fade);                       // 8: the whole canvas fades
    a.frames.push_back(p.noise(2));                 // 9: all new
    a.frames.push_back(base);                       // 10: frame 0 again
    return a;
}

// Each alpha format at every level: the verification reader and the
// independent renderer show every canvas (alpha everywhere, colour where
// alpha > 0), OVER still serves the changes it draws exactly, and libpng
// reads a single frame as it is.
TEST(RoundTripAlpha, EveryAlphaFormatRendersEveryCanvas) {
    const struct {
        const char* name;
        OutputFormat (*format)();
    } cases[] = {{"indexed", indexedWithAlpha}, {"grey and alpha", greyAlpha}, {"RGBA", rgba}};
    for (const auto& c : cases)
        for (int lvl = minLevel; lvl <= maxLevel; ++lvl) {
            SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(lvl));
            TempDir dir;
            Animation a = alphaShapes(c.format(), 24, 16);
            a.levers = lvl == minLevel ? Levers{} : leversOf(lvl);
            a.method = lvl == minLevel ? Method7zip : MethodZlib;
            ASSERT_EQ(encodeAnimation(a, dir.file("out.png")), ErrorCode::None);
            expectRendersExactly(a, dir.file("out.png"));
            const vltest::ApngFile file = vltest::parseApng(vltest::readFile(dir.file("out.png")));
            EXPECT_TRUE(std::any_of(file.frames.begin(), file.frames.end(),
                                    [](const vltest::ApngFrame& f) { return f.blend == BlendOver; }));
            a.frames.resize(1);
            ASSERT_EQ(encodeAnimation(a, dir.file("one.png")), ErrorCode::None);
            vltest::LibpngImage image;
            std::string error;
            ASSERT_TRUE(vltest::libpngDecode(vltest::readFile(dir.file("one.png")), image, error)) << error;
            EXPECT_EQ(vltest::compareRgba(image.rgba, toRgba(a.format, a.frames[0], a.width, a.height), a.width,
                                          a.height),
                      "");
        }
}

// 16-bit samples at every level: IHDR says 16, the verification reader and
// the independent renderer show every canvas, libpng reads the first frame
// with its samples kept.
TEST(RoundTripSixteenBits, EveryFormatRendersEveryCanvas) {
    const struct {
        const char* name;
        OutputFormat (*format)();
    } cases[] = {{"grey", grey16}, {"RGB", rgb16}, {"grey and alpha", greyAlpha16}, {"RGBA", rgba16}};
    constexpr uint32_t w = 21, h = 13;
    for (const auto& c : cases)
        for (int lvl = minLevel; lvl <= maxLevel; ++lvl) {
            SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(lvl));
            TempDir dir;
            Animation a;
            a.width = w;
            a.height = h;
            a.format = c.format();
            a.levers = lvl == minLevel ? Levers{} : leversOf(lvl);
            a.method = lvl == minLevel ? Method7zip : MethodZlib;
            const size_t bpp = size_t(a.format.bytesPerPixel);
            const Image base = pixelNoise(a.format, w, h, 1), other = pixelNoise(a.format, w, h, 2);
            Image block = base, dots = base;
            for (uint32_t y = 2; y < 8; ++y)
                std::copy_n(&other[(y * w + 3) * bpp], 9 * bpp, &block[(y * w + 3) * bpp]);
            for (size_t p = 0; p < size_t{w} * h; p += 5)
                std::copy_n(&other[p * bpp], bpp, &dots[p * bpp]);
            a.frames = {base, block, dots, base, other};
            ASSERT_EQ(encodeAnimation(a, dir.file("out.png")), ErrorCode::None);
            expectCheckShows(a, dir.file("out.png"));
            const std::vector<uint8_t> bytes = vltest::readFile(dir.file("out.png"));
            EXPECT_EQ(bytes[24], 16); // IHDR's bit depth
            const vltest::ApngFile file = vltest::parseApng(bytes);
            ASSERT_TRUE(file.ok) << file.error;
            std::vector<std::vector<uint8_t>> shown;
            std::string error;
            ASSERT_TRUE(vltest::renderApng16(file, shown, &error)) << error;
            ASSERT_EQ(shown.size(), a.frames.size());
            for (size_t i = 0; i < a.frames.size(); ++i)
                EXPECT_EQ(vltest::compareRgba16(shown[i], toRgba16(a.format, a.frames[i], w, h), w, h), "") << i;
            vltest::LibpngImage image;
            ASSERT_TRUE(vltest::libpngDecode(bytes, image, error)) << error;
            EXPECT_EQ(image.sampleBytes, 2);
            EXPECT_EQ(vltest::compareRgba16(image.rgba, toRgba16(a.format, a.frames[0], w, h), w, h), "");
        }
}

// The viewer images must stay exact through BACKGROUND and PREVIOUS. Each
// sequence makes the named disposal the clear winner and then returns to a
// frame that a stale viewer image would encode as one unchanged pixel.
TEST(RoundTripDisposal, BackgroundAndPreviousAreChosenAndRenderExactly) {
    const OutputFormat format = indexedWithKey();
    const uint32_t w = 40, h = 30;
    const Painter p{w, h, 1};
    const Image flat(size_t{w} * h, 1);
    const Image busy = noiseFrame(format, p, 9);
    Image patch(size_t{w} * h, uint8_t(format.key));
    p.fill(patch, 4, 4, 3, 3, 2);
    const struct {
        const char* what;
        std::vector<Image> frames;
        size_t disposedFrame;
        uint8_t dispose;
    } cases[] = {
        // busy -> patch: disposing busy to the background leaves only the patch.
        {"background, then the first frame again", {busy, patch, busy}, 0, DisposeBackground},
        // busy (frame 3) -> flat: what was there before frame 3 is flat.
        {"previous, then the frame before again", {busy, patch, flat, busy, flat, busy}, 3, DisposePrevious},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Animation a;
        a.width = w;
        a.height = h;
        a.format = format;
        a.frames = c.frames;
        TempDir dir;
        ASSERT_EQ(encodeAnimation(a, dir.file("d.png")), ErrorCode::None);
        const vltest::ApngFile file = vltest::parseApng(vltest::readFile(dir.file("d.png")));
        ASSERT_TRUE(file.ok) << file.error;
        ASSERT_EQ(file.frames.size(), c.frames.size());
        EXPECT_EQ(file.frames[c.disposedFrame].dispose, c.dispose);
        expectRendersExactly(a, dir.file("d.png"));
    }
}

} // namespace
