// The output format rule on the colour facts the GIF side gathers: each
// rule, its keys, and the facts that move an animation from one to another;
// and on the facts the PNG side gathers from RGBA pixels, with alpha.
#include "convert/output_format_rule.h"
#include "gif/color_analysis.h"
#include "png/png_animation.h"
#include "support/png_writer.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace vireloop;

ColorTable tableOf(const std::vector<std::array<uint8_t, 3>>& colours) {
    ColorTable t;
    setGreyTable(t);
    for (size_t j = 0; j < colours.size(); ++j)
        for (int k = 0; k < 3; ++k)
            t.rgb[j][k] = colours[j][static_cast<size_t>(k)];
    return t;
}

ColorTable greyTable() {
    ColorTable t;
    setGreyTable(t);
    return t;
}

// One image of the first pass; the image covers the screen unless told otherwise.
struct Frame {
    std::vector<uint8_t> indices;
    ColorTable table;
    bool transparent = false;
    uint8_t transparentIndex = 0;
    int tableSize = 256;
    bool coversScreen = true;
};

ColorFacts gather(const std::vector<Frame>& frames, bool keepPalette = false) {
    ColorFacts an;
    resetColorFacts(an, keepPalette);
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        DecodedImage d{{}, f.indices.data(), f.indices.size(), &f.table, f.transparent, f.transparentIndex};
        d.image.width = static_cast<uint16_t>(f.indices.size());
        d.image.height = 1;
        addFrame(an, d, i == 0, f.tableSize);
        noteCoverage(an, d, i == 0, static_cast<uint16_t>(f.coversScreen ? f.indices.size() : f.indices.size() + 1),
                     1);
    }
    return an;
}

OutputFormat analyse(const std::vector<Frame>& frames, bool keepPalette = false) {
    return chooseOutputFormat(gather(frames, keepPalette)).format;
}

std::vector<uint8_t> repeat(std::initializer_list<std::pair<uint8_t, int>> runs) {
    std::vector<uint8_t> v;
    for (auto [index, n] : runs)
        v.insert(v.end(), static_cast<size_t>(n), index);
    return v;
}

std::vector<uint8_t> range(int from, int to) {
    std::vector<uint8_t> v;
    for (int j = from; j < to; ++j)
        v.push_back(static_cast<uint8_t>(j));
    return v;
}

TEST(FormatRule, SortedPaletteWorkedExample) {
    const ColorTable t = tableOf({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}});
    // Image 1: 10 black, 5 white, 2 transparent green; image 2 keeps the transparency: 7 red, 1 white.
    const OutputFormat f = analyse({{repeat({{0, 10}, {1, 5}, {3, 2}}), t, true, 3, 4},
                                    {repeat({{2, 7}, {1, 1}}), t, true, 3, 4}});
    ASSERT_EQ(f.colorType, ColorType::Indexed);
    EXPECT_EQ(f.paletteSize, 4);
    ASSERT_EQ(f.trnsSize, 1);
    EXPECT_EQ(f.trns[0], 0);
    EXPECT_TRUE(f.hasKey);
    EXPECT_EQ(f.key, 0u);
    const uint8_t expected[4][3] = {{0, 255, 0}, {0, 0, 0}, {255, 0, 0}, {255, 255, 255}};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(f.palette[j][k], expected[j][k]) << "entry " << j;

    IndexMap map;
    PaletteLookup lookup;
    buildPaletteLookup(f, lookup);
    buildIndexMap(f, lookup, t, true, 3, map);
    EXPECT_EQ(map.map[0], 1);
    EXPECT_EQ(map.map[1], 3);
    EXPECT_EQ(map.map[2], 2);
    EXPECT_EQ(map.map[3], 0);
    EXPECT_EQ(map.map[255], 3); // the grey (255, 255, 255) beyond the table is white
    EXPECT_EQ(map.map[100], 100);
    EXPECT_FALSE(map.identity);
}

TEST(FormatRule, KeptPaletteTakesTheFirstFreeEntryAsKey) {
    std::vector<std::array<uint8_t, 3>> colours;
    for (int j = 0; j < 16; ++j)
        colours.push_back({static_cast<uint8_t>(j * 10), 0, 7});
    const OutputFormat f = analyse({{range(0, 16), tableOf(colours), false, 0, 16}}, true);
    ASSERT_EQ(f.colorType, ColorType::Indexed);
    EXPECT_TRUE(f.hasKey);
    EXPECT_EQ(f.key, 16u);
    EXPECT_EQ(f.paletteSize, 17);
    ASSERT_EQ(f.trnsSize, 17);
    for (int j = 0; j < 16; ++j)
        EXPECT_EQ(f.trns[j], 255);
    EXPECT_EQ(f.trns[16], 0);
    EXPECT_EQ(f.palette[5][0], 50); // the GIF's own order
}

