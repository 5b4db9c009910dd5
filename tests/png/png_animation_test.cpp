// PNG and APNG inputs read as an animation: the canvases handed on in the
// format the rule chose, against libpng (still images) and the reader's own
// composing (animations), with every fully transparent pixel canonical; the
// rectangles said to change; the format each kind of input gets; delays,
// chunks, the file's identity and the failures in the core's words.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "convert/output_format_rule.h"
#include "decode_all.h"
#include "png/png_animation.h"
#include "support/libpng_decode.h"
#include "support/png_writer.h"
#include "test_files.h"

namespace {

using namespace vireloop;
using vltest::FrameFields;
using vltest::PngSamples;
using vltest::PngWriter;

// RGBA 16-bit rows (two bytes per sample, high first) of a canvas in a
// 16-bit format, each fully transparent pixel as zeros.
std::vector<uint8_t> rgba16Of(const OutputFormat& f, const uint8_t* canvas, size_t pixels) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = canvas + i * static_cast<size_t>(f.bytesPerPixel);
        const uint8_t opaque[2] = {0xFF, 0xFF};
        const bool grey = f.colorType == ColorType::Grey || f.colorType == ColorType::GreyAlpha;
        const bool alpha = f.colorType == ColorType::GreyAlpha || f.colorType == ColorType::Rgba;
        const uint8_t* a = alpha ? p + (grey ? 2 : 6) : opaque;
        for (int c = 0; c < 3; ++c)
            out.insert(out.end(), p + (grey ? 0 : 2 * c), p + (grey ? 0 : 2 * c) + 2);
        out.insert(out.end(), a, a + 2);
        if (a[0] == 0 && a[1] == 0)
            std::fill(out.end() - 8, out.end(), uint8_t{0});
    }
    return out;
}

// RGBA 8-bit rows of a canvas in format, back from its samples, each fully
// transparent pixel as zeros; a 16-bit format's as rgba16Of.
std::vector<uint8_t> rgbaOf(const OutputFormat& f, const uint8_t* canvas, size_t pixels) {
    if (f.bitDepth == 16)
        return rgba16Of(f, canvas, pixels);
    std::vector<uint8_t> out;
    auto canonicalise = [&out] {
        if (out[out.size() - 1] == 0)
            std::fill(out.end() - 4, out.end(), uint8_t{0});
    };
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = canvas + i * static_cast<size_t>(f.bytesPerPixel);
        switch (f.colorType) {
        case ColorType::Indexed: {
            const uint8_t a = p[0] < f.trnsSize ? f.trns[p[0]] : 255;
            out.insert(out.end(), {f.palette[p[0]][0], f.palette[p[0]][1], f.palette[p[0]][2], a});
            break;
        }
        case ColorType::Grey: out.insert(out.end(), {p[0], p[0], p[0], uint8_t(f.hasKey && p[0] == f.key ? 0 : 255)}); break;
        case ColorType::Rgb: {
            const bool key = f.hasKey && p[0] == f.keyRed && p[1] == f.keyGreen && p[2] == f.keyBlue;
            out.insert(out.end(), {p[0], p[1], p[2], uint8_t(key ? 0 : 255)});
            break;
        }
        case ColorType::GreyAlpha: out.insert(out.end(), {p[0], p[0], p[0], p[1]}); break;
        case ColorType::Rgba: out.insert(out.end(), p, p + 4); break;
        }
        canonicalise();
    }
    return out;
}

// RGBA rows of 1 or 2 bytes per sample as 8-bit rows, each fully
// transparent pixel as zeros.
std::vector<uint8_t> canonical(const std::vector<uint8_t>& rgba, int sampleBytes) {
    std::vector<uint8_t> out;
    const size_t step = 4 * static_cast<size_t>(sampleBytes);
    for (size_t i = 0; i + step <= rgba.size(); i += step) {
        uint8_t p[4];
        for (size_t c = 0; c < 4; ++c)
            p[c] = rgba[i + c * static_cast<size_t>(sampleBytes)];
        if (p[3] == 0)
            std::memset(p, 0, 4);
        out.insert(out.end(), p, p + 4);
    }
    return out;
}

struct Composed {
    OutputFormat format;
    ColorFacts facts;
    ErrorCode refusal = ErrorCode::None;
    std::vector<std::vector<uint8_t>> canvases; // RGBA 8-bit, back from the format
    std::vector<std::vector<FrameRect>> changed;
    PngError error;
};

