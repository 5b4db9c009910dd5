// The PNG reader on valid files: still images of every colour type, bit
// depth, interlace and tRNS form against libpng; the chunks it keeps and
// drops; the animation's fields (default image, delays, plays); passes
// again from the first frame, from memory and from a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "decode_all.h"
#include "support/libpng_decode.h"
#include "support/png_writer.h"
#include "test_files.h"

namespace {

using namespace vireloop;
using vltest::FrameFields;
using vltest::PngSamples;
using vltest::PngWriter;

enum class Trns { None, Key, PaletteAlpha };

struct StillCase {
    int colorType, depth;
    Trns trns;
};

std::vector<StillCase> stillCases() {
    std::vector<StillCase> cases;
    const std::vector<std::pair<int, std::vector<int>>> depths = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    for (const auto& [type, list] : depths)
        for (int depth : list) {
            cases.push_back({type, depth, Trns::None});
            if (type == 0 || type == 2)
                cases.push_back({type, depth, Trns::Key});
            if (type == 3)
                cases.push_back({type, depth, Trns::PaletteAlpha});
        }
    return cases;
}

// A still image of the case, its samples varied, with a key that some
// pixels match or a palette whose first entries are partly transparent.
std::vector<uint8_t> stillPng(const StillCase& c, uint32_t w, uint32_t h, bool interlaced, size_t pieceSize) {
    const int channels = vltest::channelsOfColorType(c.colorType);
    PngSamples image = vltest::patternSamples(w, h, channels, c.depth, w * 31 + h);
    const uint32_t entries = c.depth == 8 ? 200 : 1u << c.depth;
    PngWriter png;
    png.ihdr(w, h, c.depth, c.colorType, interlaced);
    if (c.colorType == 3) {
        for (uint16_t& s : image.samples)
            s = static_cast<uint16_t>(s % entries);
        std::vector<uint8_t> rgb;
        for (uint32_t i = 0; i < entries; ++i)
            for (uint32_t k = 0; k < 3; ++k)
                rgb.push_back(static_cast<uint8_t>(i * 37 + k * 91));
        png.plte(rgb);
        if (c.trns == Trns::PaletteAlpha) { // fewer entries than the palette where it has more than 4
            const std::vector<uint8_t> alpha = {0, 128, 255, 7};
            png.trns({alpha.begin(), alpha.begin() + std::min<uint32_t>(4, entries)});
        }
    }
    if (c.trns == Trns::Key) {
        for (size_t p = 5; p < size_t{w} * h; p += 5)
            for (int k = 0; k < channels; ++k)
                image.samples[p * static_cast<size_t>(channels) + static_cast<size_t>(k)] =
                    image.samples[static_cast<size_t>(k)];
        std::vector<uint8_t> key;
        for (int k = 0; k < channels; ++k)
            vltest::putBe16(key, image.samples[static_cast<size_t>(k)]);
        png.trns(key);
    }
    if (pieceSize == 1)
        png.chunk("IDAT", {}); // an empty one first
    return png.idat(vltest::imageStream(image, c.depth, interlaced), pieceSize).iend().bytes();
}

// Every colour type and bit depth, interlaced and not, with and without
// tRNS, at sizes where Adam7 leaves passes empty, rows end inside a byte
// and the image data are split in every way: the pixels equal libpng's.
TEST(PngReader, StillImagesDecodeAsLibpngDoes) {
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{13, 7}, {1, 1}, {3, 9}, {33, 2}};
    int n = 0;
    for (const StillCase& c : stillCases())
        for (bool interlaced : {false, true})
            for (const auto& [w, h] : sizes) {
                SCOPED_TRACE(testing::Message() << "type " << c.colorType << " depth " << c.depth << " trns "
                                                << static_cast<int>(c.trns) << " interlaced " << interlaced << " "
                                                << w << "x" << h);
                const size_t pieceSize = (n++ % 3) == 0 ? 0 : (n % 3 == 1 ? 7 : 1);
                const std::vector<uint8_t> png = stillPng(c, w, h, interlaced, pieceSize);
                vltest::LibpngImage expected;
                std::string error;
                ASSERT_TRUE(vltest::libpngDecode(png, expected, error)) << error;
                const vltest::Decoded d = vltest::decodeAll(png);
                ASSERT_TRUE(d.error.ok()) << d.error.message;
                ASSERT_EQ(d.frames.size(), 1u);
                EXPECT_FALSE(d.info.animated);
                EXPECT_EQ(d.info.sampleBytes, expected.sampleBytes);
                EXPECT_EQ(d.frames[0].pixels, expected.rgba);
                EXPECT_EQ(d.frames[0].shown, expected.rgba);
                EXPECT_FALSE(d.frames[0].fields.defaultImage);
            }
}

