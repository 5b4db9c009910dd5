// Every optimisation level, with and without frame merging, on generated
// animations of every kind and on the shared GIF test suite: each output
// shows exactly the GIF's frames for the GIF's delays, and no level writes
// more bytes than the level below it, also where a level's own output is
// larger and the lower level's is written instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "conversion_support.h"
#include "support/animation_kinds.h"
#include "support/corpus.h"
#include "support/timeline.h"

namespace {

using namespace vireloop;

// frames and delays run in parallel, one delay for each frame, and width and height are those of
// the whole canvas, not of a single image block.
struct Case {
    std::string name;
    std::vector<uint8_t> gif;
    std::vector<std::vector<uint8_t>> frames; // RGBA as a viewer shows them
    std::vector<uint16_t> delays;             // hundredths of a second, after the 0/1 rule
    uint32_t width = 0, height = 0;
};

std::vector<uint8_t> convert(const Case& c, int level, bool merge, std::string& reason) {
    vltest::TempDir dir;
    NullProgressSink sink;
    ConversionRequest request = vltest::requestFor(Method7zip, 2);
    request.levers = leversOf(level);
    request.mergeFrames = merge;
    const ConversionReport report = runConversion(ByteSource::memory(c.gif), dir.file("out.png"), request, sink);
    if (!report.ok()) {
        reason = report.reason;
        return {};
    }
    return vltest::readFile(dir.file("out.png"));
}

struct LevelRun {
    int result = -1;
    vltest::RecordingSink sink;
    ConversionReport report;
    std::vector<uint8_t> output;
};

// The default method's passes, with which the fixtures below make a level
// lose on its own; the cross-level tests above take 2.
constexpr int32_t defaultPasses = 15;

// A conversion at these levers into out (a new file of a temporary folder
// when empty) with the method's passes.
LevelRun convertAt(const std::vector<uint8_t>& gif, const Levers& levers, int32_t passes, uint64_t budget = 0,
                   unsigned threads = 0, const std::string& out = "", CompressionMethod method = Method7zip) {
    vltest::TempDir dir;
    const std::string path = out.empty() ? dir.file("out.png") : out;
    ConversionRequest request;
    request.method = method;
    request.iterations = passes;
    request.levers = levers;
    request.memoryBudget = budget;
    request.threads = threads;
    LevelRun run;
    run.report = runConversion(ByteSource::memory(gif), path, request, run.sink);
    run.result = run.report.ok() ? 0 : 1;
    if (out.empty())
        run.output = vltest::readFile(path);
    return run;
}

// A level's own output, not compared with the levels below.
Levers alone(int level) {
    Levers levers = leversOf(level);
    levers.level = 0;
    return levers;
}

// The default decoder's view of a still image: libpng reads the PNG's image.
std::string libpngDiffers(const std::vector<uint8_t>& png, const Case& c) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("still.png"), png);
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    std::string error;
    if (!vltest::loadPngRgba(dir.file("still.png"), rgba, width, height, &error))
        return "libpng: " + error;
    // The size is checked first because compareRgba takes one width and height for both buffers.
    // Reading frames[0] relies on the caller passing a case that has a frame.
    if (width != c.width || height != c.height)
        return "libpng: wrong size";
    return vltest::compareRgba(rgba, c.frames[0], width, height);
}

void checkLevels(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = vltest::gifTimeline(c.frames, c.delays, c.width, c.height);
        for (bool merge : {false, true}) {
            size_t belowBytes = SIZE_MAX;
            for (int level = minLevel; level <= maxLevel; ++level) {
                SCOPED_TRACE("level " + std::to_string(level) + (merge ? " merged" : ""));
                std::string reason;
                const std::vector<uint8_t> png = convert(c, level, merge, reason);
                ASSERT_FALSE(png.empty()) << reason;
                std::vector<vltest::Shown> shown;
                std::string error;
                ASSERT_TRUE(vltest::apngTimeline(png, shown, &error)) << error;
                EXPECT_EQ(vltest::compareTimelines(shown, expected, c.width, c.height), "");
                if (!merge) {
                    EXPECT_EQ(vltest::compareFrames(png, c.frames, c.width, c.height), "");
                }
                if (c.frames.size() == 1) {
                    EXPECT_EQ(libpngDiffers(png, c), "");
                }
                EXPECT_LE(png.size(), belowBytes);
                belowBytes = png.size();
            }
        }
    }
}