TEST(FormatRule, EveryEntryUsedLeavesIndexedWithoutKeyWhenNothingShowsThrough) {
    std::vector<std::array<uint8_t, 3>> colours;
    for (int j = 0; j < 256; ++j)
        colours.push_back({static_cast<uint8_t>(j), 1, 2});
    for (int keep : {0, 1}) {
        const OutputFormat f = analyse({{range(0, 256), tableOf(colours)}}, keep);
        EXPECT_EQ(f.colorType, ColorType::Indexed);
        EXPECT_FALSE(f.hasKey);
        EXPECT_EQ(f.trnsSize, 0);
    }
}

TEST(FormatRule, GreyNeedsMoreThan192Levels) {
    EXPECT_EQ(analyse({{range(0, 192), greyTable()}}).colorType, ColorType::Indexed);
    const OutputFormat grey = analyse({{range(0, 193), greyTable()}});
    EXPECT_EQ(grey.colorType, ColorType::Grey);
    EXPECT_EQ(grey.paletteSize, 0);
    EXPECT_EQ(analyse({{range(0, 193), greyTable()}}, true).colorType, ColorType::Indexed); // kept palette stays indexed

    const OutputFormat f = analyse({{range(0, 200), greyTable()}});
    ASSERT_EQ(f.colorType, ColorType::Grey);
    EXPECT_EQ(f.key, 200u);
    ASSERT_EQ(f.trnsSize, 2);
    EXPECT_EQ(f.trns[0], 0);
    EXPECT_EQ(f.trns[1], 200);
}

TEST(FormatRule, GreyDropsAFirstImageKeyWhoseLevelIsUsed) {
    // The first image makes index 250 transparent; a later image uses level 250 opaquely.
    auto first = range(0, 200);
    first.push_back(250);
    const OutputFormat f = analyse({{first, greyTable(), true, 250}, {repeat({{250, 3}}), greyTable()}});
    ASSERT_EQ(f.colorType, ColorType::Grey);
    EXPECT_TRUE(f.hasKey);
    EXPECT_EQ(f.key, 200u);
}

TEST(FormatRule, RgbKeyFromTheColorGrid) {
    // 300 distinct colours do not fit a palette; (0, 0, 0) is used, (0, 0, 16) is not.
    std::vector<std::array<uint8_t, 3>> a, b;
    for (int j = 0; j < 256; ++j)
        a.push_back({static_cast<uint8_t>(j), 0, 0});
    for (int j = 0; j < 256; ++j)
        b.push_back({static_cast<uint8_t>(j), 5, 0});
    const OutputFormat f = analyse({{range(0, 256), tableOf(a)}, {range(0, 256), tableOf(b)}});
    ASSERT_EQ(f.colorType, ColorType::Rgb);
    EXPECT_EQ(f.bytesPerPixel, 3);
    EXPECT_TRUE(f.hasKey);
    EXPECT_EQ(f.keyRed, 0);
    EXPECT_EQ(f.keyGreen, 0);
    EXPECT_EQ(f.keyBlue, 16);
    EXPECT_EQ(f.key, 16u * 65536);
    ASSERT_EQ(f.trnsSize, 6);
    EXPECT_EQ(std::vector<uint8_t>(f.trns, f.trns + 6), (std::vector<uint8_t>{0, 0, 0, 0, 0, 16}));
}

// 16 images of 256 colours cover all 4096 grid colours.
std::vector<Frame> gridFrames() {
    std::vector<Frame> frames;
    for (int r = 0; r < 16; ++r) {
        std::vector<std::array<uint8_t, 3>> colours;
        for (int j = 0; j < 256; ++j)
            colours.push_back({static_cast<uint8_t>(r * 16), static_cast<uint8_t>((j / 16) * 16),
                               static_cast<uint8_t>((j % 16) * 16)});
        frames.push_back({range(0, 256), tableOf(colours)});
    }
    return frames;
}