// The first pass, the rule, then one composing pass.
Composed compose(PngAnimation& a, bool keepPalette = false) {
    Composed c;
    c.facts.keepPalette = keepPalette;
    c.error = a.firstPass(c.facts);
    if (!c.error.ok())
        return c;
    const FormatChoice choice = chooseOutputFormat(c.facts);
    c.format = choice.format;
    c.refusal = choice.refusal;
    if (c.refusal != ErrorCode::None)
        return c;
    const size_t pixels = size_t{a.width()} * a.height();
    c.error = a.composePass(c.format, [&](const uint8_t* canvas, uint32_t index, const FrameRect* changed, int n) {
        EXPECT_EQ(index, c.canvases.size());
        c.canvases.push_back(rgbaOf(c.format, canvas, pixels));
        c.changed.emplace_back(changed, changed + n);
        return true;
    });
    return c;
}

Composed composeBytes(const std::vector<uint8_t>& png, bool keepPalette = false) {
    PngAnimation a;
    const PngError e = a.open(PngSource::memory(png));
    if (!e.ok()) {
        Composed c;
        c.error = e;
        return c;
    }
    return compose(a, keepPalette);
}

// Still images of every colour type and bit depth, with tRNS keys and
// palette alpha, interlaced and not, give libpng's pixels in whichever
// format the rule picks; 16-bit samples that are multiples of 257 pass as
// 8 bits, others whole in a 16-bit format.
TEST(PngAnimation, StillImagesGiveLibpngsPixels) {
    struct Case {
        int colorType, depth;
        bool key, multiplesOf257;
    };
    const Case cases[] = {{0, 1, false, false}, {0, 2, true, false}, {0, 4, false, false}, {0, 8, true, false},
                          {0, 16, true, true},  {0, 16, false, false}, {2, 8, false, false}, {2, 8, true, false},
                          {2, 16, true, true},  {3, 1, false, false}, {3, 4, true, false},  {3, 8, true, false},
                          {4, 8, false, false}, {4, 16, false, true}, {6, 8, false, false}, {6, 16, false, true},
                          {6, 16, false, false}};
    for (const Case& c : cases)
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << c.colorType << " depth " << c.depth << " key " << c.key
                                            << " interlaced " << interlaced);
            const uint32_t w = 13, h = 11;
            const int channels = vltest::channelsOfColorType(c.colorType);
            PngSamples image = vltest::patternSamples(w, h, channels, c.depth == 16 ? 8 : c.depth, 5);
            if (c.depth == 16)
                for (uint16_t& s : image.samples)
                    s = static_cast<uint16_t>(c.multiplesOf257 ? s * 257 : s * 256 + 3);
            PngWriter png;
            png.ihdr(w, h, c.depth, c.colorType, interlaced);
            if (c.colorType == 3) {
                std::vector<uint8_t> rgb;
                for (uint32_t i = 0; i < (1u << c.depth); ++i)
                    rgb.insert(rgb.end(), {uint8_t(i * 37), uint8_t(i * 91), uint8_t(i * 11)});
                png.plte(rgb);
                if (c.key)
                    png.trns({0, 90, 255});
            } else if (c.key) {
                std::vector<uint8_t> key;
                for (int k = 0; k < channels; ++k)
                    vltest::putBe16(key, image.samples[static_cast<size_t>(k)]);
                png.trns(key);
            }
            png.idat(vltest::imageStream(image, c.depth, interlaced)).iend();
            vltest::LibpngImage expected;
            std::string why;
            ASSERT_TRUE(vltest::libpngDecode(png.bytes(), expected, why)) << why;

            const Composed got = composeBytes(png.bytes());
            ASSERT_TRUE(got.error.ok()) << got.error.message;
            const bool real16 = c.depth == 16 && !c.multiplesOf257;
            EXPECT_EQ(got.facts.needs16Bit, real16);
            EXPECT_EQ(got.refusal, ErrorCode::None);
            EXPECT_EQ(got.format.bitDepth, real16 ? 16 : 8);
            ASSERT_EQ(got.canvases.size(), 1u);
            if (real16) {
                std::vector<uint8_t> wanted = expected.rgba;
                for (size_t i = 0; i + 8 <= wanted.size(); i += 8)
                    if (wanted[i + 6] == 0 && wanted[i + 7] == 0)
                        std::fill(wanted.begin() + long(i), wanted.begin() + long(i) + 8, uint8_t{0});
                EXPECT_EQ(got.canvases[0], wanted);
            } else {
                EXPECT_EQ(got.canvases[0], canonical(expected.rgba, expected.sampleBytes));
            }
            ASSERT_EQ(got.changed[0].size(), 1u);
            EXPECT_EQ(got.changed[0][0].width, static_cast<int32_t>(w));
            EXPECT_EQ(got.changed[0][0].height, static_cast<int32_t>(h));
        }
}

