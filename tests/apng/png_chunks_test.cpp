// Byte layout of the output: chunk order, sequence numbers, fcTL fields,
// the tEXt text, the cutting of image data and the tightening of the zlib
// header; an uncommitted output is not left behind.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>

#include "apng/apng_check.h"
#include "apng/png_chunks.h"
#include "encoder_fixture.h"
#include "support/apng_reader.h"
#include "support/libpng_decode.h"

namespace {

using namespace vireloop;
using namespace vltest_apng;

// Keeps file order and repeats, so comparing with a literal list checks the order and the number
// of chunks at once.
std::vector<std::string> chunkTypes(const vltest::ApngFile& file) {
    std::vector<std::string> types;
    for (const vltest::PngChunk& c : file.chunks)
        types.push_back(c.type);
    return types;
}

// Each frame holds one byte per pixel (10 x 7 = 70), so these frames fit only one-byte formats.
// The seed is the frame number plus one, so the frames differ from each other but are the same in
// each run. Tests for wider formats ask for 0 frames, or replace them, and keep only the canvas
// size.
Animation smallAnimation(size_t frames) {
    Animation a;
    a.width = 10;
    a.height = 7;
    a.format = indexedWithKey();
    for (size_t i = 0; i < frames; ++i)
        a.frames.push_back(noise(70, uint32_t(i + 1), 16));
    return a;
}

// Uses EXPECT because an ASSERT cannot return from a function with a result. A failed encode
// therefore still goes on to the parser, and callers must check file.ok before they index into
// chunks or frames. The file stays in dir as out.png, for tests that read it again with another
// reader.
vltest::ApngFile encodeAndParse(const Animation& a, const TempDir& dir) {
    EXPECT_EQ(encodeAnimation(a, dir.file("out.png")), ErrorCode::None);
    return vltest::parseApng(vltest::readFile(dir.file("out.png")));
}

TEST(FileLayout, OneFrameIsAPlainPng) {
    TempDir dir;
    const vltest::ApngFile file = encodeAndParse(smallAnimation(1), dir);
    ASSERT_TRUE(file.ok) << file.error;
    // A single frame without a hidden default image needs no acTL and no fcTL. The tEXt chunk
    // comes from the default software text of the fixture's Animation.
    EXPECT_EQ(chunkTypes(file), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "tEXt", "IEND"}));
    EXPECT_FALSE(file.animated);
}

