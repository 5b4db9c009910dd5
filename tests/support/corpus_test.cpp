/*
 * Checks the suite lookup together with the PNG loader: entries come from corpusEntries() and
 * their frame files go through loadPngRgba(). Tests that read the suite skip when corpusDir() is
 * empty, while the failure test needs no suite because it writes its own bad file.
 */
#include <gtest/gtest.h>

#include "support/corpus.h"

using namespace vltest;

TEST(Corpus, EveryEntryHasLoadableFrames) {
    if (!corpusDir()) GTEST_SKIP() << "GIF test suite not present";
    auto entries = corpusEntries();
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        ASSERT_FALSE(e.framePaths.empty());
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        std::string error;
        ASSERT_TRUE(loadPngRgba(e.framePaths[0], rgba, w, h, &error)) << error;
        EXPECT_GT(w, 0u);
        // Four bytes per pixel; size_t widens the product first, since it could wrap in 32 bits.
        EXPECT_EQ(rgba.size(), size_t{w} * h * 4);
    }
}

TEST(Corpus, FramesAreInFrameOrderAndTransparencyBecomesAlpha) {
    if (!corpusDir()) GTEST_SKIP() << "GIF test suite not present";
    auto entries = corpusEntries();
    auto find = [&](const std::string& name) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const CorpusEntry& e) { return e.name == name; });
        // The pointer leads into entries, so that vector must stay unchanged while the results are
        // in use.
        return it == entries.end() ? nullptr : &*it;
    };
    const CorpusEntry* animated = find("animated_loop");
    const CorpusEntry* still = find("static_transparent");
    if (!animated || !still) GTEST_SKIP() << "expected suite files not present";
    ASSERT_EQ(animated->framePaths.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NE(animated->framePaths[k].find("animated_loop-" + std::to_string(k) + ".png"), std::string::npos);
    ASSERT_EQ(still->framePaths.size(), 1u);

    // A 1-bit palette image with tRNS: some pixels must come out fully transparent.
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(loadPngRgba(still->framePaths[0], rgba, w, h));
    size_t clear = 0;
    // Alpha is the fourth byte of a pixel, so the walk starts at 3. The upper bound below fails a
    // loader that clears the whole image.
    for (size_t i = 3; i < rgba.size(); i += 4) clear += rgba[i] == 0;
    EXPECT_GT(clear, 0u);
    EXPECT_LT(clear, size_t{w} * h);
}

TEST(Corpus, LoadPngRgbaReportsUnreadableFiles) {
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    std::string error;
    EXPECT_FALSE(loadPngRgba("/nonexistent/file.png", rgba, w, h, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    const std::string path = ::testing::TempDir() + "vl_not_a_png.png";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // This file does open, so the failure has to come from its content and carry a different
    // message.
    std::fputs("GIF89a not a png", f);
    std::fclose(f);
    EXPECT_FALSE(loadPngRgba(path, rgba, w, h, &error));
    EXPECT_NE(error.find("Not a PNG"), std::string::npos) << error;
    std::remove(path.c_str());
}