// Frame samples of a kind of content; alpha 0, partial and opaque pixels
// where the kind has them.
enum class Content { FewOpaque, ManyOpaque, BinaryAlpha, FewPartial, ManyPartial, GreyPartial };

PngSamples contentSamples(Content kind, int colorType, uint32_t w, uint32_t h, uint32_t seed) {
    const int channels = vltest::channelsOfColorType(colorType);
    PngSamples s = vltest::patternSamples(w, h, channels, 8, seed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = y * w + x + seed;
            const bool hasAlpha = channels == 2 || channels == 4;
            const int alphaAt = channels - 1;
            switch (kind) {
            case Content::FewOpaque:
            case Content::FewPartial:
            case Content::BinaryAlpha:
                for (int c = 0; c < (hasAlpha ? channels - 1 : channels); ++c)
                    s.at(x, y, c) = static_cast<uint16_t>((p % 5) * 60 + static_cast<uint32_t>(c) * 7);
                break;
            default: break;
            }
            if (!hasAlpha)
                continue;
            if (kind == Content::FewOpaque || kind == Content::ManyOpaque)
                s.at(x, y, alphaAt) = 255;
            else if (kind == Content::BinaryAlpha)
                s.at(x, y, alphaAt) = p % 3 == 0 ? 0 : 255;
            else if (kind == Content::FewPartial)
                s.at(x, y, alphaAt) = p % 3 == 0 ? 0 : p % 3 == 1 ? 255 : 100;
            else
                s.at(x, y, alphaAt) = static_cast<uint16_t>(p % 4 == 0 ? 0 : p % 4 == 1 ? 255 : s.at(x, y, alphaAt));
            if (kind == Content::GreyPartial && channels == 4)
                s.at(x, y, 1) = s.at(x, y, 2) = s.at(x, y, 0);
        }
    return s;
}

// Canvas 24 x 20: every dispose_op after every blend_op, frames at offsets
// and at the edges.
const FrameFields everyOp[] = {{24, 20, 0, 0, 1, 10, 0, 0}, {10, 8, 6, 4, 1, 3, 2, 1}, {12, 12, 0, 0, 7, 0, 1, 1},
                               {12, 12, 12, 8, 1, 10, 2, 0}, {8, 18, 16, 2, 1, 10, 2, 1}, {24, 20, 0, 0, 1, 10, 0, 1},
                               {1, 1, 23, 19, 1, 10, 1, 1}, {6, 6, 18, 14, 1, 10, 0, 0}};

struct AnimationCase {
    const char* name;
    int colorType;
    Content content;
    bool defaultImageOutside;
    bool interlaced;
    bool over; // the frames' own blend_op; SOURCE otherwise
    ColorType expected;
};

