// Whole conversions of PNG and APNG inputs: each kind of input at -O1 and
// -O2, the output read back by the test support's renderer and compared,
// frame by frame, with the input as that renderer composes it (alpha
// everywhere, colour where alpha > 0), with the delays' exact fractions,
// the play count and, where the input makes it telling, the output's colour
// type; malformed inputs end in a clear failure and no output; a GIF
// converted, then converted again from its own output, shows the GIF's
// frames both times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "conversion_support.h"
#include "support/animation_kinds.h"
#include "support/libpng_decode.h"
#include "support/png_writer.h"
#include "support/timeline.h"

namespace {

using namespace vireloop;
using vltest::FrameFields;
using vltest::PngSamples;
using vltest::PngWriter;

// What a frame's samples hold: Pattern is varied samples over the whole
// range (every alpha level where the type has alpha); the Few ones hold
// five colours, opaque, with alpha 0 or 255, or with alpha 0, 100 and 255;
// ManyBinary holds Pattern's colours with alpha 0 or 255.
enum class Fill { Pattern, FewOpaque, FewBinary, FewPartial, ManyBinary };

PngSamples frameSamples(Fill fill, int colorType, int depth, uint32_t w, uint32_t h, uint32_t seed) {
    const int channels = vltest::channelsOfColorType(colorType);
    PngSamples s = vltest::patternSamples(w, h, channels, depth, seed);
    const bool hasAlpha = colorType == 4 || colorType == 6;
    const int colours = hasAlpha ? channels - 1 : channels;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = y * w + x + seed;
            if (fill != Fill::Pattern && fill != Fill::ManyBinary)
                for (int c = 0; c < colours; ++c)
                    s.at(x, y, c) = static_cast<uint16_t>(((p % 5) * 60 + static_cast<uint32_t>(c) * 7) >> (8 - depth));
            if (!hasAlpha)
                continue;
            uint16_t& a = s.at(x, y, channels - 1);
            if (fill == Fill::FewOpaque)
                a = 255;
            else if (fill == Fill::FewBinary || fill == Fill::ManyBinary)
                a = p % 3 == 0 ? 0 : 255;
            else if (fill == Fill::FewPartial)
                a = p % 3 == 0 ? 0 : p % 3 == 1 ? 255 : 100;
        }
    return s;
}

// Canvas 24 x 20: every dispose_op after every blend_op, frames at offsets
// and at the edges, and delays of exact fractions (a denominator 0 is 100).
constexpr uint32_t canvasWidth = 24, canvasHeight = 20;
const FrameFields everyOp[] = {{24, 20, 0, 0, 1, 30, 0, 0}, {10, 8, 6, 4, 7, 3, 2, 1}, {12, 12, 0, 0, 7, 0, 1, 1},
                               {12, 12, 12, 8, 1, 10, 2, 0}, {8, 18, 16, 2, 0, 10, 2, 1}, {24, 20, 0, 0, 1, 1000, 0, 1},
                               {1, 1, 23, 19, 65535, 1, 1, 1}, {6, 6, 18, 14, 3, 7, 0, 0}};

// What the output's format must be, where the input makes it telling.
enum class Expect {
    Any,
    Indexed,           // a palette, no partial alpha
    IndexedAlphaTable, // a palette with a tRNS entry of partial alpha
    KeyFormat,         // binary alpha in an opaque format: a palette with alpha 0 / 255 entries, or a colour key
    GreyAlpha,
    Rgba,
};

struct InputCase {
    const char* name;
    int colorType, depth;
    Fill fill;
    bool animated = true;
    bool over = true;          // the table's blend_ops; false: every frame SOURCE
    bool key = false;          // a tRNS colour key (types 0 and 2: the first sample of frame 0)
    bool paletteAlpha = false; // type 3: a tRNS of per-entry alpha, partial values among them
    bool interlaced = false;
    size_t idatPiece = 0;      // the data split in chunks of this many bytes (0: one chunk)
    uint32_t plays = 0;
    Expect expected = Expect::Any;
};

std::vector<uint8_t> paletteOf(int depth) {
    std::vector<uint8_t> rgb;
    for (uint32_t i = 0; i < (1u << depth); ++i)
        rgb.insert(rgb.end(), {uint8_t(i * 37), uint8_t(i * 91 + 5), uint8_t(i * 11)});
    return rgb;
}

