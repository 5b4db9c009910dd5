// The six candidates of a frame, which of them exist, and which one wins.
#include <gtest/gtest.h>

#include "apng/frame_compressor.h"
#include "apng/frame_optimiser.h"
#include "apng/worker_pool.h"
#include "encoder_fixture.h"
#include "support/apng_reader.h"

namespace {

using namespace vireloop;
using namespace vltest_apng;

bool sameRect(const FrameRect& a, const FrameRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// One digit per candidate in index order: SOURCE then OVER for NONE, the same pair for BACKGROUND,
// then for PREVIOUS. "100010" therefore means SOURCE after NONE and SOURCE after PREVIOUS.
std::string validFlags(const FrameOptimiser& optimiser) {
    std::string flags;
    for (const FrameCandidate& c : optimiser.candidates())
        flags += c.valid ? '1' : '0';
    return flags;
}

// The optimiser of the output side with its frame compressor (zlib, on this
// thread), whose finished frames are kept here instead of being written;
// with a pool, its threads measure the candidates beside this one.
class Optimiser final : public FrameSink {
public:
    Optimiser(const OutputFormat& format, uint32_t width, uint32_t height, WorkerPool* pool = nullptr) {
        ApngSettings settings;
        settings.width = width;
        settings.height = height;
        settings.method = MethodZlib;
        settings.iterations = 1;
        // The geometry comes first because the later steps take it. EXPECT is used since a
        // constructor cannot contain gtest's ASSERT, which returns from the function.
        EXPECT_TRUE(computeGeometry(width, height, uint32_t(format.bytesPerPixel), geometry_));
        EXPECT_EQ(optimiser_.allocateImages(geometry_.canvasBytes), ErrorCode::None);
        EXPECT_EQ(compressor_.setUp(geometry_, settings, *this), ErrorCode::None);
        // Without a pool the thread count passed is 0.
        EXPECT_EQ(optimiser_.setUp(geometry_, format, nullptr, {}, pool, pool != nullptr ? pool->threadCount() : 0),
                  ErrorCode::None);
    }
    // Hands one frame over.
    void add(const Image& frame, uint32_t index) { ASSERT_EQ(optimiser_.optimise(frame.data(), index), ErrorCode::None); }
    // Hands the frames over in order.
    void add(const std::vector<Image>& frames) {
        for (size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(optimiser_.optimise(frames[i].data(), uint32_t(i)), ErrorCode::None);
    }
    // The frames as decided, once the last one has been disposed of too.
    const std::vector<DecidedFrame>& finish() {
        // Each frame's disposal depends on the frame after it, so the last one is still pending
        // until this call. The reference returned points into this object and lasts no longer than
        // it.
        EXPECT_EQ(optimiser_.finish(), ErrorCode::None);
        return frames_;
    }
    const FrameOptimiser& optimiser() const { return optimiser_; }

    // Receives each finished frame; the compressed bytes are ignored, as the tests look at the
    // decision alone.
    ErrorCode writeFrame(const DecidedFrame& frame, uint8_t*, uint32_t) override {
        frames_.push_back(frame);
        return ErrorCode::None;
    }

private:
    CanvasGeometry geometry_;
    // Must stay declared before optimiser_, which is built with a reference to it; members are
    // also destroyed in reverse, so the optimiser goes first.
    FrameCompressor compressor_;
    FrameOptimiser optimiser_{compressor_};
    std::vector<DecidedFrame> frames_;
};

Animation twoOrThree(OutputFormat format, std::vector<Image> frames, uint32_t w, uint32_t h) {
    Animation a;
    a.width = w;
    a.height = h;
    a.format = format;
    a.frames = std::move(frames);
    return a;
}

TEST(CandidateChoice, SmallestValidWinsAndTiesGoToTheLowerIndex) {
    // In the second row 40 stands at 2 and 4, and the lower index wins. The zeros in the row
    // without a key belong to invalid candidates, so ignoring the flags would pick 1 instead of 4.
    const struct {
        const char* what;
        uint32_t sizes[6];
        const char* valid;
        int best;
    } cases[] = {
        {"all equal", {50, 50, 50, 50, 50, 50}, "111111", 0},
        {"NONE before BACKGROUND before PREVIOUS", {60, 70, 40, 70, 40, 70}, "111111", 2},
        {"SOURCE before OVER", {60, 50, 60, 50, 60, 50}, "111111", 1},
        {"strictly smaller only", {60, 60, 59, 59, 58, 58}, "111111", 4},
        {"invalid ignored however small", {60, 1, 1, 1, 1, 1}, "100000", 0},
        {"only 0 and 4 without a key", {60, 0, 0, 0, 30, 0}, "100010", 4},
        {"candidate 0 needs no flag", {10, 20, 20, 20, 20, 20}, "011111", 0},
        {"the last one", {9, 9, 9, 9, 9, 8}, "111111", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FrameCandidate candidates[candidateCount];
        for (int k = 0; k < candidateCount; ++k) {
            // Size and flag are all that is set. Candidate 0 may win with its flag off, as with 10
            // against five times 20, because it is the fallback that every frame has.
            candidates[k].trialSize = c.sizes[k];
            candidates[k].valid = c.valid[k] == '1';
        }
        EXPECT_EQ(chooseCandidate(candidates), c.best);
    }
}

TEST(CandidateChoice, UnchangedFrameGivesOnePixelAtTheOrigin) {
    const Image frame = noise(12 * 8, 3, 16);
    Optimiser o(indexedWithKey(), 12, 8);
    o.add({frame, frame});
    // These are the candidates of the frame handed over last, looked at before finish() is called.
    const FrameCandidate (&candidates)[candidateCount] = o.optimiser().candidates();
    // Nothing changed, but a PNG frame cannot be empty, so the smallest rectangle, one pixel,
    // stands in for it.
    EXPECT_TRUE(sameRect(candidates[0].rect, FrameRect{0, 0, 1, 1}));
    EXPECT_TRUE(sameRect(candidates[1].rect, FrameRect{0, 0, 1, 1}));
    EXPECT_EQ(validFlags(o.optimiser()), "111100"); // frame 1: no PREVIOUS
    const std::vector<DecidedFrame>& frames = o.finish();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(sameRect(frames[1].rect, FrameRect{0, 0, 1, 1}));
}

TEST(CandidateChoice, BottomRightPixelGivesTheLastPixel) {
    const OutputFormat formats[] = {indexedWithKey(), rgbWithoutKey()};
    for (const OutputFormat& format : formats) {
        SCOPED_TRACE(static_cast<int>(format.colorType));
        // For RGB this is 288 bytes, and the last one, 287, is the third channel of pixel 95, at x
        // 11, y 7. A difference in a single channel must count as a change of the whole pixel.
        const size_t bytes = 12 * 8 * size_t(format.bytesPerPixel);
        const Image first = noise(bytes, 4, 16);
        Image second = first;
        second[bytes - 1] ^= 8;
        Optimiser o(format, 12, 8);
        o.add({first, second});
        // Candidate 0 crops to what differs from the shown frame, so it must end up with this one
        // pixel.
        EXPECT_TRUE(sameRect(o.optimiser().candidates()[0].rect, FrameRect{11, 7, 1, 1}));
        const std::vector<DecidedFrame>& frames = o.finish();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_TRUE(sameRect(frames[1].rect, FrameRect{11, 7, 1, 1}));
    }
}

TEST(CandidateChoice, WithoutKeyOnlySourceCropsOfNoneAndPrevious) {
    const size_t bytes = 16 * 10 * 3;
    const Image a = noise(bytes, 5, 4), b = noise(bytes, 6, 4);
    const std::vector<Image> frames = {a, b, a, b, b, a};
    {
        Optimiser o(rgbWithoutKey(), 16, 10);
        // The third frame is needed because PREVIOUS is not open to the first frame's disposal, so
        // its candidates first appear at index 2.
        o.add({a, b, a});
        EXPECT_EQ(validFlags(o.optimiser()), "100010");
    }
    // The same rule is now checked in a written file, read back by the independent parser; the
    // sequence also holds a repeated frame, b after b.
    TempDir dir;
    ASSERT_EQ(encodeAnimation(twoOrThree(rgbWithoutKey(), frames, 16, 10), dir.file("o.png")), ErrorCode::None);
    const vltest::ApngFile file = vltest::parseApng(vltest::readFile(dir.file("o.png")));
    ASSERT_TRUE(file.ok) << file.error;
    for (const vltest::ApngFrame& f : file.frames) {
        EXPECT_EQ(f.blend, BlendSource);
        // Disposing to the background leaves transparent pixels, which RGB without a key cannot
        // express.
        EXPECT_NE(f.dispose, DisposeBackground);
    }
}

TEST(CandidateChoice, ChangedPixelEqualToTheKeyForbidsOverForThatVariant) {
    // Frame 1 turns one pixel transparent: OVER cannot draw it on top of the
    // shown frame (variant NONE), but after disposing to the background that
    // pixel is already transparent, so OVER stays allowed there.
    const OutputFormat format = indexedWithKey();
    Image first(12 * 8, 1);
    Image second = first;
    // Index 20 is x 8, y 1, the pixel that turns transparent. Index 30, x 6, y 2, changes to an
    // opaque colour, so the frame also has a change that OVER could draw.
    second[20] = uint8_t(format.key);
    second[30] = 2;
    Optimiser o(format, 12, 8);
    o.add({first, second});
    // Only the second digit, OVER after NONE, drops out. The last two are PREVIOUS, not available
    // for frame 1.
    EXPECT_EQ(validFlags(o.optimiser()), "1011" "00");
}

// With real alpha OVER lays the new pixel over the shown one: a candidate
// only where that gives the new pixel exactly (it is opaque, or the shown
// pixel is transparent); the output is exact either way.
TEST(CandidateChoice, OverWithAlphaOnlyWhereItDrawsTheNewPixelExactly) {
    using Pixel = std::vector<uint8_t>;
    // Each case gives the bytes of one pixel in two successive frames. The 16-bit samples have
    // their high byte first, so 255, 0 is alpha 0xFF00, not quite opaque, and 0, 255 is 0x00FF,
    // not quite transparent; looking at the high byte alone would get both wrong.
    const struct {
        const char* what;
        OutputFormat (*format)();
        Pixel before, after;
        bool over;
    } cases[] = {
        {"RGBA: opaque over opaque", rgba, {10, 20, 30, 255}, {40, 50, 60, 255}, true},
        {"RGBA: opaque over partial", rgba, {10, 20, 30, 128}, {40, 50, 60, 255}, true},
        {"RGBA: partial over transparent", rgba, {0, 0, 0, 0}, {40, 50, 60, 128}, true},
        {"RGBA: partial over opaque", rgba, {10, 20, 30, 255}, {40, 50, 60, 128}, false},
        {"RGBA: partial over partial, colour only", rgba, {10, 20, 30, 128}, {11, 20, 30, 128}, false},
        {"RGBA: opaque made transparent", rgba, {10, 20, 30, 255}, {0, 0, 0, 0}, false},
        {"RGBA 16: opaque over partial", rgba16, {0, 1, 0, 2, 0, 3, 0x80, 0}, {0, 4, 0, 5, 0, 6, 255, 255}, true},
        {"RGBA 16: partial over transparent", rgba16, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 4, 0, 5, 0, 6, 0, 1}, true},
        {"RGBA 16: alpha 0xFF00 over opaque", rgba16, {0, 1, 0, 2, 0, 3, 255, 255}, {0, 4, 0, 5, 0, 6, 255, 0}, false},
        {"grey 16: partial over alpha 0x00FF", greyAlpha16, {1, 2, 0, 255}, {3, 4, 0x80, 0}, false},
        {"grey: partial over opaque", greyAlpha, {50, 255}, {60, 128}, false},
        {"grey: partial over transparent", greyAlpha, {0, 0}, {60, 128}, true},
        {"grey: opaque over partial", greyAlpha, {50, 64}, {60, 255}, true},
        {"indexed: partial over opaque", indexedWithAlpha, {5}, {2}, false},
        {"indexed: partial over transparent", indexedWithAlpha, {0}, {2}, true},
        {"indexed: opaque over partial", indexedWithAlpha, {2}, {6}, true},
        {"indexed: partial over partial", indexedWithAlpha, {1}, {3}, false},
        {"indexed: opaque made transparent", indexedWithAlpha, {6}, {0}, false},
    };
    constexpr uint32_t w = 6, h = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OutputFormat format = c.format();
        const size_t bpp = size_t(format.bytesPerPixel);
        Image first = pixelNoise(format, w, h, 3);
        // The copy is taken before the pixel is set, so the frames agree everywhere but in that
        // pixel, and it alone decides whether OVER is valid.
        Image second = first;
        // Pixel w + 2 = 8 is x 2, y 1, inside the canvas; its byte offset is 8 for indexed, 32 for
        // RGBA and 64 for 16-bit RGBA.
        std::copy(c.before.begin(), c.before.end(), first.begin() + long(bpp * (w + 2)));
        std::copy(c.after.begin(), c.after.end(), second.begin() + long(bpp * (w + 2)));
        Optimiser o(format, w, h);
        o.add({first, second});
        EXPECT_EQ(o.optimiser().candidates()[candidateIndex(DisposeNone, BlendOver)].valid, c.over);

        TempDir dir;
        const Animation a = twoOrThree(format, {first, second}, w, h);
        // A full encode of the same two frames shows that, with OVER allowed or not, the viewer
        // gets the second frame exactly.
        ASSERT_EQ(encodeAnimation(a, dir.file("o.png")), ErrorCode::None);
        const vltest::ApngFile file = vltest::parseApng(vltest::readFile(dir.file("o.png")));
        std::vector<std::vector<uint8_t>> shown;
        std::string error;
        // Wide samples are rendered and compared in 16 bits, since 8 bits would hide a difference
        // between 0xFF00 and 0xFFFF.
        const bool wide = format.bitDepth == 16;
        ASSERT_TRUE(wide ? vltest::renderApng16(file, shown, &error) : vltest::renderApng(file, shown, &error)) << error;
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(wide ? vltest::compareRgba16(shown[1], toRgba16(format, second, w, h), w, h)
                       : vltest::compareRgba(shown[1], toRgba(format, second, w, h), w, h),
                  "");
    }
}

TEST(CandidateChoice, SecondFrameNeverDisposesThePreviousWay) {
    // Frame 1 equals what was there before frame 0 would be drawn (the key);
    // PREVIOUS may still not be given to frame 0.
    const OutputFormat format = indexedWithKey();
    const Image clear(12 * 8, uint8_t(format.key));
    const Image busy = noise(12 * 8, 7, 16);
    TempDir dir;
    ASSERT_EQ(encodeAnimation(twoOrThree(format, {busy, clear, busy}, 12, 8), dir.file("o.png")), ErrorCode::None);
    const vltest::ApngFile file = vltest::parseApng(vltest::readFile(dir.file("o.png")));
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_EQ(file.frames.size(), 3u);
    // APNG treats PREVIOUS on the first frame as BACKGROUND, so the file must not use it there.
    // Which of the other two is chosen is left open.
    EXPECT_NE(file.frames[0].dispose, DisposePrevious);
}

TEST(CandidateChoice, MeasuredOnAPoolAsOnOneThread) {
    // Frames large enough to be compared in bands: whole-canvas changes, a
    // one-pixel change beside a whole-canvas BACKGROUND rectangle (which the
    // bound leaves unmeasured), and two far-apart changes.
    constexpr uint32_t w = 400, h = 240;
    const OutputFormat format = indexedWithKey();
    const Image a = noise(w * h, 11, 16), b = noise(w * h, 12, 16);
    Image onePixel = b, twoPlaces = b;
    // Row 50, column 70. The next two lines change x 3 in the first row and x 396 in the last, so
    // two pixels stretch the rectangle to 394 by 240.
    onePixel[w * 50 + 70] ^= 1;
    twoPlaces[3] ^= 2;
    twoPlaces[w * h - 4] ^= 2;
    // The sequence also repeats twoPlaces directly, an unchanged frame, and shows it before and
    // after a, where restoring the earlier canvas brings it back.
    const std::vector<Image> frames = {a, b, onePixel, twoPlaces, a, twoPlaces, twoPlaces, b};
    // Declared before the optimisers that use it, so it outlives them.
    WorkerPool pool(4);
    Optimiser one(format, w, h), onPool(format, w, h, &pool);
    std::string flags;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // Both take the frame before either is compared, as candidates() describes the latest
        // frame and the two must be at the same one.
        one.add(frames[i], uint32_t(i));
        onPool.add(frames[i], uint32_t(i));
        flags += validFlags(one.optimiser()) + " ";
        for (int k = 0; k < candidateCount; ++k) {
            const FrameCandidate &x = one.optimiser().candidates()[k], &y = onPool.optimiser().candidates()[k];
            EXPECT_EQ(x.valid, y.valid) << k;
            // An invalid candidate has no result to compare, so its rectangle and size are left
            // alone.
            if (x.valid) {
                EXPECT_TRUE(sameRect(x.rect, y.rect)) << k;
                EXPECT_EQ(x.trialSize, y.trialSize) << k;
            }
        }
    }
    EXPECT_NE(flags.find("1100"), std::string::npos) << flags; // some candidate left unmeasured
    // finish() completes the last frame on both sides. Equal counts are required before the loop,
    // which indexes both lists by the length of the first.
    const std::vector<DecidedFrame> a1 = one.finish(), a2 = onPool.finish();
    ASSERT_EQ(a1.size(), a2.size());
    for (size_t i = 0; i < a1.size(); ++i) {
        EXPECT_TRUE(sameRect(a1[i].rect, a2[i].rect));
        EXPECT_EQ(a1[i].disposeOp, a2[i].disposeOp);
        EXPECT_EQ(a1[i].blendOp, a2[i].blendOp);
    }
}

} // namespace