// Each kind of animation composes as the reader shows it, in the format the
// rule gives it: opaque or binary alpha in today's key formats, partial
// alpha in an alpha table while its colours fit 256 entries, else grey and
// alpha or RGBA. Outside the rectangles said to change, each canvas equals
// the one before.
TEST(PngAnimation, AnimationsComposeAsTheReaderShowsInTheChosenFormat) {
    const AnimationCase cases[] = {
        {"few opaque colours", 2, Content::FewOpaque, false, false, false, ColorType::Indexed},
        {"many opaque colours", 2, Content::ManyOpaque, false, true, false, ColorType::Rgb},
        {"every grey level, transparency shows: RGB for its key", 0, Content::ManyOpaque, false, false, false,
         ColorType::Rgb},
        {"binary alpha", 6, Content::BinaryAlpha, false, false, true, ColorType::Indexed},
        {"binary alpha, many colours", 6, Content::ManyOpaque, false, false, true, ColorType::Rgb},
        {"few partial", 6, Content::FewPartial, false, false, false, ColorType::Indexed},
        {"few partial, default image outside", 6, Content::FewPartial, true, true, false, ColorType::Indexed},
        {"many partial", 6, Content::ManyPartial, false, false, true, ColorType::Rgba},
        {"grey partial", 4, Content::GreyPartial, false, true, true, ColorType::GreyAlpha},
        {"grey partial in RGBA", 6, Content::GreyPartial, false, false, true, ColorType::GreyAlpha},
    };
    for (const AnimationCase& c : cases) {
        SCOPED_TRACE(c.name);
        PngWriter png;
        png.ihdr(24, 20, 8, c.colorType, c.interlaced).actl(static_cast<uint32_t>(std::size(everyOp)), 3);
        if (c.defaultImageOutside) // opaque white: were it a frame, white would show
            png.idat(vltest::imageStream(contentSamples(Content::ManyOpaque, c.colorType, 24, 20, 99), 8,
                                         c.interlaced));
        for (size_t i = 0; i < std::size(everyOp); ++i) {
            FrameFields f = everyOp[i];
            f.blend = c.over ? f.blend : 0;
            png.fctl(f);
            const auto stream = vltest::imageStream(contentSamples(c.content, c.colorType, f.width, f.height,
                                                                   static_cast<uint32_t>(i) * 7 + 1),
                                                    8, c.interlaced);
            if (i == 0 && !c.defaultImageOutside)
                png.idat(stream);
            else
                png.fdat(stream);
        }
        png.iend();
        const vltest::Decoded d = vltest::decodeAll(png.bytes());
        ASSERT_TRUE(d.error.ok()) << d.error.message;
        const size_t skip = c.defaultImageOutside ? 1 : 0;

        PngAnimation a;
        ASSERT_TRUE(a.open(PngSource::memory(png.bytes())).ok());
        const Composed got = compose(a);
        ASSERT_TRUE(got.error.ok()) << got.error.message;
        EXPECT_EQ(got.format.colorType, c.expected);
        EXPECT_EQ(a.frameCount(), std::size(everyOp));
        EXPECT_EQ(a.loopCount(), 3u);
        EXPECT_EQ(a.defaultImageInAnimation(), !c.defaultImageOutside);
        ASSERT_EQ(got.canvases.size(), std::size(everyOp));
        for (size_t i = 0; i < got.canvases.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(got.canvases[i], canonical(d.frames[i + skip].shown, 1));
            if (i == 0)
                continue;
            std::vector<bool> inside(24 * 20, false);
            for (const FrameRect& r : got.changed[i])
                for (int32_t y = r.y; y < r.y + r.height; ++y)
                    for (int32_t x = r.x; x < r.x + r.width; ++x)
                        inside[static_cast<size_t>(y * 24 + x)] = true;
            for (size_t p = 0; p < inside.size(); ++p) {
                if (!inside[p]) {
                    ASSERT_EQ(0, std::memcmp(&got.canvases[i][p * 4], &got.canvases[i - 1][p * 4], 4)) << p;
                }
            }
        }
        // A second composing pass hands on the same canvases.
        std::vector<std::vector<uint8_t>> again;
        ASSERT_TRUE(a.composePass(got.format, [&](const uint8_t* canvas, uint32_t, const FrameRect*, int) {
                         again.push_back(rgbaOf(got.format, canvas, 24 * 20));
                         return true;
                     }).ok());
        EXPECT_EQ(again, got.canvases);
    }
}