TEST(Levels, EveryKindOfAnimationIsExactAndNoLargerThanTheLevelBelow) {
    std::vector<Case> cases;
    for (vltest::AnimationKind& k : vltest::animationKinds())
        cases.push_back({k.name, k.gif.bytes(), k.gif.expectedFrames(), k.delays, k.gif.width(), k.gif.height()});
    checkLevels(cases);
}

TEST(Levels, TheSharedSuiteIsExactAndNoLargerThanTheLevelBelow) {
    if (!vltest::corpusDir())
        GTEST_SKIP() << "the shared GIF test suite is not present";
    std::vector<Case> cases;
    for (const auto& e : vltest::corpusEntries()) {
        Case c{e.name, vltest::readFile(e.gifPath), {}, {}, 0, 0};
        for (const auto& path : e.framePaths) {
            std::vector<uint8_t> rgba;
            std::string error;
            ASSERT_TRUE(vltest::loadPngRgba(path, rgba, c.width, c.height, &error)) << error;
            c.frames.push_back(std::move(rgba));
        }
        const GifAnalysis analysis = analyzeGif(ByteSource::memory(c.gif), {});
        ASSERT_TRUE(analysis.ok()) << e.name << ": " << analysis.reason;
        c.delays = analysis.info.frameDelays;
        cases.push_back(std::move(c));
    }
    ASSERT_FALSE(cases.empty());
    checkLevels(cases);
}

// The generated kinds whose level-2 output, made alone, is larger than
// level 1's: level 2 writes level 1's file, byte for byte, and says so;
// level 3 writes no more; and the progress of the two outputs level 2 makes
// only moves forward, to the end of its range.
TEST(Levels, WhereALevelsOwnOutputIsLargerTheLevelBelowsIsWritten) {
    for (const vltest::AnimationKind& k : {vltest::pixelArtSprite(), vltest::photoAnimation()}) {
        SCOPED_TRACE(k.name);
        const std::vector<uint8_t> gif = k.gif.bytes();
        const LevelRun one = convertAt(gif, leversOf(1), defaultPasses), own = convertAt(gif, alone(2), defaultPasses);
        const LevelRun two = convertAt(gif, leversOf(2), defaultPasses);
        const LevelRun three = convertAt(gif, leversOf(3), defaultPasses);
        for (const LevelRun* r : {&one, &own, &two, &three}) {
            ASSERT_EQ(r->result, 0) << r->report.reason;
            EXPECT_EQ(vltest::compareFrames(r->output, k.gif.expectedFrames(), k.gif.width(), k.gif.height()), "");
        }
        // Otherwise this kind no longer shows the case: find one that does.
        ASSERT_GT(own.output.size(), one.output.size());
        EXPECT_TRUE(two.output == one.output);
        EXPECT_EQ(two.report.levelWritten, 1);
        EXPECT_EQ(two.report.outputBytes, one.output.size());
        EXPECT_LE(three.output.size(), two.output.size());
        EXPECT_EQ(one.report.levelWritten, 1);
        const vltest::RecordingSink& sink = two.sink;
        ASSERT_EQ(sink.ranges.size(), 1u);
        ASSERT_FALSE(sink.positions.empty());
        EXPECT_TRUE(std::is_sorted(sink.positions.begin(), sink.positions.end()));
        EXPECT_EQ(sink.positions.back(), sink.ranges[0]);
        EXPECT_EQ(sink.texts.back(), "100 %");
    }
}