// The alpha formats: an alpha channel at 8 bits and no tRNS, or a palette
// with a tRNS of exactly the entries given; libpng reads the default image.
TEST(FileLayout, AlphaTypesAreWritten) {
    const std::vector<std::string> alphaChannel = {"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "tEXt", "IEND"};
    const struct {
        const char* name;
        OutputFormat (*format)();
        std::vector<std::string> chunks;
    } cases[] = {
        {"indexed", indexedWithAlpha, {"IHDR", "acTL", "PLTE", "tRNS", "fcTL", "IDAT", "fcTL", "fdAT", "tEXt", "IEND"}},
        {"grey and alpha", greyAlpha, alphaChannel},
        {"RGBA", rgba, alphaChannel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Only the canvas size is wanted here. The frames are made below, once the format and so
        // the bytes per pixel are known.
        Animation a = smallAnimation(0);
        a.format = c.format();
        // The formats with an alpha channel get a tRNS size on purpose: PNG forbids tRNS for these
        // colour types, and the expected lists prove that the writer leaves it out.
        a.format.trnsSize = a.format.colorType == ColorType::Indexed ? a.format.trnsSize : 6; // ignored with alpha
        a.frames = {pixelNoise(a.format, a.width, a.height, 1), pixelNoise(a.format, a.width, a.height, 2)};
        const vltest::ApngFile file = encodeAndParse(a, dir);
        ASSERT_TRUE(file.ok) << file.error;
        EXPECT_EQ(chunkTypes(file), c.chunks);
        EXPECT_EQ(file.bitDepth, 8);
        EXPECT_EQ(file.colorType, int(a.format.colorType));
        if (a.format.colorType == ColorType::Indexed) {
            // Compares the whole vector, so a tRNS padded to the palette size or cut short after
            // the last transparent entry would fail.
            EXPECT_EQ(file.trns, std::vector<uint8_t>(a.format.trns, a.format.trns + a.format.trnsSize));
        }
        // libpng decodes the IDAT image alone. No hidden default image is set, so that image has
        // to be frame 0.
        vltest::LibpngImage image;
        std::string error;
        ASSERT_TRUE(vltest::libpngDecode(vltest::readFile(dir.file("out.png")), image, error)) << error;
        EXPECT_EQ(vltest::compareRgba(image.rgba, toRgba(a.format, a.frames[0], a.width, a.height), a.width, a.height),
                  "");
    }
}

// Copied chunks go before PLTE or after tRNS as asked, in their order, with
// their data and CRCs, and the output's own reader reads past them.
TEST(FileLayout, CopiedChunksStandInTheirPlaces) {
    TempDir dir;
    Animation a = smallAnimation(2);
    const std::vector<uint8_t> text = {'T', 'i', 't', 'l', 'e', 0, 'C', 'a', 't'};
    // The two positions are mixed on purpose: true means before PLTE, false after tRNS. The given
    // order gAMA, tEXt, sRGB, pHYs must come out as gAMA, sRGB on one side and tEXt, pHYs on the
    // other, each side keeping its own order.
    a.copiedChunks = {{{'g', 'A', 'M', 'A'}, {0, 0, 0xB1, 0x8F}, true},
                      {{'t', 'E', 'X', 't'}, text, false},
                      {{'s', 'R', 'G', 'B'}, {0}, true},
                      {{'p', 'H', 'Y', 's'}, {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}, false}};
    const vltest::ApngFile file = encodeAndParse(a, dir);
    ASSERT_TRUE(file.ok) << file.error; // the CRCs among what is checked
    EXPECT_EQ(chunkTypes(file), (std::vector<std::string>{"IHDR", "acTL", "gAMA", "sRGB", "PLTE", "tRNS", "tEXt",
                                                          "pHYs", "fcTL", "IDAT", "fcTL", "fdAT", "tEXt", "IEND"}));
    // Positions in the list just checked: 2 is gAMA, 6 is the copied tEXt and 7 is pHYs. The tEXt
    // at 12 is the writer's own software text.
    EXPECT_EQ(file.chunks[2].data, a.copiedChunks[0].data);
    EXPECT_EQ(file.chunks[6].data, text);
    EXPECT_EQ(file.chunks[7].data, a.copiedChunks[3].data);

    ApngCheck check;
    const std::string path = dir.file("out.png");
    ASSERT_EQ(beginApngCheck(check, open(path.c_str(), O_RDONLY | O_CLOEXEC), a.width, a.height, a.format.colorType),
              CheckStatus::Ok);
    // The reader goes forward one canvas at a time: each nextCheckedFrame makes the next canvas
    // the current one, and checkedFrameMatches compares that one. One further call after the last
    // frame must report End, which shows that no extra frame was written.
    for (const Image& frame : a.frames) {
        ASSERT_EQ(nextCheckedFrame(check), CheckStatus::Frame);
        EXPECT_TRUE(checkedFrameMatches(check, frame.data(), a.format));
    }
    EXPECT_EQ(nextCheckedFrame(check), CheckStatus::End);
}

// A hidden default image: IDAT before the first fcTL, every frame in fdAT,
// acTL counting the frames only (also a single one); libpng reads the
// image, the renderer and the output's reader the frames after it.
TEST(FileLayout, HiddenDefaultImageComesBeforeTheAnimation) {
    // The second case shows that one frame is still written as an animation when a hidden image
    // stands before it, unlike the plain PNG that a single frame gives otherwise. Its list has no
    // tEXt, as the levers of level 2 leave it out.
    const struct {
        const char* what;
        OutputFormat (*format)();
        size_t frames;
        Levers levers;
        std::vector<std::string> chunks;
    } cases[] = {
        {"indexed, two frames", indexedWithKey, 2, {},
         {"IHDR", "acTL", "PLTE", "tRNS", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "tEXt", "IEND"}},
        {"RGBA, one frame, level 2", rgba, 1, leversOf(2), {"IHDR", "acTL", "IDAT", "fcTL", "fdAT", "IEND"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Animation a = smallAnimation(0);
        a.format = c.format();
        a.levers = c.levers;
        a.method = Method7zip;
        for (size_t i = 0; i < c.frames; ++i)
            a.frames.push_back(pixelNoise(a.format, a.width, a.height, uint32_t(i + 1)));
        // The seed is far from the frame seeds 1 and 2, so a mix-up of the hidden image with a
        // frame shows up in the pixel comparisons.
        a.defaultImage = pixelNoise(a.format, a.width, a.height, 99);
        const vltest::ApngFile file = encodeAndParse(a, dir);
        ASSERT_TRUE(file.ok) << file.error;
        EXPECT_EQ(chunkTypes(file), c.chunks);
        EXPECT_FALSE(file.defaultImageIsFrame);
        EXPECT_EQ(file.numFrames, c.frames);
        // IDAT carries no sequence number, so the numbering starts at the first fcTL with 0 and
        // its fdAT takes 1, although the hidden image stands before both.
        EXPECT_EQ(file.frames[0].sequence, 0u);
        EXPECT_EQ(file.frames[0].dataSequences, (std::vector<uint32_t>{1}));

        vltest::LibpngImage image;
        std::string error;
        ASSERT_TRUE(vltest::libpngDecode(vltest::readFile(dir.file("out.png")), image, error)) << error;
        EXPECT_EQ(vltest::compareRgba(image.rgba, toRgba(a.format, a.defaultImage, a.width, a.height), a.width,
                                      a.height),
                  "");
        std::vector<std::vector<uint8_t>> shown;
        ASSERT_TRUE(vltest::renderApng(file, shown, &error)) << error;
        // The hidden image must not count as a shown frame, so the sizes are equal and not one
        // apart.
        ASSERT_EQ(shown.size(), c.frames);
        for (size_t i = 0; i < c.frames; ++i)
            EXPECT_EQ(vltest::compareRgba(shown[i], toRgba(a.format, a.frames[i], a.width, a.height), a.width,
                                          a.height),
                      "");

        const std::string path = dir.file("out.png");
        ApngCheck check;
        // The last argument tells the reader to expect a hidden default image. It then returns
        // that image as the first checked frame, with showsDefault set, and the animation frames
        // after it.
        ASSERT_EQ(beginApngCheck(check, open(path.c_str(), O_RDONLY | O_CLOEXEC), a.width, a.height,
                                 a.format.colorType, true),
                  CheckStatus::Ok);
        ASSERT_EQ(nextCheckedFrame(check), CheckStatus::Frame);
        EXPECT_TRUE(check.showsDefault);
        EXPECT_TRUE(checkedFrameMatches(check, a.defaultImage.data(), a.format));
        for (const Image& frame : a.frames) {
            ASSERT_EQ(nextCheckedFrame(check), CheckStatus::Frame);
            EXPECT_TRUE(checkedFrameMatches(check, frame.data(), a.format));
        }
        EXPECT_EQ(nextCheckedFrame(check), CheckStatus::End);
        ApngCheck unexpected; // a conversion that wrote none refuses such a file
        EXPECT_EQ(beginApngCheck(unexpected, open(path.c_str(), O_RDONLY | O_CLOEXEC), a.width, a.height,
                                 a.format.colorType),
                  CheckStatus::Invalid);
    }
}

// The default image comes once, before the frames, and only when announced.
TEST(FileLayout, HiddenDefaultImageOutOfTurnIsRefused) {
    TempDir dir;
    const Animation a = smallAnimation(2);
    // The encoder is driven by hand here, because encodeAnimation would make the calls in the
    // right order.
    ApngSettings settings;
    settings.width = a.width;
    settings.height = a.height;
    settings.frameCount = 2;
    settings.method = MethodZlib;
    for (const bool announced : {false, true}) {
        SCOPED_TRACE(announced ? "announced, given after a frame" : "not announced");
        settings.hiddenDefaultImage = announced;
        ApngEncoder enc;
        ASSERT_EQ(allocateFrameImages(enc, a.frames[0].size()), ErrorCode::None);
        ASSERT_EQ(startOutput(enc, dir.file("out.png"), a.format, settings), ErrorCode::None);
        // In the announced round the frame comes first and must be refused. The image that follows
        // is refused as well, so a wrong order cannot be mended afterwards. In the other round no
        // frame is given, and the image fails only because the settings did not announce it.
        if (announced) {
            EXPECT_NE(optimiseFrame(enc, a.frames[0].data(), 0), ErrorCode::None); // the frame waits for the image
        }
        EXPECT_NE(writeDefaultImage(enc, a.frames[1].data()), ErrorCode::None);
        // The output was started but can no longer be completed, so it is given up before the next
        // round starts one under the same name.
        abandonOutput(enc);
    }
}

// A chunk that is critical, has its reserved bit set, is no name, or is one
// the writer makes or places itself would break the file: refused, and no
// file is left.
TEST(FileLayout, ChunksThatCannotBeCopiedAreRefused) {
    // IDAT and PLTE are critical, as their capital first letter says. The next four are ancillary,
    // but the writer makes them itself. In gAmA the small third letter is the reserved bit, and
    // g4MA has a digit where PNG allows letters only.
    for (const char* type : {"IDAT", "PLTE", "tRNS", "acTL", "fcTL", "fdAT", "gAmA", "g4MA"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        Animation a = smallAnimation(1);
        CopiedChunk chunk{{}, {1}, false};
        // Copies the four letters without the terminating zero, since a chunk type is exactly four
        // bytes.
        std::memcpy(chunk.type, type, 4);
        a.copiedChunks = {chunk};
        EXPECT_EQ(encodeAnimation(a, dir.file("out.png")), ErrorCode::Internal);
        EXPECT_FALSE(std::ifstream(dir.file("out.png")).good());
    }
}

TEST(FileLayout, TwoFramesAreNumberedWithoutGaps) {
    TempDir dir;
    Animation a = smallAnimation(2);
    a.format = rgbWithoutKey(); // no PLTE, no tRNS
    // 210 bytes are 10 x 7 pixels of 3 bytes; the 70-byte frames from smallAnimation would be too
    // short for this format.
    a.frames = {noise(210, 1), noise(210, 2)};
    const vltest::ApngFile file = encodeAndParse(a, dir);
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(chunkTypes(file), (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "tEXt", "IEND"}));
    ASSERT_EQ(file.frames.size(), 2u);
    EXPECT_EQ(file.frames[0].sequence, 0u);
    EXPECT_EQ(file.frames[1].sequence, 1u);
    // fcTL and fdAT share one counter: the first fcTL is 0, its IDAT takes no number, the second
    // fcTL is 1 and its fdAT is 2.
    EXPECT_EQ(file.frames[1].dataSequences, (std::vector<uint32_t>{2}));
    EXPECT_EQ(file.numFrames, 2u);
}

TEST(FileLayout, HeaderTrailerAndFrameControlFields) {
    TempDir dir;
    Animation a = smallAnimation(3);
    a.delays = {{7, 100}, {1, 30}, {3, 0}}; // written as given: thirtieths, a denominator of 0
    a.loopCount = 0;
    a.softwareText = "Some program 2.0";
    // The raw bytes are kept beside the parsed file because the end of the file is compared byte
    // by byte below. EXPECT is used inside the lambda as it returns a value.
    const std::vector<uint8_t> bytes = [&] {
        EXPECT_EQ(encodeAnimation(a, dir.file("out.png")), ErrorCode::None);
        return vltest::readFile(dir.file("out.png"));
    }();
    const vltest::ApngFile file = vltest::parseApng(bytes);
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(file.width, 10u);
    EXPECT_EQ(file.height, 7u);
    EXPECT_EQ(file.bitDepth, 8);
    EXPECT_EQ(file.colorType, 3);
    EXPECT_EQ(file.numPlays, 0u);
    // 16 palette entries of 3 bytes.
    EXPECT_EQ(file.plte.size(), 48u);
    // Only entry 5 is transparent. tRNS may stop there, since PNG treats palette entries beyond
    // its end as opaque.
    EXPECT_EQ(file.trns, (std::vector<uint8_t>{255, 255, 255, 255, 255, 0}));
    ASSERT_EQ(file.frames.size(), 3u);
    // The first frame is the default image here, so APNG requires it to cover the whole canvas
    // from 0, 0. The final 0 is the blend operation that replaces pixels instead of drawing over
    // them.
    const vltest::ApngFrame& first = file.frames.front();
    EXPECT_EQ(std::vector<uint32_t>({first.x, first.y, first.width, first.height, first.blend}),
              std::vector<uint32_t>({0, 0, 10, 7, 0}));
    EXPECT_EQ(file.frames.back().dispose, 0);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(file.frames[i].delayNum, a.delays[i].num);
        EXPECT_EQ(file.frames[i].delayDen, a.delays[i].den);
    }
    const vltest::PngChunk& tEXt = file.chunks[file.chunks.size() - 2];
    ASSERT_EQ(tEXt.type, "tEXt");
    // The explicit length of 25 is needed because the literal holds a zero byte, at which the
    // string would otherwise end: 8 for the keyword, 1 for the separator and 16 for the text.
    EXPECT_EQ(std::string(tEXt.data.begin(), tEXt.data.end()), std::string("Software\0Some program 2.0", 25));
    const uint8_t iend[12] = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // Guards the pointer arithmetic below, which would start before the buffer if the file were
    // shorter than the trailer.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(std::memcmp(bytes.data() + bytes.size() - 12, iend, 12), 0);
}

// The text is the settings' own: none given, or the noText lever, and no
// tEXt chunk is written.
TEST(FileLayout, NoTextChunkWithoutASoftwareText) {
    for (const bool noTextLever : {false, true}) {
        TempDir dir;
        Animation a = smallAnimation(1);
        // In the lever round the fixture's default text stays set, so the lever has to win over a
        // text that is present.
        if (noTextLever)
            a.levers.noText = true;
        else
            a.softwareText.clear();
        const vltest::ApngFile file = encodeAndParse(a, dir);
        ASSERT_TRUE(file.ok) << file.error;
        EXPECT_EQ(chunkTypes(file), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"})) << noTextLever;
    }
}

TEST(FileLayout, NumPlaysAndMissingDelays) {
    TempDir dir;
    Animation a = smallAnimation(2);
    a.loopCount = 3; // no frameDelays given: every frame waits 10 hundredths
    const vltest::ApngFile file = encodeAndParse(a, dir);
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(file.numPlays, 3u);
    // Also covers the second frame, so the default is applied to each frame and not just to the
    // first.
    for (const vltest::ApngFrame& f : file.frames)
        EXPECT_EQ(f.delayNum, 10);
}

TEST(FileLayout, HeaderIsTightenedForTheWholeCanvas) {
    // 100 x 100 indexed: filteredImageSize 10100, whatever each frame's rectangle.
    TempDir dir;
    Animation a;
    a.width = a.height = 100;
    a.format = indexedWithKey();
    // The same seed gives two equal frames. The next line flips the lowest bit of pixel 5050,
    // which is row 50, column 50, so the frames differ in exactly one pixel and the second can
    // shrink to a 1 x 1 rectangle.
    a.frames = {noise(10000, 1, 16), noise(10000, 1, 16)};
    a.frames[1][5050] ^= 1;
    for (CompressionMethod method : {MethodZlib, Method7zip}) {
        a.method = method;
        const vltest::ApngFile file = encodeAndParse(a, dir);
        ASSERT_TRUE(file.ok) << file.error;
        for (const vltest::ApngFrame& f : file.frames) {
            ASSERT_GE(f.zdata.size(), 2u);
            // Each of the 100 rows has 100 pixel bytes and a filter byte, which makes 10100. That
            // is above 8192 and at most 16384, so the window is 16384 and the first byte 0x68. The
            // second frame alone would fit the smallest window, yet its header must be the same.
            EXPECT_EQ(f.zdata[0], 0x68);
            EXPECT_EQ(f.zdata[1], 0xDE);
        }
        // Makes sure that the second frame really was cut down; otherwise the equal headers would
        // prove nothing about small rectangles.
        EXPECT_EQ(file.frames[1].width, 1u);
    }
}

// Image data is cut into chunks of at most 32768 data bytes, each fdAT with
// its own sequence number.
// An encoder destroyed before its output is committed leaves the old output
// as it was, and no temporary file.
TEST(FileLayout, UncommittedOutputIsRemoved) {
    TempDir dir;
    const std::string out = dir.file("out.png");
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the encoder starts.
    std::ofstream(out) << "keep me";
    {
        ApngEncoder enc;
        ASSERT_EQ(encodeFramesInto(enc, smallAnimation(3), out, 1), ErrorCode::None);
        // Proves that the data goes into a separate file in the same directory, and that there is
        // something to remove when the scope ends.
        EXPECT_EQ(dir.entries().size(), 2u); // the output and the temporary file
    } // destroyed without finishOutput and commitOutput
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
    const std::vector<uint8_t> kept = vltest::readFile(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

TEST(ImageDataCutting, PiecesOfAtMost32768Bytes) {
    // Sizes on both sides of the limit: 32768 must not leave an empty piece behind, 32769 leaves
    // one byte, and 70000 is 2 x 32768 + 4464.
    const struct { uint32_t size; std::vector<uint32_t> pieces; } cases[] = {
        {1, {1}}, {32768, {32768}}, {32769, {32768, 1}}, {70000, {32768, 32768, 4464}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        ChunkWriter writer;
        ASSERT_EQ(writer.open(dir.file("cut.png")), ErrorCode::None);
        std::vector<uint8_t> data = noise(c.size, c.size);
        // The low four bits of a zlib stream's first byte must be 8 for deflate. With 0 the
        // writer's header tightening does not apply, so the bytes read back can be compared with
        // data directly.
        data[0] = 0; // not a deflate header: left as it is
        // The writer gets a copy, and a fresh one for the second frame, so data stays an untouched
        // reference even if a call changes its buffer.
        std::vector<uint8_t> copy = data;
        ApngSettings settings;
        settings.width = settings.height = 1;
        settings.frameCount = 2;
        ASSERT_EQ(writer.writeHeader(indexedWithKey(), settings), ErrorCode::None);
        // The first frame's data goes into IDAT chunks and the second's into fdAT, so both ways of
        // cutting are tested with the same bytes. The bytes are not a real zlib stream, which is
        // why the test stops at parsing and renders nothing.
        ASSERT_EQ(writer.writeFrame(DecidedFrame{0, {0, 0, 1, 1}}, copy.data(), c.size), ErrorCode::None);
        copy = data;
        ASSERT_EQ(writer.writeFrame(DecidedFrame{1, {0, 0, 1, 1}}, copy.data(), c.size), ErrorCode::None);
        ASSERT_EQ(writer.writeTrailer(), ErrorCode::None);
        ASSERT_EQ(writer.commit(), ErrorCode::None);

        const vltest::ApngFile file = vltest::parseApng(vltest::readFile(dir.file("cut.png")));
        ASSERT_TRUE(file.ok) << file.error;
        std::vector<uint32_t> idat, fdat;
        for (const vltest::PngChunk& chunk : file.chunks) {
            EXPECT_TRUE(chunk.crcOk);
            if (chunk.type == "IDAT")
                idat.push_back(uint32_t(chunk.data.size()));
            // An fdAT chunk starts with a 4-byte sequence number that does not count towards the
            // limit, so a full piece makes a chunk of 32772 bytes.
            if (chunk.type == "fdAT")
                fdat.push_back(uint32_t(chunk.data.size()) - 4);
        }
        EXPECT_EQ(idat, c.pieces);
        EXPECT_EQ(fdat, c.pieces);
        ASSERT_EQ(file.frames.size(), 2u);
        // zdata is the frame's pieces joined again, without the sequence numbers: nothing may be
        // lost, doubled or swapped at a cut.
        EXPECT_EQ(file.frames[0].zdata, data);
        EXPECT_EQ(file.frames[1].zdata, data);
        // Each fdAT piece takes a number of its own, while the IDAT pieces take none. For 70000
        // bytes the second frame has 2, 3 and 4.
        std::vector<uint32_t> expectedSequences;
        for (uint32_t i = 0; i < c.pieces.size(); ++i)
            expectedSequences.push_back(2 + i); // after fcTL 0 and fcTL 1
        EXPECT_EQ(file.frames[1].dataSequences, expectedSequences);
    }
}

TEST(ZlibHeaderTightening, SmallestWindowThatHoldsTheCanvas) {
    // The sizes stand in pairs on both sides of each window limit. The high four bits of the first
    // byte give a window of 256 shifted left by that value: 256 bytes fit 0x08, 257 need 0x18.
    // Beyond 16384 the header keeps 0x78, the largest window deflate allows, even for a canvas of
    // 1u << 30.
    const struct { uint64_t filteredSize; uint8_t level9[2]; uint8_t level0[2]; } cases[] = {
        {1, {0x08, 0xD7}, {0x08, 0x1D}},         {256, {0x08, 0xD7}, {0x08, 0x1D}},
        {257, {0x18, 0xD3}, {0x18, 0x19}},       {512, {0x18, 0xD3}, {0x18, 0x19}},
        {513, {0x28, 0xCF}, {0x28, 0x15}},       {1024, {0x28, 0xCF}, {0x28, 0x15}},
        {1025, {0x38, 0xCB}, {0x38, 0x11}},      {2048, {0x38, 0xCB}, {0x38, 0x11}},
        {2049, {0x48, 0xC7}, {0x48, 0x0D}},      {4096, {0x48, 0xC7}, {0x48, 0x0D}},
        {4097, {0x58, 0xC3}, {0x58, 0x09}},      {8192, {0x58, 0xC3}, {0x58, 0x09}},
        {8193, {0x68, 0xDE}, {0x68, 0x05}},      {16384, {0x68, 0xDE}, {0x68, 0x05}},
        {16385, {0x78, 0xDA}, {0x78, 0x01}},     {1u << 30, {0x78, 0xDA}, {0x78, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filteredSize);
        // Both start with the largest window but with different level bits, the top two of the
        // second byte. These must survive while the low five check bits are worked out anew: for
        // size 1, 0xDA becomes 0xD7 and 0x01 becomes 0x1D.
        uint8_t a[2] = {0x78, 0xDA}, b[2] = {0x78, 0x01};
        tightenZlibHeader(a, 2, c.filteredSize);
        tightenZlibHeader(b, 2, c.filteredSize);
        EXPECT_EQ(std::vector<uint8_t>(a, a + 2), std::vector<uint8_t>(c.level9, c.level9 + 2));
        EXPECT_EQ(std::vector<uint8_t>(b, b + 2), std::vector<uint8_t>(c.level0, c.level0 + 2));
        // zlib requires the two bytes, read as one big-endian number, to be a multiple of 31; a
        // decoder rejects the stream otherwise. For 0x08D7 that is 2263 = 31 * 73.
        EXPECT_EQ((a[0] * 256 + a[1]) % 31, 0);
        EXPECT_EQ((b[0] * 256 + b[1]) % 31, 0);
    }
}

TEST(ZlibHeaderTightening, LeavesOtherHeadersAlone) {
    // 0x8898 passes the check on multiples of 31 (34968 = 31 * 1128), so its window field alone
    // must keep it from being changed.
    const struct { uint8_t header[2]; uint32_t size; } cases[] = {
        {{0x79, 0xDA}, 2}, // not deflate
        {{0x88, 0x98}, 2}, // window field above 7
        {{0x78, 0xDA}, 1}, // too short
        {{0x28, 0xCF}, 2}, // already smaller than needed: never raised
    };
    for (const auto& c : cases) {
        uint8_t h[2] = {c.header[0], c.header[1]};
        // At this size a usual 0x78 0xDA would become 0x68 0xDE, so the one-byte case would be
        // changed if the size were not looked at.
        tightenZlibHeader(h, c.size, 16384);
        EXPECT_EQ(h[0], c.header[0]);
        EXPECT_EQ(h[1], c.header[1]);
    }
}

} // namespace
