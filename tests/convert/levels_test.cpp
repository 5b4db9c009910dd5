// Every optimisation level, with and without frame merging, on generated
// animations of every kind and on the shared GIF test suite: each output
// shows exactly the GIF's frames for the GIF's delays, and no level writes
// more bytes than the default level does.
#include <gtest/gtest.h>

#include "conversion_support.h"
#include "support/animation_kinds.h"
#include "support/corpus.h"
#include "support/timeline.h"

namespace {

using namespace vireloop;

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

// The default decoder's view of a still image: libpng reads the PNG's image.
std::string libpngDiffers(const std::vector<uint8_t>& png, const Case& c) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("still.png"), png);
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    std::string error;
    if (!vltest::loadPngRgba(dir.file("still.png"), rgba, width, height, &error))
        return "libpng: " + error;
    if (width != c.width || height != c.height)
        return "libpng: wrong size";
    return vltest::compareRgba(rgba, c.frames[0], width, height);
}

void checkLevels(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = vltest::gifTimeline(c.frames, c.delays, c.width, c.height);
        for (bool merge : {false, true}) {
            size_t defaultBytes = 0;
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
                if (level == minLevel)
                    defaultBytes = png.size();
                EXPECT_LE(png.size(), defaultBytes);
            }
        }
    }
}

TEST(Levels, EveryKindOfAnimationIsExactAndNoLargerThanTheDefault) {
    std::vector<Case> cases;
    for (vltest::AnimationKind& k : vltest::animationKinds())
        cases.push_back({k.name, k.gif.bytes(), k.gif.expectedFrames(), k.delays, k.gif.width(), k.gif.height()});
    checkLevels(cases);
}

TEST(Levels, TheSharedSuiteIsExactAndNoLargerThanTheDefault) {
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

} // namespace
