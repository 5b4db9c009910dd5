#include <gtest/gtest.h>

#include "support/apng_reader.h"
#include "support/sample_gif.h"

using namespace vltest;

namespace {

Rgb at(const std::vector<uint8_t>& frame, int x, int y, uint8_t* alpha = nullptr) {
    const uint8_t* p = &frame[static_cast<size_t>(y * 96 + x) * 4];
    if (alpha) *alpha = p[3];
    return Rgb{p[0], p[1], p[2]};
}

} // namespace

TEST(SampleGif, CommittedFileIsWhatTheBuilderWrites) {
    auto committed = readFile(sampleGifPath());
    ASSERT_FALSE(committed.empty()) << sampleGifPath();
    EXPECT_EQ(committed, sampleAnimation().bytes()) << "run make_sample_gif to refresh samples/sample.gif";
}

TEST(SampleGif, FramesShowDisposalAndTransparency) {
    GifWriter gif = sampleAnimation();
    auto frames = gif.expectedFrames();
    ASSERT_EQ(frames.size(), 10u);
    const Rgb sky{110, 170, 230}, red{210, 40, 40};
    EXPECT_EQ(at(frames[0], 14, 34), sky);
    EXPECT_EQ(at(frames[1], 14, 34), red);     // the ball
    EXPECT_EQ(at(frames[2], 14, 34), sky);     // disposal 3 took it away again
    EXPECT_EQ(at(frames[1], 9, 29), sky);      // transparent corner of the ball's rectangle
    uint8_t alpha = 0;
    at(frames[5], 80, 40, &alpha);
    EXPECT_EQ(alpha, 255);                     // the sign
    at(frames[5], 56, 30, &alpha);
    EXPECT_EQ(alpha, 255);                     // its transparent corner shows the background
    at(frames[6], 80, 40, &alpha);
    EXPECT_EQ(alpha, 0);                       // disposal 2 left a transparent hole
}