// The input of a case, interlaced or not as asked (its pixels are the same
// either way).
std::vector<uint8_t> inputOf(const InputCase& c, bool interlaced) {
    PngWriter png;
    png.ihdr(canvasWidth, canvasHeight, c.depth, c.colorType, interlaced);
    if (c.colorType == 3) {
        png.plte(paletteOf(c.depth));
        if (c.paletteAlpha) // entry 1 hidden, then partial levels, the rest opaque
            png.trns({255, 0, 90, 200});
    }
    const size_t frames = c.animated ? std::size(everyOp) : 1;
    auto samplesOf = [&](size_t i) {
        const FrameFields f = c.animated ? everyOp[i] : FrameFields{canvasWidth, canvasHeight};
        return frameSamples(c.fill, c.colorType, c.depth, f.width, f.height, static_cast<uint32_t>(i) * 7 + 1);
    };
    if (c.key) {
        const PngSamples first = samplesOf(0);
        std::vector<uint8_t> key;
        for (int k = 0; k < first.channels; ++k)
            vltest::putBe16(key, first.samples[static_cast<size_t>(k)]);
        png.trns(key);
    }
    if (c.animated)
        png.actl(static_cast<uint32_t>(frames), c.plays);
    for (size_t i = 0; i < frames; ++i) {
        const std::vector<uint8_t> stream = vltest::imageStream(samplesOf(i), c.depth, interlaced);
        if (!c.animated) {
            png.idat(stream, c.idatPiece);
            continue;
        }
        FrameFields f = everyOp[i];
        f.blend = c.over ? f.blend : 0;
        png.fctl(f);
        if (i == 0)
            png.idat(stream, c.idatPiece);
        else
            png.fdat(stream, c.idatPiece);
    }
    return png.iend().bytes();
}

struct Rendered {
    vltest::ApngFile file;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<vltest::Duration> delays;
};

Rendered render(const std::vector<uint8_t>& png) {
    Rendered r;
    r.file = vltest::parseApng(png);
    EXPECT_TRUE(r.file.ok) << r.file.error;
    std::string error;
    EXPECT_TRUE(vltest::renderApng(r.file, r.frames, &error)) << error;
    for (const vltest::ApngFrame& f : r.file.frames)
        r.delays.push_back(vltest::durationOf(f.delayNum, f.delayDen == 0 ? 100 : f.delayDen));
    return r;
}

void expectFormat(const vltest::ApngFile& out, Expect expected) {
    const bool partialEntry =
        std::any_of(out.trns.begin(), out.trns.end(), [](uint8_t a) { return a != 0 && a != 255; });
    switch (expected) {
    case Expect::Any: break;
    case Expect::Indexed:
        EXPECT_EQ(out.colorType, 3);
        EXPECT_FALSE(partialEntry);
        break;
    case Expect::IndexedAlphaTable:
        EXPECT_EQ(out.colorType, 3);
        EXPECT_TRUE(partialEntry);
        break;
    case Expect::KeyFormat:
        EXPECT_TRUE(out.colorType == 0 || out.colorType == 2 || out.colorType == 3) << out.colorType;
        EXPECT_FALSE(out.trns.empty());
        EXPECT_FALSE(partialEntry);
        break;
    case Expect::GreyAlpha: EXPECT_EQ(out.colorType, 4); break;
    case Expect::Rgba: EXPECT_EQ(out.colorType, 6); break;
    }
}

ConversionRequest levelRequest(int level) {
    ConversionRequest request;
    request.levers = leversOf(level);
    return request;
}

vltest::ConversionRun convertPng(const std::vector<uint8_t>& png, const ConversionRequest& request) {
    vltest::TempDir dir;
    vltest::ConversionRun run;
    run.report = runConversion(ByteSource::memory(png), dir.file("out.png"), request, run.sink);
    run.result = run.report.ok() ? 0 : 1;
    run.output = vltest::readFile(dir.file("out.png"));
    return run;
}

