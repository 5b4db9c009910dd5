// The GIF-side levers and frame merging: every output shows the GIF's
// frames, the palette order and the output format change only where they
// should, merged frames keep the displayed timeline, and the first pass's
// extra memory is counted in the budget.
#include <gtest/gtest.h>

#include <algorithm>

#include "conversion_support.h"
#include "gif/first_pass_canvas.h"
#include "support/sample_gif.h"

namespace {

using namespace vireloop;
using vltest::GifImage;
using vltest::GifWriter;
using vltest::Rgb;

struct LeverRun {
    int result = -1;
    ConversionReport report;
    std::vector<uint8_t> output;
};

LeverRun convertWith(const std::vector<uint8_t>& gif, const Levers& levers, bool merge, bool keepPalette = false,
                     uint64_t memoryBudget = 0) {
    vltest::TempDir dir;
    vltest::RecordingSink sink;
    ConversionRequest request = vltest::requestFor(MethodZlib, 1);
    request.keepPalette = keepPalette;
    request.levers = levers;
    request.mergeFrames = merge;
    request.memoryBudget = memoryBudget;
    LeverRun run;
    run.report = runConversion(ByteSource::memory(gif), dir.file("out.png"), request, sink);
    run.result = run.report.ok() ? 0 : 1;
    run.output = vltest::readFile(dir.file("out.png"));
    return run;
}

// What a viewer shows: each distinct frame with how long it stays, identical
// neighbours joined (every fully transparent pixel counts as the same).
struct Shown {
    std::vector<uint8_t> rgba;
    uint64_t hundredths;
};

std::vector<Shown> timeline(std::vector<std::vector<uint8_t>> frames, const std::vector<uint64_t>& delays) {
    std::vector<Shown> shown;
    for (size_t i = 0; i < frames.size(); ++i) {
        for (size_t p = 0; p + 3 < frames[i].size(); p += 4)
            if (frames[i][p + 3] == 0)
                std::fill_n(frames[i].begin() + static_cast<std::ptrdiff_t>(p), 4, uint8_t{0});
        if (!shown.empty() && shown.back().rgba == frames[i])
            shown.back().hundredths += delays[i];
        else
            shown.push_back({frames[i], delays[i]});
    }
    return shown;
}

std::vector<uint64_t> delaysOf(const vltest::ApngFile& file) {
    std::vector<uint64_t> d;
    for (const auto& f : file.frames)
        d.push_back(uint64_t{f.delayNum} * 100 / (f.delayDen != 0 ? f.delayDen : 100));
    return d;
}

// 256 colours over the whole screen; the first image is disposed to the
// background and the next covers that area with opaque pixels (covered), or
// leaves a hole in it that shows the cleared canvas (shows).
GifWriter disposedAndCovered(bool leaveHole) {
    GifWriter w(32, 16);
    w.globalTable(vltest::distinctColors(256)).loop(0);
    GifImage a = vltest::imageAt(0, 0, 32, 16, std::vector<uint8_t>(512));
    for (size_t i = 0; i < a.indices.size(); ++i)
        a.indices[i] = static_cast<uint8_t>(i);
    GifImage b = a;
    for (auto& v : b.indices)
        v = static_cast<uint8_t>(255 - v);
    w.graphicControl({2, false, 0, 5}).image(a);
    if (leaveHole) {
        b = vltest::imageAt(0, 0, 32, 8, std::vector<uint8_t>(b.indices.begin(), b.indices.begin() + 256));
    }
    return w.graphicControl({1, false, 0, 5}).image(b).trailer();
}

// A first table of 128 colours each written twice, both copies used, and a
// second image with 128 colours of its own: 384 table colours, 256 used.
GifWriter duplicatedFirstTable() {
    const auto colours = vltest::distinctColors(256);
    std::vector<Rgb> first, second;
    for (int j = 0; j < 256; ++j)
        first.push_back(colours[static_cast<size_t>(j / 2)]);
    for (int j = 128; j < 256; ++j)
        second.push_back(colours[static_cast<size_t>(j)]);
    GifWriter w(16, 16);
    w.globalTable(first);
    GifImage a = vltest::imageAt(0, 0, 16, 16, std::vector<uint8_t>(256));
    for (size_t i = 0; i < 256; ++i)
        a.indices[i] = static_cast<uint8_t>(i);
    GifImage b = vltest::imageAt(0, 0, 16, 8, std::vector<uint8_t>(128));
    for (size_t i = 0; i < 128; ++i)
        b.indices[i] = static_cast<uint8_t>(i);
    b.localTable = second;
    return w.graphicControl({1, false, 0, 5}).image(a).graphicControl({1, false, 0, 5}).image(b).trailer();
}

// A noisy gradient of 32 colours whose table is shuffled (its rows repeat
// little, so that a filter pays only with neighbouring indices), with one
// frame repeated (for merging).
GifWriter shuffledGradient() {
    std::vector<int> at(32);
    for (int k = 0; k < 32; ++k)
        at[static_cast<size_t>(k)] = (k * 13 + 5) % 32; // table entry of gradient step k
    std::vector<Rgb> table(32);
    for (int k = 0; k < 32; ++k)
        table[static_cast<size_t>(at[static_cast<size_t>(k)])] = {static_cast<uint8_t>(8 * k), 40,
                                                                   static_cast<uint8_t>(255 - 8 * k)};
    const uint16_t width = 160, height = 40;
    GifWriter w(width, height);
    w.globalTable(table).loop(0);
    for (int f = 0; f < 5; ++f) {
        GifImage img = vltest::imageAt(0, 0, width, height, std::vector<uint8_t>(size_t{width} * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int shift = f == 2 ? 1 : f; // frame 2 repeats frame 1
                const unsigned noise = (unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 13;
                const int k = (x / 6 + y / 4 + int(noise % 3) + shift) % 32;
                img.indices[size_t(y) * width + size_t(x)] = static_cast<uint8_t>(at[static_cast<size_t>(k)]);
            }
        w.graphicControl({1, false, 0, static_cast<uint16_t>(f)}).image(img);
    }
    return w.trailer();
}

struct LeverSetting {
    const char* name;
    Levers levers;
    bool merge;
    bool keepPalette;
};

std::vector<LeverSetting> leverSettings() {
    Levers palette, exact;
    palette.neighbourPalette = true;
    palette.filters = 1;
    exact.exactTransparency = true;
    return {{"palette", palette, false, false}, {"exact", exact, false, false},         {"merge", Levers{}, true, false},
            {"O2", leversOf(2), false, false},  {"O2-merge", leversOf(2), true, false}, {"O2-keep", leversOf(2), true, true}};
}

TEST(Levers, EveryLeverShowsTheGifsFramesAndTimeline) {
    std::vector<std::pair<std::string, GifWriter>> inputs = {
        {"sample", vltest::sampleAnimation()},
        {"moving", vltest::movingAnimation(40, 30, 6)},
        {"covered", disposedAndCovered(false)},
        {"hole", disposedAndCovered(true)},
        {"duplicates", duplicatedFirstTable()},
        {"gradient", shuffledGradient()},
    };
    for (const auto& [name, gif] : inputs) {
        const std::vector<uint8_t> bytes = gif.bytes();
        const auto expected = gif.expectedFrames();
        // The default's delays are the GIF's effective ones (checked elsewhere).
        const auto plain = vltest::runOn(bytes);
        ASSERT_EQ(plain.result, 0) << name;
        const auto wanted = timeline(expected, delaysOf(vltest::parseApng(plain.output)));
        for (const LeverSetting& s : leverSettings()) {
            SCOPED_TRACE(name + "/" + s.name);
            const LeverRun run = convertWith(bytes, s.levers, s.merge, s.keepPalette);
            ASSERT_EQ(run.result, 0) << run.report.reason;
            const auto file = vltest::parseApng(run.output);
            ASSERT_TRUE(file.ok) << file.error;
            std::vector<std::vector<uint8_t>> frames;
            ASSERT_TRUE(vltest::renderApng(file, frames));
            if (!s.merge) {
                EXPECT_EQ(vltest::compareFrames(run.output, expected, gif.width(), gif.height()), "");
            }
            const auto got = timeline(frames, delaysOf(file));
            ASSERT_EQ(got.size(), wanted.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(vltest::compareRgba(got[i].rgba, wanted[i].rgba, gif.width(), gif.height()), "") << i;
                if (got.size() > 1) {
                    EXPECT_EQ(got[i].hundredths, wanted[i].hundredths) << i;
                }
            }
            if (s.merge && file.frames.size() > 1) { // merged: no two frames in a row are the same
                EXPECT_EQ(file.frames.size(), got.size());
            }
        }
    }
}

TEST(Levers, TheOutputFormatFollowsWhatTheFramesShow) {
    struct Case {
        const char* name;
        GifWriter gif;
        int plainType, exactType;
    };
    const Case cases[] = {
        {"disposed area covered by opaque pixels", disposedAndCovered(false), 2, 3},
        {"disposed area shows", disposedAndCovered(true), 2, 2},
        {"first table with repeated colours", duplicatedFirstTable(), 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = vltest::parseApng(vltest::runOn(c.gif.bytes()).output);
        Levers exactLevers = leversOf(2);
        exactLevers.level = 0; // the lever's own output, not compared with level 1's
        const auto exact = vltest::parseApng(convertWith(c.gif.bytes(), exactLevers, false).output);
        ASSERT_TRUE(plain.ok && exact.ok);
        EXPECT_EQ(plain.colorType, c.plainType);
        EXPECT_EQ(exact.colorType, c.exactType);
    }
}

TEST(Levers, NeighbourOrderChainsTheGradientAndKeepPaletteKeepsTheGifsOrder) {
    const GifWriter gif = shuffledGradient();
    Levers levers = leversOf(2);
    levers.filters = 1;
    levers.level = 0;
    const auto ordered = vltest::parseApng(convertWith(gif.bytes(), levers, false).output);
    ASSERT_TRUE(ordered.ok);
    ASSERT_EQ(ordered.plte.size(), 33u * 3); // the key, then the 32 colours
    // Each colour is one step of the (cyclic) gradient from the one before it.
    for (size_t i = 2; i < 33; ++i) {
        const int step = ((int(ordered.plte[3 * i]) - int(ordered.plte[3 * i - 3])) / 8 + 32) % 32;
        EXPECT_TRUE(step == 1 || step == 31) << i;
    }
    const auto kept = vltest::parseApng(convertWith(gif.bytes(), levers, false, true).output);
    ASSERT_TRUE(kept.ok);
    const auto plainKept = vltest::parseApng(vltest::runOn(gif.bytes(), MethodZlib, 1, 1).output);
    EXPECT_EQ(kept.plte, plainKept.plte);
    ASSERT_GE(kept.plte.size(), 32u * 3);
    const std::vector<uint8_t> bytes = gif.bytes();
    const std::vector<uint8_t> table(bytes.begin() + 13, bytes.begin() + 13 + 96);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), kept.plte.begin()));
}

TEST(Levers, MergedDelaysAreSummedAfterTheShortDelayRuleAndSplitPast65535) {
    GifWriter w(8, 8);
    w.globalTable(vltest::distinctColors(4)).loop(0);
    const GifImage a = vltest::imageAt(0, 0, 8, 8, std::vector<uint8_t>(64, 1));
    const GifImage b = vltest::imageAt(0, 0, 8, 8, std::vector<uint8_t>(64, 2));
    const GifImage patch = vltest::imageAt(2, 2, 2, 2, std::vector<uint8_t>(4, 2)); // paints what is there
    w.graphicControl({1, false, 0, 0}).image(a).graphicControl({1, false, 0, 1}).image(a);
    w.graphicControl({1, false, 0, 30}).image(a);
    w.graphicControl({1, false, 0, 65000}).image(b).graphicControl({1, false, 0, 600}).image(patch);
    w.graphicControl({1, false, 0, 5}).image(b).trailer();
    const LeverRun run = convertWith(w.bytes(), Levers{}, true);
    ASSERT_EQ(run.result, 0) << run.report.reason;
    const auto file = vltest::parseApng(run.output);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(delaysOf(file), (std::vector<uint64_t>{50, 65000, 605}));
    EXPECT_EQ(file.numFrames, 3u);
}

TEST(Levers, TheFirstPassMemoryIsCounted) {
    const GifWriter gif = vltest::movingAnimation(64, 48, 4);
    // A budget of one byte refuses the first pass and says what it needs.
    const LeverRun plain = convertWith(gif.bytes(), Levers{}, false, false, 1);
    const LeverRun levered = convertWith(gif.bytes(), leversOf(2), true, false, 1);
    ASSERT_EQ(plain.result, 1);
    ASSERT_EQ(levered.result, 1);
    EXPECT_EQ(levered.report.code, ErrorCode::NoMemory);
    EXPECT_GE(levered.report.memoryNeeded, plain.report.memoryNeeded + firstPassCanvasBytes(64, 48, true, true));
}

} // namespace