// Nothing written into a device or a pipe can be taken back: the outputs
// are measured first, and the pipe gets the smallest, as a file would.
TEST(Levels, APipeGetsTheSmallestLevelsOutputToo) {
    const std::vector<uint8_t> gif = vltest::pixelArtSprite().gif.bytes();
    const LevelRun file = convertAt(gif, leversOf(2), defaultPasses);
    ASSERT_EQ(file.result, 0) << file.report.reason;
    vltest::TempDir dir;
    const std::string fifo = dir.file("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] { received = vltest::readFile(fifo); });
    const LevelRun piped = convertAt(gif, leversOf(2), defaultPasses, 0, 0, fifo);
    if (piped.result != 0) // a conversion that never opened the pipe: the reader still waits
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    reader.join();
    ASSERT_EQ(piped.result, 0) << piped.report.reason;
    EXPECT_TRUE(received == file.output);
    EXPECT_EQ(piped.report.levelWritten, 1);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"pipe.png"});
}

// The smallest budget a conversion at these levers succeeds in on one
// thread (each refusal says what the step refused needed), and its output.
struct Need {
    uint64_t budget = 0;
    std::vector<uint8_t> output;
};

Need budgetNeeded(const std::vector<uint8_t>& gif, const Levers& levers) {
    uint64_t budget = 1;
    for (int step = 0; step < 8; ++step) {
        LevelRun run = convertAt(gif, levers, 1, budget, 1, "", MethodZlib);
        if (run.result == 0)
            return {budget, std::move(run.output)};
        if (run.report.memoryNeeded <= budget)
            break;
        budget = run.report.memoryNeeded;
    }
    ADD_FAILURE() << "no budget found";
    return {};
}

// A level reserves what the largest of its outputs needs. Where level 1's
// output is RGB (a cleared patch needs a key beside 256 colours) and level
// 2's indexed (the patch is covered before it shows), on a canvas large
// enough for the RGB canvases to outweigh level 2's own buffers, level 2
// needs at least level 1's memory: more than its own output alone.
TEST(Levels, TheMemoryBudgetCoversTheOutputsOfTheLevelsBelow) {
    constexpr uint16_t width = 1600, height = 1100;
    vltest::GifWriter w(width, height);
    w.globalTable(vltest::distinctColors(256)).loop(0);
    vltest::GifImage a = vltest::imageAt(0, 0, width, height, std::vector<uint8_t>(size_t{width} * height));
    for (size_t i = 0; i < a.indices.size(); ++i) // squares of all 256 colours
        a.indices[i] = static_cast<uint8_t>(i % width / 16 + i / width / 16 * 7);
    // A patch cleared after it is shown and covered again by the next one.
    const vltest::GifImage patch = vltest::imageAt(0, 0, 16, 16, std::vector<uint8_t>(256, 3));
    const vltest::GifImage cover = vltest::imageAt(0, 0, 16, 16, std::vector<uint8_t>(256, 9));
    w.graphicControl({1, false, 0, 5}).image(a).graphicControl({2, false, 0, 5}).image(patch);
    w.graphicControl({1, false, 0, 5}).image(cover).trailer();
    const std::vector<uint8_t> gif = w.bytes();
    const Need one = budgetNeeded(gif, leversOf(1)), own = budgetNeeded(gif, alone(2));
    const Need two = budgetNeeded(gif, leversOf(2));
    ASSERT_EQ(vltest::parseApng(one.output).colorType, 2);
    ASSERT_EQ(vltest::parseApng(own.output).colorType, 3);
    ASSERT_LT(own.budget, one.budget);
    EXPECT_GE(two.budget, one.budget);
    EXPECT_TRUE(two.output == own.output); // the smaller, indexed output
    // The analysis behind --info reports what the conversion reserves.
    ConversionRequest request;
    request.method = MethodZlib;
    request.iterations = 1;
    request.threads = 1;
    for (const auto& [levers, need] : {std::pair{leversOf(1), one.budget}, std::pair{leversOf(2), two.budget}}) {
        request.levers = levers;
        const GifAnalysis analysis = analyzeGif(ByteSource::memory(gif), request);
        ASSERT_TRUE(analysis.ok()) << analysis.reason;
        EXPECT_EQ(analysis.info.memoryBytes, need) << "level " << int{levers.level};
    }
}

} // namespace