TEST(FormatRule, FullColorGridGivesNoKeyWhenNothingShowsThrough) {
    const OutputFormat f = analyse(gridFrames());
    EXPECT_EQ(f.colorType, ColorType::Rgb);
    EXPECT_FALSE(f.hasKey);
    EXPECT_EQ(f.trnsSize, 0);
}

TEST(FormatRule, FullColorGridStillFindsAKeyWhenTransparencyShows) {
    auto frames = gridFrames();
    frames[0].coversScreen = false;
    const OutputFormat f = analyse(frames);
    ASSERT_EQ(f.colorType, ColorType::Rgb);
    ASSERT_TRUE(f.hasKey);
    EXPECT_EQ(f.key, 1u); // (1, 0, 0): the first colour no opaque pixel uses
}

// An RGB key must never be a colour that an opaque pixel shows.
TEST(FormatRule, RgbKeyAvoidsColorsOfOpaquePixels) {
    std::vector<std::array<uint8_t, 3>> a, b;
    for (int j = 0; j < 256; ++j)
        a.push_back({static_cast<uint8_t>(j), 9, 9});
    for (int j = 0; j < 256; ++j)
        b.push_back({static_cast<uint8_t>(j), 7, 7});
    b[3] = {0, 9, 9}; // the colour of the first image's transparent index 0, opaque here
    const OutputFormat f = analyse({{range(0, 256), tableOf(a), true, 0}, {range(0, 256), tableOf(b)}});
    ASSERT_EQ(f.colorType, ColorType::Rgb);
    ASSERT_TRUE(f.hasKey);
    EXPECT_NE(f.key, 0u + 9 * 256 + 9 * 65536);
    EXPECT_EQ(f.key, 0u); // the grid candidate (0, 0, 0)

    // Unused by opaque pixels, the first image's transparent colour is the key.
    b[3] = {1, 7, 7};
    const OutputFormat g = analyse({{range(0, 256), tableOf(a), true, 0}, {range(0, 256), tableOf(b)}});
    EXPECT_EQ(g.key, 0u + 9 * 256 + 9 * 65536);
}

TEST(FormatRule, TablesWithMoreThan256ColorsStayIndexedWhenPixelsUseFewer) {
    std::vector<std::array<uint8_t, 3>> a, b;
    for (int j = 0; j < 256; ++j)
        a.push_back({static_cast<uint8_t>(j), 1, 1});
    for (int j = 0; j < 256; ++j)
        b.push_back({static_cast<uint8_t>(j), 2, 2});
    // Image 1 uses 100 colours of its table, image 2 another 100 of a table of new colours.
    const OutputFormat f = analyse({{range(0, 100), tableOf(a)}, {range(100, 200), tableOf(b)}}, true);
    ASSERT_EQ(f.colorType, ColorType::Indexed);
    EXPECT_EQ(f.paletteSize, 201); // the input order broke: sorted, the key first, unused entries cut
    // A third image with 100 more new colours no longer fits.
    std::vector<std::array<uint8_t, 3>> c;
    for (int j = 0; j < 256; ++j)
        c.push_back({static_cast<uint8_t>(j), 3, 3});
    EXPECT_EQ(analyse({{range(0, 100), tableOf(a)}, {range(100, 200), tableOf(b)}, {range(0, 100), tableOf(c)}})
                  .colorType,
              ColorType::Rgb);
}

TEST(FormatRule, NoFreeIndexWhileTransparencyShowsGivesRgbWithKey) {
    std::vector<std::array<uint8_t, 3>> colours;
    for (int j = 0; j < 256; ++j)
        colours.push_back({static_cast<uint8_t>(j), 40, 80});
    Frame small{range(0, 256), tableOf(colours)};
    small.coversScreen = false;
    const OutputFormat f = analyse({small});
    EXPECT_EQ(f.colorType, ColorType::Rgb);
    EXPECT_TRUE(f.hasKey);
    EXPECT_EQ(f.trnsSize, 6);

    // Composed frames that never show the cleared canvas overrule the
    // estimate: indexed, and no key is needed; ones that do show it keep RGB.
    const ColorFacts facts = gather({small});
    ShownFacts shown;
    shown.composed = true;
    const OutputFormat covered = chooseOutputFormat(facts, shown).format;
    EXPECT_EQ(covered.colorType, ColorType::Indexed);
    EXPECT_FALSE(covered.hasKey);
    EXPECT_EQ(covered.paletteSize, 256);
    shown.transparencyShows = true;
    EXPECT_EQ(chooseOutputFormat(facts, shown).format.colorType, ColorType::Rgb);
}

