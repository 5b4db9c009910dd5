// The reader that verifies conversions: it must refuse every damaged file
// and compare frames by what a viewer shows.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>

#include "apng/apng_check.h"
#include "encoder_fixture.h"
#include "support/apng_reader.h"
#include "support/png_writer.h"

namespace {

using namespace vireloop;
using namespace vltest_apng;

// Five frames that bring in OVER, BACKGROUND and PREVIOUS: a busy frame, a
// small patch on it, the patch gone, the busy frame again, a transparent hole.
Animation disposalAnimation() {
    // One byte of index per pixel on a canvas of 12 by 8, hence the 96 passed to noise and the row
    // step of 12 below.
    Animation a;
    a.width = 12;
    a.height = 8;
    a.format = indexedWithKey();
    const Image busy = noise(96, 3, 16);
    // Both start as copies of busy, so they differ from it nowhere but in the rectangle x 3 to 6,
    // y 2 to 4: 12 pixels, the first at index 2 * 12 + 3 = 27.
    Image patch = busy, hole = busy;
    for (uint32_t y = 2; y < 5; ++y)
        for (uint32_t x = 3; x < 7; ++x) {
            patch[y * 12 + x] = 9;
            hole[y * 12 + x] = uint8_t(a.format.key);
        }
    // The order makes the disposals worth choosing: the patch stands between two equal frames, so
    // restoring what was there before it yields the third frame at once. The hole follows a
    // different noise frame, so it is not a small change on busy.
    a.frames = {busy, patch, busy, noise(96, 4, 16), hole};
    return a;
}

// Truncating matters because the tests write one path again and again: a shorter file must not
// keep the tail of the longer one before it. A failed open or write leaves the stream bad, which
// gives false.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

// True when the check reads the whole file and every frame shows a's canvas.
bool showsEveryFrame(const std::vector<uint8_t>& bytes, const Animation& a, const TempDir& dir) {
    const std::string path = dir.file("check.png");
    if (!writeFile(path, bytes))
        return false;
    ApngCheck check;
    // The expected size and colour type come from the animation, not from the file, so a header
    // that disagrees already ends here. The descriptor goes straight into the check and is not
    // closed in this function.
    if (beginApngCheck(check, open(path.c_str(), O_RDONLY | O_CLOEXEC), a.width, a.height, a.format.colorType) !=
        CheckStatus::Ok)
        return false;
    // Each call moves the check on by one frame, so the frames have to be asked for in file order,
    // and the canvas is compared only after the status says that a frame is there.
    for (const Image& frame : a.frames)
        if (nextCheckedFrame(check) != CheckStatus::Frame || !checkedFrameMatches(check, frame.data(), a.format))
            return false;
    // Damage behind the last frame's data shows up only here: the rest of the file must be read to
    // its end and hold no further frame.
    return nextCheckedFrame(check) == CheckStatus::End;
}

TEST(ApngCheck, RefusesEveryDamagedOrShortenedFile) {
    TempDir dir;
    const Animation a = disposalAnimation();
    ASSERT_EQ(encodeAnimation(a, dir.file("a.png")), ErrorCode::None);
    const std::vector<uint8_t> file = vltest::readFile(dir.file("a.png"));
    // The intact file has to pass first, or the refusals expected below would prove nothing.
    ASSERT_TRUE(showsEveryFrame(file, a, dir));
    // Every byte is guarded: the signature, chunk lengths and types, CRCs
    // over everything else, and nothing may follow IEND.
    for (size_t i = 0; i < file.size(); ++i)
        for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            std::vector<uint8_t> damaged = file;
            // The two masks flip the lowest and the highest bit, so the byte really changes in
            // both rounds: 0x49 becomes 0x48, then 0xC9.
            damaged[i] ^= flip;
            EXPECT_FALSE(showsEveryFrame(damaged, a, dir)) << "byte " << i << " ^ " << int(flip);
        }
    // Lengths run from 0, the empty file, to one byte short of the whole; the full length is left
    // out because it passes.
    for (size_t n = 0; n < file.size(); ++n)
        EXPECT_FALSE(showsEveryFrame(std::vector<uint8_t>(file.begin(), file.begin() + long(n)), a, dir)) << n;
    std::vector<uint8_t> longer = file;
    longer.push_back(0);
    EXPECT_FALSE(showsEveryFrame(longer, a, dir));
}

