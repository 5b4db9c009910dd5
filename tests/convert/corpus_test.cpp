// The shared GIF test suite: every animation converts, and every rendered
// frame equals the frame a browser shows. Skipped when the suite is absent.
#include <gtest/gtest.h>

#include "conversion_support.h"
#include "support/corpus.h"

namespace {

using namespace vireloop;

// The skip and the ASSERTs return from this function only, so the tests below call it as their
// last step. The first bad animation ends the check for its method.
void checkCorpus(CompressionMethod method, bool keepPalette) {
    if (!vltest::corpusDir())
        GTEST_SKIP() << "the shared GIF test suite is not present";
    const auto entries = vltest::corpusEntries();
    // A suite that is present but yields no entries fails here, since the loop would otherwise
    // pass without checking anything.
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        std::vector<std::vector<uint8_t>> expected;
        // Each loaded frame overwrites the size, so the comparison uses that of the last one.
        uint32_t width = 0, height = 0;
        for (const auto& path : e.framePaths) {
            std::vector<uint8_t> rgba;
            std::string error;
            ASSERT_TRUE(vltest::loadPngRgba(path, rgba, width, height, &error)) << error;
            expected.push_back(std::move(rgba));
        }
        const auto run = vltest::runOn(vltest::readFile(e.gifPath), method, 2, keepPalette);
        ASSERT_EQ(run.result, 0) << run.report.reason;
        EXPECT_EQ(vltest::compareFrames(run.output, expected, width, height), "");
    }
}

TEST(Corpus, FramesMatchWithZlib) { checkCorpus(MethodZlib, 0); }
TEST(Corpus, FramesMatchWithTheDefaultMethod) { checkCorpus(Method7zip, 0); }
TEST(Corpus, FramesMatchWithTheKeptPalette) { checkCorpus(MethodZlib, 1); }

} // namespace