// Every colour type at every bit depth up to 8, colour keys and palette
// alpha, interlacing, split data, every dispose_op and blend_op (OVER with
// partial alpha), exact delays and play counts: at each level the output
// shows what the input shows, for as long, as often; and opaque few
// colours become a palette, binary alpha a key format, partial alpha with
// few colours a palette with an alpha table, many grey levels with partial
// alpha grey and alpha, many colours with partial alpha RGBA.
TEST(PngInputConversion, EveryKindOfInputShowsTheSameFramesAtEachLevel) {
    const InputCase cases[] = {
        {"grey 1-bit still", 0, 1, Fill::Pattern, false},
        {"grey 2-bit key", 0, 2, Fill::Pattern, true, true, true},
        {"grey 4-bit interlaced", 0, 4, Fill::Pattern, true, true, false, false, true, 0, 1},
        {"grey 8-bit, data in pieces of 7 bytes", 0, 8, Fill::Pattern, true, true, false, false, false, 7},
        {"RGB few colours, opaque", 2, 8, Fill::FewOpaque, true, false, false, false, false, 0, 0, Expect::Indexed},
        {"RGB key, interlaced", 2, 8, Fill::Pattern, true, true, true, false, true, 0, 3, Expect::KeyFormat},
        {"palette 1-bit", 3, 1, Fill::Pattern, true, true, false, false, false, 0, 2},
        {"palette 2-bit with alpha, still", 3, 2, Fill::Pattern, false, true, false, true, false, 0, 0,
         Expect::IndexedAlphaTable},
        {"palette 4-bit with alpha, interlaced", 3, 4, Fill::Pattern, true, true, false, true, true, 5},
        {"palette 8-bit with alpha", 3, 8, Fill::Pattern, true, true, false, true},
        {"grey and alpha, many levels", 4, 8, Fill::Pattern, true, false, false, false, false, 0, 0, Expect::GreyAlpha},
        {"grey and alpha, interlaced, over", 4, 8, Fill::Pattern, true, true, false, false, true},
        {"RGBA few colours, opaque", 6, 8, Fill::FewOpaque, true, false, false, false, false, 0, 0, Expect::Indexed},
        {"RGBA few colours, binary alpha", 6, 8, Fill::FewBinary, true, false, false, false, false, 0, 0,
         Expect::KeyFormat},
        {"RGBA many colours, binary alpha", 6, 8, Fill::ManyBinary, false, true, false, false, false, 0, 0,
         Expect::KeyFormat},
        {"RGBA few colours, partial alpha", 6, 8, Fill::FewPartial, true, false, false, false, false, 0, 0,
         Expect::IndexedAlphaTable},
        {"RGBA few colours, partial alpha, over", 6, 8, Fill::FewPartial, true, true},
        {"RGBA many colours, partial alpha", 6, 8, Fill::Pattern, true, false, false, false, false, 0, 0, Expect::Rgba},
        {"RGBA partial alpha, over, interlaced, split", 6, 8, Fill::Pattern, true, true, false, false, true, 100, 7},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> input = inputOf(c, c.interlaced);
        // The test renderer reads no interlaced file: the same pixels without
        // interlacing give what the input shows.
        const Rendered expected = render(inputOf(c, false));
        ASSERT_EQ(expected.frames.size(), c.animated ? std::size(everyOp) : 1u);
        if (!c.animated) { // a still image as libpng reads it
            vltest::LibpngImage image;
            std::string why;
            ASSERT_TRUE(vltest::libpngDecode(input, image, why)) << why;
            ASSERT_EQ(vltest::compareRgba(image.rgba, expected.frames[0], canvasWidth, canvasHeight), "");
        }
        for (const int level : {1, 2}) {
            SCOPED_TRACE(level);
            const vltest::ConversionRun run = convertPng(input, levelRequest(level));
            ASSERT_EQ(run.result, 0) << run.report.reason;
            ASSERT_EQ(run.report.outputBytes, run.output.size());
            EXPECT_EQ(vltest::compareFrames(run.output, expected.frames, canvasWidth, canvasHeight), "");
            const Rendered got = render(run.output);
            EXPECT_EQ(got.delays, expected.delays);
            EXPECT_EQ(got.file.animated, c.animated);
            if (c.animated) {
                EXPECT_EQ(got.file.numPlays, c.plays);
            }
            expectFormat(got.file, c.expected);
        }
    }
}