// A canvas and the file's frame compare by colour and transparency, not by
// their samples.
TEST(ApngCheck, ComparesWhatAViewerShows) {
    TempDir dir;
    Animation a;
    a.width = 4;
    a.height = 1;
    a.format = indexedWithKey(); // 16 colours, index 5 transparent
    a.frames = {{1, 5, 2, 3}};
    ASSERT_EQ(encodeAnimation(a, dir.file("a.png")), ErrorCode::None);
    // The same colours at other indices.
    OutputFormat reordered = a.format;
    // The colour of entry 1 now sits at 7, so a canvas of 7, 5, 2, 3 under this palette shows what
    // the file shows with 1, 5, 2, 3.
    std::swap(reordered.palette[1], reordered.palette[7]);
    // Index 9 given index 2's colour.
    OutputFormat twin = a.format;
    // Three bytes are one RGB entry. Entry 2 keeps its colour, so 2 and 9 now look the same.
    std::memcpy(twin.palette[9], twin.palette[2], 3);
    OutputFormat otherKey = a.format;
    // With the key moved from 5 to 3, the same indices differ from the file in two pixels: the
    // second turns opaque and the last turns transparent.
    otherKey.key = 3;
    // The file stays the same for all cases; each one gives a canvas and the format through which
    // its indices are to be read.
    const struct {
        const char* what;
        OutputFormat format;
        Image canvas;
        bool same;
    } cases[] = {
        {"the frame itself", a.format, {1, 5, 2, 3}, true},
        {"one other colour", a.format, {1, 5, 2, 4}, false},
        {"the same colour at another index", reordered, {7, 5, 2, 3}, true},
        {"an index of the same colour", twin, {1, 5, 9, 3}, true},
        {"opaque where the file is transparent", otherKey, {1, 5, 2, 3}, false},
        {"transparent where the file is opaque", a.format, {5, 5, 2, 3}, false},
    };
    ApngCheck check;
    ASSERT_EQ(beginApngCheck(check, open(dir.file("a.png").c_str(), O_RDONLY | O_CLOEXEC), 4, 1, ColorType::Indexed), CheckStatus::Ok);
    // One frame is read once and then compared with every canvas, which works because comparing
    // does not move the check on.
    ASSERT_EQ(nextCheckedFrame(check), CheckStatus::Frame);
    for (const auto& c : cases)
        EXPECT_EQ(checkedFrameMatches(check, c.canvas.data(), c.format), c.same) << c.what;
    // A file of another size or colour type is refused before anything is allocated.
    ApngCheck wrongSize;
    // The file is 4 by 1, so asking for a height of 2 must fail at the start, before a frame is
    // requested.
    EXPECT_EQ(beginApngCheck(wrongSize, open(dir.file("a.png").c_str(), O_RDONLY | O_CLOEXEC), 4, 2, ColorType::Indexed),
              CheckStatus::Invalid);
    ApngCheck wrongType;
    EXPECT_EQ(beginApngCheck(wrongType, open(dir.file("a.png").c_str(), O_RDONLY | O_CLOEXEC), 4, 1, ColorType::Rgb),
              CheckStatus::Invalid);
}

// Indexed with two fully transparent entries, 5 and 7, and the others opaque.
OutputFormat indexedTwoClear() {
    OutputFormat f = indexedWithKey();
    // The table now covers entries 0 to 7. Entry 6 lies between the two clear ones and needs an
    // explicit 255; entries from 8 on have no alpha in the table, which PNG defines as opaque.
    f.trnsSize = 8;
    f.trns[6] = 255;
    f.trns[7] = 0;
    return f;
}