// A transparent index beyond the first image's table is the key's entry: the
// colours of later images must not take it over (the pixels of one of them
// would become transparent), with the palette sorted or kept.
TEST(FormatRule, KeyBeyondTheFirstTableKeepsItsEntry) {
    const ColorTable first = tableOf({{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}});
    std::vector<std::array<uint8_t, 3>> later;
    for (int j = 0; j < 24; ++j)
        later.push_back({static_cast<uint8_t>(j * 9 + 1), 200, 3});
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep ? "kept palette" : "sorted palette");
        const OutputFormat f = analyse({{repeat({{0, 3}, {3, 2}, {16, 5}}), first, true, 16, 4},
                                        {range(0, 24), tableOf(later), false, 0, 24}},
                                       keep);
        ASSERT_EQ(f.colorType, ColorType::Indexed);
        ASSERT_TRUE(f.hasKey);
        PaletteLookup lookup;
        buildPaletteLookup(f, lookup);
        IndexMap map;
        buildIndexMap(f, lookup, tableOf(later), false, 0, map);
        for (int j = 0; j < 24; ++j) {
            const uint8_t e = map.map[j];
            EXPECT_NE(e, f.key) << j;
            ASSERT_LT(e, f.paletteSize) << j;
            EXPECT_EQ(f.palette[e][0], later[size_t(j)][0]) << j;
        }
    }
}

TEST(FormatRule, TransparentIndexOnALaterImageGivesNoFirstImageKey) {
    const ColorTable t = tableOf({{10, 20, 30}, {40, 50, 60}, {70, 80, 90}});
    const OutputFormat f = analyse({{repeat({{0, 4}, {1, 4}}), t, false, 0, 4}, {repeat({{2, 4}}), t, true, 1, 4}}, true);
    ASSERT_EQ(f.colorType, ColorType::Indexed);
    EXPECT_TRUE(f.hasKey);
    EXPECT_EQ(f.key, 3u); // the first entry with count 0 (entry 1 still counts 4 opaque pixels)
}

// An RGBA image of n pixels: pixel i has the colour colorAt(i); sixteen
// bits where asked (each sample v as v * 257, the low byte of each colour
// sample changed by low).
struct RgbaImage {
    uint32_t n;
    std::function<std::array<uint8_t, 4>(uint32_t)> colorAt;
    bool sixteen = false;
    uint16_t low = 0;
};

FormatChoice choiceFor(const RgbaImage& image) {
    vltest::PngSamples s(image.n, 1, 4);
    for (uint32_t i = 0; i < image.n; ++i) {
        const std::array<uint8_t, 4> c = image.colorAt(i);
        for (int k = 0; k < 4; ++k)
            s.at(i, 0, k) =
                static_cast<uint16_t>(image.sixteen ? (c[size_t(k)] * 257) ^ (k < 3 ? image.low : 0) : c[size_t(k)]);
    }
    const int depth = image.sixteen ? 16 : 8;
    vltest::PngWriter png;
    png.ihdr(image.n, 1, depth, 6).idat(vltest::imageStream(s, depth)).iend();
    PngAnimation a;
    ColorFacts facts;
    EXPECT_TRUE(a.open(PngSource::memory(png.bytes())).ok());
    EXPECT_TRUE(a.firstPass(facts).ok());
    return chooseOutputFormat(facts);
}

std::array<uint8_t, 4> rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
}