// A 16-bit input converts like an 8-bit one: frames whose samples are all
// multiples of 257 become 8-bit ones; others keep their 16 bits.
TEST(PngInputConversion, SixteenBitInputsShowTheSameFrames) {
    for (const bool multiplesOf257 : {true, false}) {
        SCOPED_TRACE(multiplesOf257);
        PngWriter png;
        png.ihdr(canvasWidth, canvasHeight, 16, 6).actl(static_cast<uint32_t>(std::size(everyOp)), 0);
        for (size_t i = 0; i < std::size(everyOp); ++i) {
            PngSamples s = frameSamples(Fill::Pattern, 6, 8, everyOp[i].width, everyOp[i].height,
                                        static_cast<uint32_t>(i) * 3 + 2);
            for (uint16_t& v : s.samples)
                v = static_cast<uint16_t>(multiplesOf257 ? v * 257 : v * 256 + (v & 7));
            png.fctl(everyOp[i]);
            if (i == 0)
                png.idat(vltest::imageStream(s, 16));
            else
                png.fdat(vltest::imageStream(s, 16));
        }
        png.iend();
        const vltest::ApngFile in = vltest::parseApng(png.bytes());
        std::vector<std::vector<uint8_t>> expected;
        std::string error;
        ASSERT_TRUE(vltest::renderApng16(in, expected, &error)) << error;
        bool composedFit8 = true;
        for (const std::vector<uint8_t>& frame : expected)
            for (size_t b = 0; b + 1 < frame.size(); b += 2)
                composedFit8 = composedFit8 && frame[b] == frame[b + 1];
        for (const int level : {1, 2}) {
            SCOPED_TRACE(level);
            const vltest::ConversionRun run = convertPng(png.bytes(), levelRequest(level));
            ASSERT_EQ(run.result, 0) << run.report.reason;
            const vltest::ApngFile out = vltest::parseApng(run.output);
            ASSERT_TRUE(out.ok) << out.error;
            // 8 bits hold the frames only when every composed sample is
            // a multiple of 257: OVER with partial alpha can make others
            // out of samples that all are.
            EXPECT_EQ(out.bitDepth, multiplesOf257 && composedFit8 ? 8 : 16);
            std::vector<std::vector<uint8_t>> frames;
            ASSERT_TRUE(out.bitDepth == 16 ? vltest::renderApng16(out, frames, &error)
                                           : vltest::renderApng(out, frames, &error))
                << error;
            ASSERT_EQ(frames.size(), expected.size());
            for (size_t f = 0; f < frames.size(); ++f) {
                std::vector<uint8_t> wide = frames[f];
                if (out.bitDepth == 8) { // 8-bit samples v stand for 257 v
                    wide.clear();
                    for (const uint8_t v : frames[f])
                        wide.insert(wide.end(), {v, v});
                }
                EXPECT_EQ(vltest::compareRgba16(wide, expected[f], canvasWidth, canvasHeight), "") << f;
            }
        }
    }
}

// A 4 x 3 RGBA image's header, and an animation's first frame covering it.
PngWriter rgbaHeader() {
    PngWriter png;
    png.ihdr(4, 3, 8, 6);
    return png;
}

std::vector<uint8_t> rgba(uint32_t w, uint32_t h) { return vltest::imageStream(PngSamples(w, h, 4), 8); }

PngWriter animationStart(uint32_t frames) {
    PngWriter png = rgbaHeader();
    png.actl(frames, 0).fctl({4, 3, 0, 0, 1, 10, 0, 0}).idat(rgba(4, 3));
    return png;
}

// A default image that is not part of the animation stays so: libpng
// (which shows only that image) reads it from the output as from the input,
// and the animation shows the input's frames.
TEST(PngInputConversion, ADefaultImageOutsideTheAnimationStaysOutside) {
    PngWriter png;
    png.ihdr(canvasWidth, canvasHeight, 8, 6).actl(static_cast<uint32_t>(std::size(everyOp)), 0);
    png.idat(vltest::imageStream(frameSamples(Fill::Pattern, 6, 8, canvasWidth, canvasHeight, 99), 8));
    for (size_t i = 0; i < std::size(everyOp); ++i)
        png.fctl(everyOp[i]).fdat(vltest::imageStream(
            frameSamples(Fill::FewPartial, 6, 8, everyOp[i].width, everyOp[i].height, static_cast<uint32_t>(i)), 8));
    png.iend();
    const Rendered expected = render(png.bytes());
    ASSERT_FALSE(expected.file.defaultImageIsFrame);
    vltest::LibpngImage before;
    std::string why;
    ASSERT_TRUE(vltest::libpngDecode(png.bytes(), before, why)) << why;
    for (const int level : {1, 2}) {
        SCOPED_TRACE(level);
        const vltest::ConversionRun run = convertPng(png.bytes(), levelRequest(level));
        ASSERT_EQ(run.result, 0) << run.report.reason;
        const Rendered got = render(run.output);
        EXPECT_FALSE(got.file.defaultImageIsFrame);
        EXPECT_EQ(vltest::compareFrames(run.output, expected.frames, canvasWidth, canvasHeight), "");
        vltest::LibpngImage after;
        ASSERT_TRUE(vltest::libpngDecode(run.output, after, why)) << why;
        EXPECT_EQ(vltest::compareRgba(after.rgba, before.rgba, canvasWidth, canvasHeight), "");
    }
}

