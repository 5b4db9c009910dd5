// What the driver takes of a PNG input beyond its frames, and how it tells
// of one: 16-bit samples kept where 8 bits cannot hold them, the reader's
// own sentence in a failure, the chunks carried on (and those dropped, with
// a warning), a default image outside the animation kept as such, and the
// input's kind named in the words of a warning. Every output is read back
// by the test support's reader, not by the conversion's own check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "conversion_support.h"
#include "support/apng_reader.h"
#include "support/png_writer.h"
#include "test_files.h"

namespace {

using namespace vireloop;
using vltest::FrameFields;
using vltest::PngSamples;
using vltest::PngWriter;

struct Converted {
    ConversionReport report;
    std::vector<uint8_t> output;
};

Converted convertPng(const std::vector<uint8_t>& png, ConversionRequest request = {}) {
    vltest::TempDir dir;
    const std::string in = dir.file("in.png"), out = dir.file("out.png");
    vltest::writeBytes(in, png);
    request.threads = 1;
    vltest::RecordingSink sink;
    Converted c;
    c.report = runConversion(in, out, request, sink);
    if (c.report.ok())
        c.output = vltest::readFile(out);
    return c;
}

// Every frame as RGBA of two bytes per sample: a 16-bit file's own, an
// 8-bit file's samples v as v * 257.
std::vector<std::vector<uint8_t>> frames16(const std::vector<uint8_t>& png, std::string& error) {
    const vltest::ApngFile file = vltest::parseApng(png);
    std::vector<std::vector<uint8_t>> frames;
    if (!file.ok) {
        error = file.error;
        return frames;
    }
    if (file.bitDepth == 16) {
        vltest::renderApng16(file, frames, &error);
        return frames;
    }
    std::vector<std::vector<uint8_t>> eight;
    if (!vltest::renderApng(file, eight, &error))
        return frames;
    for (const std::vector<uint8_t>& f : eight) {
        std::vector<uint8_t> wide;
        for (uint8_t v : f)
            wide.insert(wide.end(), {v, v});
        frames.push_back(std::move(wide));
    }
    return frames;
}

// The frames of two files are the same, alpha everywhere and colour where
// alpha > 0.
void expectSameFrames(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t w, uint32_t h) {
    std::string error;
    const std::vector<std::vector<uint8_t>> fa = frames16(a, error);
    ASSERT_EQ(error, "");
    const std::vector<std::vector<uint8_t>> fb = frames16(b, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(fa.size(), fb.size());
    for (size_t i = 0; i < fa.size(); ++i)
        EXPECT_EQ(vltest::compareRgba16(fa[i], fb[i], w, h), "") << "frame " << i + 1;
}

// 16-bit samples, each pattern value v as v * 257 when asked, else with a
// low byte that 8 bits lose; alpha (the last channel of types 4 and 6)
// opaque, transparent or partial by position.
PngSamples deepSamples(uint32_t w, uint32_t h, int colorType, bool multiplesOf257, bool partialAlpha,
                       uint32_t seed) {
    const int channels = vltest::channelsOfColorType(colorType);
    PngSamples s = vltest::patternSamples(w, h, channels, 8, seed);
    const bool alpha = colorType == 4 || colorType == 6;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                uint16_t& v = s.at(x, y, c);
                v = static_cast<uint16_t>(multiplesOf257 ? v * 257 : v * 256 + 3);
                if (alpha && c == channels - 1)
                    v = !partialAlpha ? 0xFFFF : (x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 0x8001 : 0xFFFF;
            }
    return s;
}

// A still image, or an animation of two frames (the second a smaller one
// drawn OVER the first) when animated; keyed: a tRNS key of the first
// pixel's colour.
std::vector<uint8_t> deepPng(int colorType, bool multiplesOf257, bool partialAlpha, bool animated,
                             bool keyed = false) {
    const uint32_t w = 12, h = 9;
    const PngSamples first = deepSamples(w, h, colorType, multiplesOf257, partialAlpha, 1);
    PngWriter png;
    png.ihdr(w, h, 16, colorType);
    if (keyed) {
        std::vector<uint8_t> key;
        for (int c = 0; c < first.channels; ++c)
            vltest::putBe16(key, first.at(0, 0, c));
        png.trns(key);
    }
    if (animated)
        png.actl(2, 0).fctl({w, h, 0, 0, 1, 10, 0, 0});
    png.idat(vltest::imageStream(first, 16));
    if (animated)
        png.fctl({5, 4, 3, 2, 3, 20, 0, 1})
            .fdat(vltest::imageStream(deepSamples(5, 4, colorType, multiplesOf257, partialAlpha, 2), 16));
    return png.iend().bytes();
}

// 16-bit inputs convert and verify: whole 16-bit samples in the format
// that holds them (no key at that depth, so transparency takes an alpha
// channel); samples that are all multiples of 257 stay 8-bit.
TEST(PngInputWiring, SixteenBitInputsKeepTheirSamples) {
    struct Row {
        const char* name;
        std::vector<uint8_t> png;
        int bitDepth, colorType;
    };
    const Row rows[] = {
        {"grey", deepPng(0, false, false, false), 16, 0},
        {"RGB, animated", deepPng(2, false, false, true), 16, 2},
        {"RGB with a tRNS key", deepPng(2, false, false, false, true), 16, 6},
        {"grey and partial alpha, animated", deepPng(4, false, true, true), 16, 4},
        {"RGBA with partial alpha, animated", deepPng(6, false, true, true), 16, 6},
        {"RGB of multiples of 257", deepPng(2, true, false, true), 8, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Converted c = convertPng(row.png);
        ASSERT_TRUE(c.report.ok()) << c.report.reason;
        const vltest::ApngFile out = vltest::parseApng(c.output);
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.bitDepth, row.bitDepth);
        if (row.colorType >= 0) {
            EXPECT_EQ(out.colorType, row.colorType);
        }
        expectSameFrames(row.png, c.output, 12, 9);
    }
}

// A failure the reader explains is reported in its words, in a conversion
// and in an analysis alike.
TEST(PngInputWiring, AFailureGivesTheReadersSentence) {
    const uint32_t w = 8, h = 6;
    PngWriter png;
    png.ihdr(w, h, 8, 2).actl(3, 0);
    const PngSamples image = vltest::patternSamples(w, h, 3, 8, 4);
    png.fctl({w, h, 0, 0, 1, 10, 0, 0}).idat(vltest::imageStream(image, 8));
    png.fctl({w, h, 0, 0, 1, 10, 0, 0}).fdat(vltest::imageStream(image, 8));
    png.fctl({w, h, 2, 0, 1, 10, 0, 0}).fdat(vltest::imageStream(image, 8));
    const std::vector<uint8_t> bytes = png.iend().bytes();
    const Converted c = convertPng(bytes);
    EXPECT_EQ(c.report.code, ErrorCode::PngMalformed);
    EXPECT_EQ(c.report.reason, "the PNG file is damaged: the APNG's frame 3 lies outside the canvas");
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("in.png"), bytes);
    const GifAnalysis a = analyzeGif(dir.file("in.png"), ConversionRequest{});
    EXPECT_EQ(a.reason, c.report.reason);
}

// An output that does not show the input's frames is caught and named
// against the input's kind.
TEST(PngInputWiring, AMismatchNamesThePngInput) {
    ConversionRequest request;
    request.corruptFrame = 1;
    const Converted c = convertPng(deepPng(6, true, true, true), request);
    EXPECT_EQ(c.report.code, ErrorCode::OutputMismatch);
    EXPECT_EQ(c.report.reason, "the output does not match the PNG at frame 2");
}

std::vector<std::string> chunkTypes(const std::vector<uint8_t>& png) {
    std::vector<std::string> types;
    for (const vltest::PngChunk& chunk : vltest::parseApng(png).chunks)
        types.push_back(chunk.type);
    return types;
}

bool hasTextOf(const std::vector<uint8_t>& png, const std::string& keyword) {
    for (const vltest::PngChunk& chunk : vltest::parseApng(png).chunks)
        if (chunk.type == "tEXt" && std::string(chunk.data.begin(), chunk.data.end()).rfind(keyword + '\0', 0) == 0)
            return true;
    return false;
}

// The colour chunks are always carried on, before the palette; text,
// metadata and unknown safe-to-copy chunks unless stripped; an unknown chunk
// that is not safe to copy is dropped with a warning. The levers that leave
// out the program's own text leave the input's.
TEST(PngInputWiring, ChunksAreCarriedOnAsAsked) {
    const uint32_t w = 8, h = 6;
    const auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    PngWriter png;
    png.ihdr(w, h, 8, 3)
        .chunk("gAMA", {0, 0, 0xB1, 0x8F})
        .plte({10, 20, 30, 200, 100, 50, 0, 0, 0})
        .chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1})
        .chunk("tEXt", text(std::string("Title") + '\0' + "dots"))
        .chunk("vpAg", {1, 2, 3})
        .chunk("prVT", {4, 5});
    PngSamples image(w, h, 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            image.at(x, y, 0) = static_cast<uint16_t>((x + y) % 3);
    const std::vector<uint8_t> bytes = png.idat(vltest::imageStream(image, 8)).iend().bytes();

    struct Row {
        const char* name;
        bool strip;
        int level;
        std::vector<std::string> kept, dropped;
        bool softwareText;
    };
    const Row rows[] = {
        {"by default", false, 0, {"gAMA", "pHYs", "tEXt", "vpAg"}, {"prVT"}, true},
        {"stripped", true, 0, {"gAMA"}, {"pHYs", "vpAg", "prVT"}, true},
        {"at a level without the program's text", false, 2, {"gAMA", "pHYs", "tEXt", "vpAg"}, {"prVT"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConversionRequest request;
        request.stripMetadata = row.strip;
        if (row.level != 0)
            request.levers = leversOf(row.level);
        const Converted c = convertPng(bytes, request);
        ASSERT_TRUE(c.report.ok()) << c.report.reason;
        const std::vector<std::string> types = chunkTypes(c.output);
        for (const std::string& t : row.kept)
            EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << t;
        for (const std::string& t : row.dropped)
            EXPECT_EQ(std::find(types.begin(), types.end(), t), types.end()) << t;
        EXPECT_LT(std::find(types.begin(), types.end(), "gAMA"), std::find(types.begin(), types.end(), "PLTE"));
        EXPECT_EQ(hasTextOf(c.output, "Title"), !row.strip);
        EXPECT_EQ(hasTextOf(c.output, "Software"), row.softwareText);
        const bool warned = std::any_of(c.report.warnings.begin(), c.report.warnings.end(), [](const std::string& s) {
            return s.find("prVT") != std::string::npos;
        });
        EXPECT_TRUE(warned) << (c.report.warnings.empty() ? "no warning" : c.report.warnings[0]);
        expectSameFrames(bytes, c.output, w, h);
    }
}

// A default image outside the animation stays outside it, with its own
// pixels, also when the animation has a single frame.
TEST(PngInputWiring, ADefaultImageOutsideTheAnimationIsKept) {
    const uint32_t w = 10, h = 7;
    for (uint32_t frames : {1u, 3u}) {
        SCOPED_TRACE(frames);
        PngWriter png;
        png.ihdr(w, h, 8, 6).actl(frames, 0);
        png.idat(vltest::imageStream(vltest::patternSamples(w, h, 4, 8, 9), 8));
        for (uint32_t f = 0; f < frames; ++f) {
            PngSamples s(w, h, 4);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    s.at(x, y, 0) = static_cast<uint16_t>(40 * f + x);
                    s.at(x, y, 3) = (x + f) % 4 == 0 ? 0 : 255;
                }
            png.fctl({w, h, 0, 0, 1, 10, 0, 0}).fdat(vltest::imageStream(s, 8));
        }
        const std::vector<uint8_t> bytes = png.iend().bytes();
        const Converted c = convertPng(bytes);
        ASSERT_TRUE(c.report.ok()) << c.report.reason;
        const vltest::ApngFile in = vltest::parseApng(bytes), out = vltest::parseApng(c.output);
        ASSERT_TRUE(in.ok) << in.error;
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_TRUE(out.animated);
        EXPECT_FALSE(out.defaultImageIsFrame);
        EXPECT_EQ(out.numFrames, frames);
        expectSameFrames(bytes, c.output, w, h);
        // The default image alone: the IDAT of each file as a still image.
        const auto stillOf = [](const vltest::ApngFile& file) {
            PngWriter still;
            still.ihdr(file.width, file.height, file.bitDepth, file.colorType);
            if (!file.plte.empty())
                still.plte(file.plte);
            if (!file.trns.empty())
                still.trns(file.trns);
            std::vector<uint8_t> idat;
            for (const vltest::PngChunk& chunk : file.chunks)
                if (chunk.type == "IDAT")
                    idat.insert(idat.end(), chunk.data.begin(), chunk.data.end());
            return still.idat(idat).iend().bytes();
        };
        expectSameFrames(stillOf(in), stillOf(out), w, h);
    }
}

} // namespace