// Asked for, a default image outside the animation counts in the facts and
// comes first, as libpng (which shows only that image) reads it; the frames
// stay as the reader shows them.
TEST(PngAnimation, DefaultImageOutsideTheAnimationWhenAskedFor) {
    PngWriter png;
    png.ihdr(24, 20, 8, 6).actl(2, 0);
    png.idat(vltest::imageStream(contentSamples(Content::ManyOpaque, 6, 24, 20, 99), 8));
    for (uint32_t i = 0; i < 2; ++i)
        png.fctl(everyOp[i]).fdat(vltest::imageStream(
            contentSamples(Content::FewPartial, 6, everyOp[i].width, everyOp[i].height, i + 1), 8));
    png.iend();
    vltest::LibpngImage expected;
    std::string why;
    ASSERT_TRUE(vltest::libpngDecode(png.bytes(), expected, why)) << why;
    const vltest::Decoded d = vltest::decodeAll(png.bytes());
    ASSERT_TRUE(d.error.ok()) << d.error.message;

    PngAnimation a;
    ASSERT_TRUE(a.open(PngSource::memory(png.bytes())).ok());
    ColorFacts facts;
    ASSERT_TRUE(a.firstPass(facts, true).ok());
    EXPECT_FALSE(a.defaultImageInAnimation());
    EXPECT_EQ(a.frameCount(), 2u);
    const OutputFormat f = chooseOutputFormat(facts).format;
    EXPECT_EQ(f.colorType, ColorType::Rgba); // the frames alone fit a palette
    std::vector<std::vector<uint8_t>> images, frames;
    const PngAnimation::ImageSink defaultImage = [&](const uint8_t* image) {
        EXPECT_TRUE(frames.empty());
        images.push_back(rgbaOf(f, image, 24 * 20));
        return true;
    };
    ASSERT_TRUE(a.composePass(f,
                              [&](const uint8_t* canvas, uint32_t, const FrameRect*, int) {
                                  frames.push_back(rgbaOf(f, canvas, 24 * 20));
                                  return true;
                              },
                              &defaultImage)
                    .ok());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0], canonical(expected.rgba, 1));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], canonical(d.frames[1].shown, 1));
    EXPECT_EQ(frames[1], canonical(d.frames[2].shown, 1));
}

// An indexed input keeps its palette's order when asked to and every colour
// shown is one of its entries (their alpha kept); a colour that composing
// makes breaks the order, and the rule orders by use.
TEST(PngAnimation, IndexedInputKeepsItsPaletteOrderWhereItHolds) {
    std::vector<uint8_t> rgb;
    for (uint32_t i = 0; i < 6; ++i)
        rgb.insert(rgb.end(), {uint8_t(200 - i * 30), uint8_t(i * 40), 9});
    const std::vector<uint8_t> alpha = {255, 0, 128, 255, 60};
    for (uint8_t blend : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(int{blend});
        PngWriter png;
        png.ihdr(6, 4, 8, 3).plte(rgb).trns(alpha).actl(2, 0);
        PngSamples first(6, 4, 1), second(3, 2, 1);
        for (size_t i = 0; i < first.samples.size(); ++i)
            first.samples[i] = static_cast<uint16_t>(i % 5 + 1); // entries 1 to 5
        for (size_t i = 0; i < second.samples.size(); ++i)
            second.samples[i] = 2; // alpha 128: over alpha 60 or 255 it makes new colours
        png.fctl({6, 4, 0, 0, 1, 10, 0, 0}).idat(vltest::imageStream(first, 8));
        png.fctl({3, 2, 1, 1, 1, 10, 0, blend}).fdat(vltest::imageStream(second, 8)).iend();
        const Composed got = composeBytes(png.bytes(), true);
        ASSERT_TRUE(got.error.ok()) << got.error.message;
        ASSERT_EQ(got.format.colorType, ColorType::Indexed);
        EXPECT_EQ(got.facts.entryReused, blend == 1);
        if (blend == 0) {
            EXPECT_EQ(got.format.paletteSize, 6);
            for (int j = 0; j < 6; ++j)
                EXPECT_EQ(got.format.palette[j][0], rgb[static_cast<size_t>(j) * 3]) << j;
            EXPECT_EQ(got.format.trnsSize, 5);
            EXPECT_TRUE(got.format.hasKey);
            EXPECT_EQ(got.format.key, 1u);
        } else {
            EXPECT_EQ(got.format.trns[0], 0); // the transparent entry first
        }
        const vltest::Decoded d = vltest::decodeAll(png.bytes());
        ASSERT_EQ(got.canvases.size(), 2u);
        EXPECT_EQ(got.canvases[1], canonical(d.frames[1].shown, 1));
    }
}