// With real alpha a frame matches by alpha everywhere and by colour where
// alpha > 0: a transparent pixel's colour is free, nothing else is.
TEST(ApngCheck, ComparesAlphaEverywhereAndColourWhereShown) {
    using Pixels = std::vector<uint8_t>;
    // Four pixels: opaque, partly transparent, fully transparent, opaque. The third is the one
    // whose colour may differ without harm; the grey frame below has the same alphas in the same
    // order.
    const Pixels rgbaFrame = {10, 20, 30, 255, 40, 50, 60, 128, 0, 0, 0, 0, 70, 80, 90, 255};
    const Pixels greyFrame = {10, 255, 40, 128, 0, 0, 70, 255};
    const Pixels indexedFrame = {6, 2, 0, 7};
    const struct {
        const char* what;
        OutputFormat (*format)();
        Pixels file, canvas;
        bool same;
    } cases[] = {
        {"RGBA: the frame itself", rgba, rgbaFrame, rgbaFrame, true},
        {"RGBA: a transparent pixel of another colour", rgba, rgbaFrame,
         {10, 20, 30, 255, 40, 50, 60, 128, 9, 9, 9, 0, 70, 80, 90, 255}, true},
        {"RGBA: partial alpha one higher", rgba, rgbaFrame,
         {10, 20, 30, 255, 40, 50, 60, 129, 0, 0, 0, 0, 70, 80, 90, 255}, false},
        {"RGBA: a partly transparent colour one off", rgba, rgbaFrame,
         {10, 20, 30, 255, 40, 50, 61, 128, 0, 0, 0, 0, 70, 80, 90, 255}, false},
        {"RGBA: opaque where the file is transparent", rgba, rgbaFrame,
         {10, 20, 30, 255, 40, 50, 60, 128, 0, 0, 0, 255, 70, 80, 90, 255}, false},
        {"grey: the frame itself", greyAlpha, greyFrame, greyFrame, true},
        {"grey: a transparent pixel of another level", greyAlpha, greyFrame, {10, 255, 40, 128, 9, 0, 70, 255}, true},
        {"grey: partial alpha one lower", greyAlpha, greyFrame, {10, 255, 40, 127, 0, 0, 70, 255}, false},
        {"indexed: the frame itself", indexedWithAlpha, indexedFrame, indexedFrame, true},
        {"indexed: an entry of another alpha", indexedWithAlpha, indexedFrame, {6, 3, 0, 7}, false},
        {"indexed: the other transparent entry", indexedTwoClear, {7, 1, 2, 3}, {5, 1, 2, 3}, true},
        {"indexed: opaque where both entries are transparent", indexedTwoClear, {7, 1, 2, 3}, {4, 1, 2, 3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Animation a;
        a.width = 4;
        a.height = 1;
        // The file is written and the canvas compared in the same format, so a case differs from
        // its file in the samples alone.
        a.format = c.format();
        a.frames = {c.file};
        ASSERT_EQ(encodeAnimation(a, dir.file("a.png")), ErrorCode::None);
        ApngCheck check;
        ASSERT_EQ(beginApngCheck(check, open(dir.file("a.png").c_str(), O_RDONLY | O_CLOEXEC), 4, 1,
                                 a.format.colorType),
                  CheckStatus::Ok);
        ASSERT_EQ(nextCheckedFrame(check), CheckStatus::Frame);
        EXPECT_EQ(checkedFrameMatches(check, c.canvas.data(), a.format), c.same);
    }
}

// Frames of partly transparent pixels laid OVER partly transparent ones
// (which the converter never writes, but an input may hold) compose as the
// independent renderer composes them, in every colour type with alpha.
TEST(ApngCheck, ComposesPartialAlphaOverAsTheRendererDoes) {
    constexpr uint32_t w = 5, h = 3;
    const struct {
        const char* what;
        int colorType;
        ColorType type;
    } cases[] = {{"grey and alpha", 4, ColorType::GreyAlpha},
                 {"RGBA", 6, ColorType::Rgba},
                 {"indexed", 3, ColorType::Indexed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int channels = vltest::channelsOfColorType(c.colorType);
        vltest::PngSamples first = vltest::patternSamples(w, h, channels, 8, 1);
        vltest::PngSamples second = vltest::patternSamples(3, 2, channels, 8, 2);
        vltest::PngWriter png;
        // Three frames are announced, and 0 plays means endless looping in APNG.
        png.ihdr(w, h, 8, c.colorType).actl(3, 0);
        if (c.colorType == 3) {
            // Sums wrap at 256: palette byte 7 is 7 * 37 + 11 = 270, stored as 14. As 59 is odd,
            // the 256 alphas are all different, so each value from 0 to 255 occurs once.
            std::vector<uint8_t> palette(3 * 256), alpha(256);
            for (size_t i = 0; i < palette.size(); ++i)
                palette[i] = static_cast<uint8_t>(i * 37 + 11);
            for (size_t i = 0; i < alpha.size(); ++i)
                alpha[i] = static_cast<uint8_t>(i * 59);
            // PNG wants the palette before its transparency table, and both before the image data.
            png.plte(palette).trns(alpha);
        }
        // The first frame fills the canvas, and SOURCE stores its partial alphas unchanged, which
        // gives the next frames something partly transparent to blend with.
        png.fctl({w, h, 0, 0, 1, 10, DisposeNone, BlendSource}).idat(vltest::imageStream(first, 8));
        // Covers columns 1 to 3 of rows 1 and 2, then PREVIOUS has to bring back the first frame
        // there.
        png.fctl({3, 2, 1, 1, 1, 10, DisposePrevious, BlendOver}).fdat(vltest::imageStream(second, 8));
        // Covers columns 2 to 4 of rows 0 and 1, so it meets the second frame's area at columns 2
        // and 3 of row 1. A restore that was skipped would show in those two pixels.
        png.fctl({3, 2, 2, 0, 1, 10, DisposeNone, BlendOver}).fdat(vltest::imageStream(second, 8)).iend();
        const vltest::ApngFile file = vltest::parseApng(png.bytes());
        ASSERT_TRUE(file.ok) << file.error;
        std::vector<std::vector<uint8_t>> shown;
        std::string error;
        ASSERT_TRUE(vltest::renderApng(file, shown, &error)) << error;

        TempDir dir;
        ASSERT_TRUE(writeFile(dir.file("p.png"), png.bytes()));
        ApngCheck check;
        ASSERT_EQ(beginApngCheck(check, open(dir.file("p.png").c_str(), O_RDONLY | O_CLOEXEC), w, h, c.type),
                  CheckStatus::Ok);
        // The loop below takes transparency from the separate alpha array, so the check must be in
        // this mode.
        ASSERT_TRUE(check.straightAlpha);
        for (const std::vector<uint8_t>& expected : shown) {
            ASSERT_EQ(nextCheckedFrame(check), CheckStatus::Frame);
            std::vector<uint8_t> composed(size_t{w} * h * 4);
            for (size_t p = 0; p < size_t{w} * h; ++p) {
                // A canvas with one byte per pixel holds a grey level, repeated for red, green and
                // blue; otherwise the first three bytes are the colour. Alpha goes to every fourth
                // byte, for pixel 2 to byte 11.
                const uint8_t* color = check.samples.get() + p * check.canvasBytesPerPixel;
                for (size_t k = 0; k < 3; ++k)
                    composed[4 * p + k] = color[check.canvasBytesPerPixel == 1 ? 0 : k];
                composed[4 * p + 3] = check.alpha[p];
            }
            EXPECT_EQ(vltest::compareRgba(composed, expected, w, h), "");
        }
        EXPECT_EQ(nextCheckedFrame(check), CheckStatus::End);
    }
}

} // namespace