struct MalformedCase {
    const char* what;
    std::vector<uint8_t> png;
    ErrorCode code;
    std::string reason; // as the report gives it
};

std::vector<MalformedCase> malformedCases() {
    std::vector<MalformedCase> c;
    c.push_back({"wrong CRC", rgbaHeader().chunk("IDAT", rgba(4, 3), 1).iend().bytes(), ErrorCode::PngMalformed,
                 "the PNG file is damaged: the CRC-32 of the IDAT chunk at offset 33 is wrong"});
    c.push_back({"no IEND", rgbaHeader().idat(rgba(4, 3)).bytes(), ErrorCode::PngCutShort,
                 "the PNG file is cut short: the file ends without an IEND chunk"});
    c.push_back({"sequence gap", animationStart(2).sequence(2).fctl({1, 1, 0, 0}).fdat(rgba(1, 1)).iend().bytes(),
                 ErrorCode::PngMalformed, "the PNG file is damaged: sequence number 1 is missing"});
    c.push_back({"frame outside the canvas",
                 animationStart(3).fctl({1, 1, 0, 0}).fdat(rgba(1, 1)).fctl({3, 1, 2, 0}).fdat(rgba(3, 1)).iend().bytes(),
                 ErrorCode::PngMalformed, "the PNG file is damaged: the APNG's frame 3 lies outside the canvas"});
    c.push_back({"fdAT before fcTL", rgbaHeader().actl(1, 0).idat(rgba(4, 3)).fdat(rgba(1, 1)).iend().bytes(),
                 ErrorCode::PngMalformed, "the PNG file is damaged: an fdAT chunk comes before the first fcTL chunk"});
    c.push_back({"unknown critical chunk", rgbaHeader().chunk("ABCD", {1}).idat(rgba(4, 3)).iend().bytes(),
                 ErrorCode::PngUnsupported,
                 "the PNG file has a critical chunk that is not known: the file has a critical chunk \"ABCD\" that "
                 "this reader does not know"});
    c.push_back({"acTL announces more frames", animationStart(3).fctl({1, 1, 0, 0}).fdat(rgba(1, 1)).iend().bytes(),
                 ErrorCode::PngMalformed, "the PNG file is damaged: the acTL chunk announces 3 frames, but the file has 2"});
    c.push_back({"huge IHDR", PngWriter().ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, 6).idat(rgba(4, 3)).iend().bytes(),
                 ErrorCode::PngTooLarge,
                 "the PNG image is larger than the limits allow: the image of 2147483647 x 2147483647 pixels exceeds "
                 "the limit of 268435456 pixels"});
    return c;
}

// Each broken rule ends the conversion at each level with a failure of its
// kind and leaves no output file.
TEST(PngInputConversion, MalformedInputsFailAndLeaveNoOutput) {
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.what);
        for (const int level : {1, 2}) {
            SCOPED_TRACE(level);
            const vltest::ConversionRun run = convertPng(c.png, levelRequest(level));
            EXPECT_EQ(run.result, 1);
            EXPECT_EQ(run.report.code, c.code);
            const std::string kind = errorText(c.code).reason;
            EXPECT_EQ(run.report.reason.substr(0, kind.size()), kind);
            EXPECT_TRUE(run.output.empty());
        }
    }
}

// The failure's reason says what is wrong, wherever the reader finds it.
TEST(PngInputConversion, MalformedInputsSayWhatIsWrong) {
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convertPng(c.png, levelRequest(1)).report.reason, c.reason);
    }
}