// Delays are the fcTL's exact fractions (a denominator 0 read as 100); a
// still image is one frame of 0 / 100 that plays once.
TEST(PngAnimation, DelaysAreExactFractions) {
    PngWriter png;
    png.ihdr(24, 20, 8, 6).actl(static_cast<uint32_t>(std::size(everyOp)), 0);
    for (size_t i = 0; i < std::size(everyOp); ++i) {
        png.fctl(everyOp[i]);
        const auto stream = vltest::imageStream(PngSamples(everyOp[i].width, everyOp[i].height, 4), 8);
        if (i == 0)
            png.idat(stream);
        else
            png.fdat(stream);
    }
    PngAnimation a;
    ASSERT_TRUE(a.open(PngSource::memory(png.iend().bytes())).ok());
    ColorFacts facts;
    ASSERT_TRUE(a.firstPass(facts).ok());
    std::vector<FrameDelay> delays;
    a.delays(delays);
    ASSERT_EQ(delays.size(), std::size(everyOp));
    EXPECT_EQ(delays[1].num, 1);
    EXPECT_EQ(delays[1].den, 3);
    EXPECT_EQ(delays[2].num, 7);
    EXPECT_EQ(delays[2].den, 100);
    EXPECT_EQ(a.loopCount(), 0u);
    EXPECT_EQ(a.frames()[3].dispose, PngDispose::Previous);
    EXPECT_EQ(a.frames()[4].blend, PngBlend::Over);

    PngWriter still;
    still.ihdr(3, 2, 8, 2).idat(vltest::imageStream(PngSamples(3, 2, 3), 8)).iend();
    PngAnimation s;
    ASSERT_TRUE(s.open(PngSource::memory(still.bytes())).ok());
    ASSERT_TRUE(s.firstPass(facts).ok());
    s.delays(delays);
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0].num, 0);
    EXPECT_EQ(delays[0].den, 100);
    EXPECT_EQ(s.frameCount(), 1u);
    EXPECT_EQ(s.loopCount(), 1u);
}

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The colour chunks are always carried on, before the palette where they
// stood; the others (text, time, physical size, unknown safe-to-copy ones)
// unless stripped. An ICC profile holds the output to its kind:
// a grey image with one stays grey, a colour image with only grey pixels
// is not made grey.
TEST(PngAnimation, CopiedChunksAndTheProfilesKind) {
    for (int colorType : {0, 2}) {
        SCOPED_TRACE(colorType);
        // Without the profile, the grey image of 12 levels would be
        // indexed, the colour image of 208 grey levels grey.
        PngSamples image(16, 13, vltest::channelsOfColorType(colorType));
        for (size_t i = 0; i < image.samples.size(); ++i) {
            const size_t pixel = i / static_cast<size_t>(image.channels);
            image.samples[i] = static_cast<uint16_t>(colorType == 0 ? pixel % 12 * 20 : pixel);
        }
        PngWriter png;
        png.ihdr(16, 13, 8, colorType)
            .chunk("gAMA", {0, 0, 0xB1, 0x8F})
            .chunk("iCCP", bytesOf(std::string("icc\0\0xyz", 8)))
            .chunk("tEXt", bytesOf(std::string("Title\0test", 10)))
            .chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1})
            .chunk("prVt", {9, 9})
            .idat(vltest::imageStream(image, 8))
            .chunk("tIME", {7, 234, 1, 2, 3, 4, 5})
            .iend();
        PngAnimation a;
        ASSERT_TRUE(a.open(PngSource::memory(png.bytes())).ok());
        const Composed got = compose(a);
        ASSERT_TRUE(got.error.ok()) << got.error.message;
        EXPECT_EQ(got.format.colorType, colorType == 0 ? ColorType::Grey : ColorType::Indexed);

        auto names = [](const std::vector<CopiedChunk>& chunks) {
            std::string s;
            for (const CopiedChunk& c : chunks)
                s += std::string(c.type, 4) + (c.beforePalette ? "<" : ">") + " ";
            return s;
        };
        EXPECT_EQ(names(a.copiedChunks(false)), "gAMA< iCCP< tEXt< pHYs< prVt< tIME> ");
        EXPECT_EQ(names(a.copiedChunks(true)), "gAMA< iCCP< ");
        EXPECT_EQ(a.copiedChunks(false)[4].data, (std::vector<uint8_t>{9, 9}));
        EXPECT_EQ(a.header().colorType, static_cast<ColorType>(colorType));
        EXPECT_EQ(a.header().bitDepth, 8);
        EXPECT_FALSE(a.header().interlaced);
    }
}