std::vector<uint8_t> rgbaStream(uint32_t w, uint32_t h, uint32_t seed, bool interlaced = false) {
    return vltest::imageStream(vltest::patternSamples(w, h, 4, 8, seed), 8, interlaced);
}

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Colour chunks are kept before PLTE, the chunks that leave the pixels as
// they are wherever they stood, unknown safe-to-copy chunks too; unknown
// chunks that are not safe to copy (bKGD among them) are dropped with one
// warning per type. A second pass keeps nothing twice.
TEST(PngReader, KeepsColorAndMetadataChunksAndDropsUnsafeOnes) {
    PngWriter png;
    png.ihdr(4, 3, 8, 3)
        .chunk("gAMA", {0, 0, 0xB1, 0x8F})
        .chunk("cHRM", std::vector<uint8_t>(32, 1))
        .chunk("sRGB", {0})
        .chunk("iCCP", bytesOf(std::string("icc\0\0xyz", 8)))
        .chunk("cICP", {1, 13, 0, 1})
        .chunk("tEXt", bytesOf(std::string("Title\0test", 10)))
        .plte({1, 2, 3, 4, 5, 6})
        .chunk("bKGD", {1})
        .chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1})
        .chunk("prVt", {9, 9})
        .chunk("prVe", {}) // an empty body has a CRC too
        .chunk("prVT", {8})
        .idat(vltest::imageStream(vltest::PngSamples(4, 3, 1), 8))
        .chunk("tIME", {7, 234, 1, 2, 3, 4, 5})
        .chunk("zTXt", bytesOf(std::string("k\0\0x", 4)))
        .chunk("iTXt", bytesOf(std::string("k\0\0\0\0\0v", 7)))
        .chunk("eXIf", {'M', 'M', 0, 42})
        .chunk("prVT", {8})
        .iend();
    PngReader reader;
    ASSERT_TRUE(reader.open(PngSource::memory(png.bytes())).ok());
    vltest::Decoded d;
    vltest::readPass(reader, d);
    ASSERT_TRUE(d.error.ok()) << d.error.message;
    ASSERT_TRUE(reader.restart().ok());
    vltest::readPass(reader, d);
    ASSERT_TRUE(d.error.ok()) << d.error.message;

    struct Expected {
        const char* type;
        PngChunkRole role;
        PngChunkPlace place;
    };
    const Expected expected[] = {
        {"gAMA", PngChunkRole::Color, PngChunkPlace::BeforePalette},
        {"cHRM", PngChunkRole::Color, PngChunkPlace::BeforePalette},
        {"sRGB", PngChunkRole::Color, PngChunkPlace::BeforePalette},
        {"iCCP", PngChunkRole::Color, PngChunkPlace::BeforePalette},
        {"cICP", PngChunkRole::Color, PngChunkPlace::BeforePalette},
        {"tEXt", PngChunkRole::Metadata, PngChunkPlace::BeforePalette},
        {"pHYs", PngChunkRole::Metadata, PngChunkPlace::BeforeImageData},
        {"prVt", PngChunkRole::Unknown, PngChunkPlace::BeforeImageData},
        {"prVe", PngChunkRole::Unknown, PngChunkPlace::BeforeImageData},
        {"tIME", PngChunkRole::Metadata, PngChunkPlace::AfterImageData},
        {"zTXt", PngChunkRole::Metadata, PngChunkPlace::AfterImageData},
        {"iTXt", PngChunkRole::Metadata, PngChunkPlace::AfterImageData},
        {"eXIf", PngChunkRole::Metadata, PngChunkPlace::AfterImageData},
    };
    const std::vector<PngKeptChunk>& kept = reader.info().chunks;
    ASSERT_EQ(kept.size(), std::size(expected));
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(expected[i].type);
        EXPECT_EQ(kept[i].type, expected[i].type);
        EXPECT_EQ(kept[i].role, expected[i].role);
        EXPECT_EQ(kept[i].place, expected[i].place);
        EXPECT_EQ(kept[i].changesPixels(), expected[i].role == PngChunkRole::Color);
    }
    EXPECT_EQ(kept[0].data, (std::vector<uint8_t>{0, 0, 0xB1, 0x8F}));
    EXPECT_EQ(kept[7].data, (std::vector<uint8_t>{9, 9}));
    EXPECT_TRUE(kept[8].data.empty());
    EXPECT_EQ(reader.info().warnings,
              (std::vector<std::string>{"the bKGD chunk was dropped: it is not safe to copy into a re-encoded image",
                                        "the prVT chunk was dropped 2 times: it is not safe to copy into a "
                                        "re-encoded image"}));
    EXPECT_EQ(reader.info().palette, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.frames[0].pixels, d.frames[1].pixels);
    EXPECT_EQ(d.frames[0].pixels, (std::vector<uint8_t>{1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255,
                                                        1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255,
                                                        1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255}));
}