// A GIF converted, then its output converted again, shows the GIF's frames
// both times at each level: the same pictures for the same times, as often.
// The second output costs about what the first does (the same frames
// whichever file they came from): at a level that measures palette orders,
// the first output's own order is among those measured.
TEST(PngInputConversion, GifToApngToApngShowsTheGifsFrames) {
    for (vltest::AnimationKind& k : vltest::animationKinds()) {
        SCOPED_TRACE(k.name);
        const uint32_t w = k.gif.width(), h = k.gif.height();
        const auto expected = vltest::gifTimeline(k.gif.expectedFrames(), k.delays, w, h);
        for (const int level : {1, 2}) {
            SCOPED_TRACE(level);
            const vltest::ConversionRun first = convertPng(k.gif.bytes(), levelRequest(level));
            ASSERT_EQ(first.result, 0) << first.report.reason;
            const vltest::ConversionRun second = convertPng(first.output, levelRequest(level));
            ASSERT_EQ(second.result, 0) << second.report.reason;
            for (const std::vector<uint8_t>* png : {&first.output, &second.output}) {
                std::vector<vltest::Shown> shown;
                std::string error;
                ASSERT_TRUE(vltest::apngTimeline(*png, shown, &error)) << error;
                EXPECT_EQ(vltest::compareTimelines(shown, expected, w, h), "");
            }
            EXPECT_EQ(vltest::parseApng(second.output).numPlays, vltest::parseApng(first.output).numPlays);
            // The first output's "Software" text is not carried beside the
            // second's own: at most one such text (none where the level
            // written drops it).
            size_t softwareTexts = 0;
            for (const auto& chunk : vltest::parseApng(second.output).chunks)
                softwareTexts += chunk.type == "tEXt" && chunk.data.size() > 8 &&
                                 std::equal(chunk.data.begin(), chunk.data.begin() + 9, "Software");
            EXPECT_LE(softwareTexts, 1u);
            const double ratio = double(second.output.size()) / double(first.output.size());
            std::printf("[ round trip ] %-40s -O%d %8zu -> %8zu bytes (%.3f)\n", k.name.c_str(), level,
                        first.output.size(), second.output.size(), ratio);
            EXPECT_LE(ratio, 1.03);
        }
    }
}

// The same frames cost about the same whichever file they came from: a
// GIF's frames written by another program as plain RGBA frames (each the
// whole canvas, SOURCE, in an order of colours the program chose) come out
// at -O2 within a few per cent of the GIF's own -O2 output in total, the
// palette ordered by the colours that meet in them as for the GIF.
TEST(PngInputConversion, AnotherProgramsFramesCostWhatTheGifsDo) {
    uint64_t fromGif = 0, fromPng = 0;
    for (vltest::AnimationKind& k : vltest::animationKinds()) {
        SCOPED_TRACE(k.name);
        const uint32_t w = k.gif.width(), h = k.gif.height();
        const std::vector<std::vector<uint8_t>> frames = k.gif.expectedFrames();
        if (w == 0 || h == 0 || frames.empty())
            continue;
        PngWriter png;
        png.ihdr(w, h, 8, 6).actl(static_cast<uint32_t>(frames.size()), 0);
        for (size_t f = 0; f < frames.size(); ++f) {
            png.fctl({w, h, 0, 0, 1, 10, 0, 0});
            PngSamples samples(w, h, 4);
            for (size_t b = 0; b < samples.samples.size(); ++b)
                samples.samples[b] = frames[f][b];
            if (f == 0)
                png.idat(vltest::imageStream(samples, 8));
            else
                png.fdat(vltest::imageStream(samples, 8));
        }
        png.iend();
        const vltest::ConversionRun gif = convertPng(k.gif.bytes(), levelRequest(2));
        const vltest::ConversionRun other = convertPng(png.bytes(), levelRequest(2));
        ASSERT_EQ(gif.result, 0) << gif.report.reason;
        ASSERT_EQ(other.result, 0) << other.report.reason;
        fromGif += gif.output.size();
        fromPng += other.output.size();
    }
    std::printf("[ other program ] -O2 from the GIFs %llu bytes, from RGBA APNGs of their frames %llu (%.3f)\n",
                static_cast<unsigned long long>(fromGif), static_cast<unsigned long long>(fromPng),
                double(fromPng) / double(fromGif));
    EXPECT_LE(double(fromPng), 1.03 * double(fromGif));
}

} // namespace