// From a file: its identity is the system's, and a file rewritten between
// passes fails the next pass as changed.
TEST(PngAnimation, FileIdentityAndAFileThatChanged) {
    vltest::TempDir dir;
    const std::string path = dir.file("in.png");
    PngWriter png;
    png.ihdr(5, 4, 8, 6).idat(vltest::imageStream(contentSamples(Content::FewPartial, 6, 5, 4, 1), 8)).iend();
    vltest::writeBytes(path, png.bytes());
    PngAnimation a;
    ASSERT_TRUE(a.open(PngSource::file(path)).ok());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(a.identity(), (FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}));
    ColorFacts facts;
    ASSERT_TRUE(a.firstPass(facts).ok());
    EXPECT_TRUE(facts.partialAlpha);
    EXPECT_TRUE(a.unchanged());
    EXPECT_GT(a.memoryNeeded(), uint64_t{5} * 4 * 4);

    std::vector<uint8_t> other = png.bytes();
    other.push_back(0); // a byte after IEND: the size differs
    vltest::writeBytes(path, other);
    EXPECT_FALSE(a.unchanged());
    const PngError e = a.composePass(chooseOutputFormat(facts).format,
                                     [](const uint8_t*, uint32_t, const FrameRect*, int) { return true; });
    EXPECT_EQ(e.fault, PngFault::InputChanged);
    EXPECT_EQ(coreErrorOf(e).code, ErrorCode::InputChanged);
}

// A small file that announces 2^31 - 1 frames is not taken at its word for
// the memory it needs, and fails the first pass with the count it has.
TEST(PngAnimation, MemoryNeededDoesNotTrustTheAnnouncedFrameCount) {
    PngWriter png;
    png.ihdr(2, 2, 8, 6).actl(0x7FFFFFFF, 0).fctl({2, 2, 0, 0, 1, 10, 0, 0});
    png.idat(vltest::imageStream(PngSamples(2, 2, 4), 8)).iend();
    PngAnimation a;
    ASSERT_TRUE(a.open(PngSource::memory(png.bytes())).ok());
    EXPECT_LT(a.memoryNeeded(), pngDecodeMemory(a.header(), true) + 4096);
    ColorFacts facts;
    const PngError e = a.firstPass(facts);
    EXPECT_EQ(e.fault, PngFault::Malformed);
    EXPECT_EQ(e.message, "the acTL chunk announces 2147483647 frames, but the file has 1");
}

// The reader's failures in the core's vocabulary, the reader's sentence
// carried on as the reason's detail; a stop request stops a pass.
TEST(PngAnimation, FailuresInTheCoresWords) {
    const std::vector<uint8_t> pixels = vltest::imageStream(PngSamples(2, 2, 4), 8);
    PngWriter gap;
    gap.ihdr(2, 2, 8, 6).actl(2, 0).fctl({2, 2, 0, 0, 1, 10, 0, 0}).idat(pixels).sequence(3);
    gap.fctl({2, 2, 0, 0, 1, 10, 0, 0}).fdat(pixels).iend();
    PngWriter critical;
    critical.ihdr(2, 2, 8, 6).chunk("ABCD", {}).idat(pixels).iend();
    std::vector<uint8_t> cut = PngWriter().ihdr(2, 2, 8, 6).idat(pixels).iend().bytes();
    cut.resize(cut.size() - 20);
    struct Case {
        std::vector<uint8_t> png;
        PngLimits limits;
        ErrorCode code;
        std::string reason;
        bool stop = false; // the stop request is set
    };
    PngLimits small;
    small.maxPixels = 3;
    const Case cases[] = {
        {gap.bytes(), {}, ErrorCode::PngMalformed, "the PNG file is damaged: sequence number 1 is missing"},
        {critical.bytes(), {}, ErrorCode::PngUnsupported, "the PNG file has a critical chunk that is not known: "},
        {cut, {}, ErrorCode::PngCutShort, "the PNG file is cut short: the file ends inside "},
        {pixels, {}, ErrorCode::PngSignature, "the file is not a PNG (wrong signature)"},
        {critical.bytes(), small, ErrorCode::PngTooLarge, "the PNG image is larger than the limits allow: "},
        {gap.bytes(), {}, ErrorCode::Cancelled, "stopped", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        PngAnimation a;
        const std::atomic<bool> stop{c.stop};
        PngError e = a.open(PngSource::memory(c.png), c.limits, &stop);
        ColorFacts facts;
        if (e.ok())
            e = a.firstPass(facts);
        const CoreError core = coreErrorOf(e);
        EXPECT_EQ(core.code, c.code);
        const std::string detail = errorDetailText(core);
        const std::string reason = errorText(core.code).reason + (detail.empty() ? "" : ": " + detail);
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason);
    }
}

} // namespace