// Without partial alpha, today's key formats; with it, the alpha table
// while the RGBA colours (every transparent pixel one colour) fit 256
// entries, the transparent entry first and the other partly transparent
// ones next, each group by use; then grey and alpha, or RGBA. 16-bit
// samples that are multiples of 257 are 8-bit ones; others stay 16-bit, in
// grey or RGB when every pixel is opaque, else with alpha (no 16-bit key).
TEST(FormatRule, AlphaFormatsFromRgbaPixels) {
    struct Row {
        const char* name;
        RgbaImage image;
        ColorType type;
        int paletteSize, trnsSize; // Indexed only
        std::vector<std::array<uint8_t, 4>> firstEntries; // Indexed: RGBA of the first entries
        int bitDepth = 8;
    };
    // 4 pixels of (9, 9, 9, 128), 3 of (200, 0, 0, 255), 2 of (5, 6, 7, 40), 1 transparent (of any colour).
    auto mixed = [](uint32_t i) {
        return i < 4 ? rgba(9, 9, 9, 128) : i < 7 ? rgba(200, 0, 0, 255) : i < 9 ? rgba(5, 6, 7, 40) : rgba(1, 2, 3, 0);
    };
    const Row rows[] = {
        {"binary alpha: the key first", {10, [](uint32_t i) { return i < 3 ? rgba(i, 0, 0, 0) : rgba(50, 60, 70, 255); }},
         ColorType::Indexed, 2, 1, {rgba(0, 0, 0, 0), rgba(50, 60, 70, 255)}},
        {"partial alpha by groups, then use", {10, mixed}, ColorType::Indexed, 4, 3,
         {rgba(0, 0, 0, 0), rgba(9, 9, 9, 128), rgba(5, 6, 7, 40), rgba(200, 0, 0, 255)}},
        {"partial alpha as 16 bits of multiples of 257", {10, mixed, true}, ColorType::Indexed, 4, 3,
         {rgba(0, 0, 0, 0), rgba(9, 9, 9, 128)}},
        {"no transparent pixel: an entry for the key", {3, [](uint32_t i) { return rgba(i, i, 1, 7); }},
         ColorType::Indexed, 4, 4, {rgba(0, 0, 0, 0)}},
        {"256 colours with the transparent one",
         {256, [](uint32_t i) { return i == 0 ? rgba(0, 0, 0, 0) : rgba(i, 3, 0, 99); }}, ColorType::Indexed, 256, 256,
         {rgba(0, 0, 0, 0)}},
        {"257 grey ones", {257, [](uint32_t i) { return i == 0 ? rgba(0, 0, 0, 0) : rgba(i - 1, i - 1, i - 1, 99); }},
         ColorType::GreyAlpha, 0, 0, {}},
        {"257 colours", {257, [](uint32_t i) { return i == 0 ? rgba(0, 0, 0, 0) : rgba(i - 1, 3, 0, 99); }},
         ColorType::Rgba, 0, 0, {}},
        {"samples that 8 bits cannot hold", {10, mixed, true, 1}, ColorType::Rgba, 0, 0, {}, 16},
        {"grey ones that 8 bits cannot hold", {10, [](uint32_t i) { return rgba(i, i, i, i == 0 ? 0 : 255); }, true, 1},
         ColorType::GreyAlpha, 0, 0, {}, 16},
        {"opaque grey ones that 8 bits cannot hold", {10, [](uint32_t i) { return rgba(i, i, i, 255); }, true, 1},
         ColorType::Grey, 0, 0, {}, 16},
        {"opaque colours that 8 bits cannot hold", {10, [](uint32_t i) { return rgba(i, 2, 3, 255); }, true, 1},
         ColorType::Rgb, 0, 0, {}, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FormatChoice choice = choiceFor(row.image);
        EXPECT_EQ(choice.refusal, ErrorCode::None);
        const OutputFormat& f = choice.format;
        ASSERT_EQ(f.colorType, row.type);
        EXPECT_EQ(f.bitDepth, row.bitDepth);
        const bool withAlpha = row.type == ColorType::GreyAlpha || row.type == ColorType::Rgba;
        EXPECT_EQ(f.hasKey, row.type == ColorType::Indexed || withAlpha);
        if (row.type != ColorType::Indexed) {
            const int samples =
                (row.type == ColorType::Rgba || row.type == ColorType::Rgb ? 3 : 1) + (withAlpha ? 1 : 0);
            EXPECT_EQ(f.bytesPerPixel, samples * row.bitDepth / 8);
            EXPECT_EQ(f.key, 0u);
            EXPECT_EQ(f.trnsSize, 0);
            continue;
        }
        EXPECT_EQ(f.paletteSize, row.paletteSize);
        EXPECT_EQ(f.trnsSize, row.trnsSize);
        EXPECT_EQ(f.key, 0u);
        for (size_t j = 0; j < row.firstEntries.size(); ++j) {
            const uint8_t alpha = int(j) < f.trnsSize ? f.trns[j] : 255;
            EXPECT_EQ(rgba(f.palette[j][0], f.palette[j][1], f.palette[j][2], alpha), row.firstEntries[j]) << j;
        }
    }
}

} // namespace