// An IDAT image before the first fcTL is a default image outside the
// animation: given first, marked, and not composed into the frames; delays
// are kept as exact fractions (a denominator 0 meaning 100) and the play
// count as it is. With the fcTL before IDAT, the IDAT image is frame 1.
TEST(PngReader, DefaultImageDelaysAndPlays) {
    const std::vector<uint8_t> opaque = rgbaStream(6, 5, 1);
    for (bool defaultInAnimation : {false, true}) {
        SCOPED_TRACE(defaultInAnimation);
        PngWriter png;
        png.ihdr(6, 5, 8, 6).actl(3, 5);
        if (defaultInAnimation)
            png.fctl({6, 5, 0, 0, 1, 3, 0, 0}).idat(opaque);
        else
            png.idat(rgbaStream(6, 5, 99)).fctl({6, 5, 0, 0, 1, 3, 0, 0}).fdat(opaque);
        png.fctl({2, 2, 4, 3, 7, 0, 0, 0}).fdat(rgbaStream(2, 2, 2));
        png.fctl({1, 1, 0, 0, 65535, 1000, 0, 0}).fdat(rgbaStream(1, 1, 3)).iend();
        const vltest::Decoded d = vltest::decodeAll(png.bytes());
        ASSERT_TRUE(d.error.ok()) << d.error.message;
        EXPECT_TRUE(d.info.animated);
        EXPECT_EQ(d.info.frameCount, 3u);
        EXPECT_EQ(d.info.plays, 5u);
        EXPECT_EQ(d.info.defaultImageInAnimation, defaultInAnimation);
        ASSERT_EQ(d.frames.size(), defaultInAnimation ? 3u : 4u);
        const size_t first = defaultInAnimation ? 0 : 1;
        if (!defaultInAnimation) {
            const vltest::DecodedFrame& def = d.frames[0];
            EXPECT_TRUE(def.fields.defaultImage);
            EXPECT_EQ(def.pixels, def.shown);
            EXPECT_NE(def.pixels, d.frames[1].pixels);
        }
        const vltest::DecodedFrame& one = d.frames[first];
        EXPECT_FALSE(one.fields.defaultImage);
        EXPECT_EQ(one.fields.index, 0u);
        EXPECT_EQ(one.shown, one.pixels); // opaque, over a transparent canvas
        const std::pair<uint16_t, uint16_t> delays[] = {{1, 3}, {7, 100}, {65535, 1000}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(d.frames[first + i].fields.index, i);
            EXPECT_EQ(d.frames[first + i].fields.delayNum, delays[i].first);
            EXPECT_EQ(d.frames[first + i].fields.delayDen, delays[i].second);
        }
        const FrameRect r = d.frames[first + 1].fields.rect;
        EXPECT_EQ(r.x, 4);
        EXPECT_EQ(r.y, 3);
        EXPECT_EQ(r.width, 2);
        EXPECT_EQ(r.height, 2);
    }
}

// Larger than the input's buffer (noise hardly compresses), so that chunks
// straddle its refills.
std::vector<uint8_t> sampleAnimation(uint32_t plays = 0, uint16_t lastDelay = 1) {
    PngWriter png;
    png.ihdr(200, 150, 8, 6, true).actl(3, plays);
    png.fctl({200, 150, 0, 0, 1, 10, 2, 0}).idat(rgbaStream(200, 150, 5, true), 4099);
    png.fctl({4, 3, 2, 1, 1, 10, 1, 1}).fdat(rgbaStream(4, 3, 6, true), 9);
    png.fctl({5, 5, 4, 2, lastDelay, 10, 0, 1}).fdat(rgbaStream(5, 5, 7, true)).iend();
    return png.bytes();
}

// restart gives the same frames again, from memory and from a file, and a
// pass over a file reads the same bytes as the one before (same checksum).
TEST(PngReader, RestartGivesTheSameFramesFromMemoryAndFile) {
    const std::vector<uint8_t> bytes = sampleAnimation();
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("a.png"), bytes);
    const vltest::Decoded reference = vltest::decodeAll(bytes);
    ASSERT_TRUE(reference.error.ok()) << reference.error.message;
    ASSERT_EQ(reference.frames.size(), 3u);
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile);
        PngReader reader;
        const std::string path = dir.file("a.png");
        ASSERT_TRUE(reader.open(fromFile ? PngSource::file(path) : PngSource::memory(bytes)).ok());
        uint32_t checksum = 0;
        for (int pass = 0; pass < 3; ++pass) {
            if (pass > 0) {
                ASSERT_TRUE(reader.restart().ok());
            }
            vltest::Decoded d;
            vltest::readPass(reader, d);
            ASSERT_TRUE(d.error.ok()) << d.error.message;
            ASSERT_EQ(d.frames.size(), reference.frames.size());
            for (size_t i = 0; i < d.frames.size(); ++i) {
                EXPECT_EQ(d.frames[i].shown, reference.frames[i].shown);
                EXPECT_EQ(d.frames[i].pixels, reference.frames[i].pixels);
            }
            if (pass > 0) {
                EXPECT_EQ(reader.inputChecksum(), checksum);
            }
            checksum = reader.inputChecksum();
        }
        EXPECT_EQ(checksum != 0, fromFile);
        EXPECT_GT(bytes.size(), pngInputBufferSize);
    }
}

// A file rewritten between passes is noticed even when its size and time
// stay the same: by its header when that changed, else by the checksum of
// the pass at its end.
TEST(PngReader, FileRewrittenBetweenPassesIsNoticed) {
    vltest::TempDir dir;
    const std::string path = dir.file("a.png");
    const std::vector<uint8_t> bytes = sampleAnimation();
    const std::vector<std::vector<uint8_t>> rewrites = {sampleAnimation(1), sampleAnimation(0, 2)};
    for (size_t i = 0; i < rewrites.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rewrites[i].size(), bytes.size());
        vltest::writeBytes(path, bytes);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        PngReader reader;
        ASSERT_TRUE(reader.open(PngSource::file(path)).ok());
        vltest::Decoded d;
        vltest::readPass(reader, d);
        ASSERT_TRUE(d.error.ok()) << d.error.message;
        vltest::writeBytes(path, rewrites[i]);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const PngError e = reader.restart();
        d = {};
        if (e.ok())
            vltest::readPass(reader, d);
        EXPECT_EQ(d.frames.size(), i == 0 ? 0u : 3u);
        const PngError& failure = e.ok() ? d.error : e;
        EXPECT_EQ(failure.fault, PngFault::InputChanged) << failure.message;
        EXPECT_EQ(failure.message, "the input changed while it was read");
    }
}

} // namespace
