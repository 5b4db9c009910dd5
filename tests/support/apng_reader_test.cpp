/*
 * Checks the APNG reader against data built in memory. Still PNGs come from libpng and are
 * compared with pixels the test computes itself; animations are assembled chunk by chunk, so that
 * a test can damage one chunk and still get matching lengths and CRCs. Both kinds go through
 * parseApng first and, if it succeeds, through renderApng, which yields one full canvas per frame.
 * The tests that damage files start from threeFrames and address its chunks by index, so a chunk
 * added or moved there shifts the targets of those edits.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <functional>
#include <string>

#include "support/apng_reader.h"

using namespace vltest;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v most significant byte first, the byte order PNG uses for its integers: 258 becomes 0,
// 0, 1, 2.
void putBe32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Holds no length or CRC: serialise derives both from type and data, so an edited chunk still gets
// matching ones.
struct Chunk {
    std::string type;
    Bytes data;
};

// Writes the signature, then length, type, data and CRC for each chunk. brokenCrc is the index of
// a chunk whose stored CRC gets its lowest bit flipped; -1 matches no index. An empty list still
// gives the 8 signature bytes.
Bytes serialise(const std::vector<Chunk>& chunks, int brokenCrc = -1) {
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        putBe32(out, static_cast<uint32_t>(c.data.size()));
        Bytes typed(c.type.begin(), c.type.end());
        typed.insert(typed.end(), c.data.begin(), c.data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        // The CRC covers type and data but not the length, which is why those two are joined in
        // typed first.
        uLong crc = crc32(0L, typed.data(), static_cast<uInt>(typed.size()));
        putBe32(out, static_cast<uint32_t>(crc) ^ (static_cast<int>(i) == brokenCrc ? 1u : 0u));
    }
    return out;
}

Bytes zlibOf(const Bytes& raw) {
    // compress takes the capacity in size and replaces it with the length written, so out starts
    // at the worst case and is cut down afterwards.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// RGBA pixels as one unfiltered row of filter type 0 per image row.
Bytes rowsOf(const Bytes& rgba, uint32_t width) {
    Bytes raw;
    // rgba must hold whole rows, or the last insert would read past its end, and width must not be
    // 0, or pos would stand still. Two pixels at width 2 give 1 + 8 bytes.
    for (size_t pos = 0; pos < rgba.size(); pos += size_t{width} * 4) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(pos), rgba.begin() + static_cast<std::ptrdiff_t>(pos + width * 4));
    }
    return raw;
}

Chunk ihdr(uint32_t w, uint32_t h, uint8_t colorType) {
    Bytes d;
    putBe32(d, w);
    putBe32(d, h);
    // Bit depth 8 and the colour type, then 0 for the compression, filter and interlace methods.
    d.insert(d.end(), {8, colorType, 0, 0, 0});
    return {"IHDR", d};
}
Chunk actl(uint32_t frames, uint32_t plays) {
    Bytes d;
    putBe32(d, frames);
    putBe32(d, plays);
    return {"acTL", d};
}
// The five integers take bytes 0 to 19 and the delay of 10/100 s takes 20 to 23, which puts
// dispose_op at offset 24 and blend_op at 25. ReportsBrokenFiles writes to offset 24 directly.
Chunk fctl(uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t dispose, uint8_t blend) {
    Bytes d;
    for (uint32_t v : {seq, w, h, x, y}) putBe32(d, v);
    d.insert(d.end(), {0, 10, 0, 100, dispose, blend});
    return {"fcTL", d};
}
// seq comes from the counter that fcTL and fdAT share, so threeFrames numbers its chunks 0 to 4
// across both types.
Chunk fdat(uint32_t seq, const Bytes& z) {
    Bytes d;
    putBe32(d, seq);
    d.insert(d.end(), z.begin(), z.end());
    return {"fdAT", d};
}

const Bytes kRed = {255, 0, 0, 255}, kBlueHalf = {0, 0, 255, 128}, kWhite = {255, 255, 255, 255},
            kGreenHalf = {0, 255, 0, 128}, kClear = {0, 0, 0, 0}, kBlack = {0, 0, 0, 255};

Bytes pixels(std::initializer_list<Bytes> list) {
    Bytes out;
    for (const Bytes& p : list) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 3 x 1 RGBA animation: frame 0 covers the canvas (R, B/2, W); frame 1
// covers x 0..1 with (G/2, clear); frame 2 paints black at x 2, so its
// output shows what frame 1's dispose_op left behind.
std::vector<Chunk> threeFrames(uint8_t dispose0, uint8_t dispose1, uint8_t blend1) {
    // Indices the tests rely on: 0 IHDR, 1 acTL, 2 fcTL and 3 IDAT of frame 0, 4 fcTL and 5 fdAT
    // of frame 1, 6 fcTL and 7 fdAT of frame 2, 8 IEND.
    return {ihdr(3, 1, 6),
            actl(3, 0),
            fctl(0, 3, 1, 0, 0, dispose0, 0),
            {"IDAT", zlibOf(rowsOf(pixels({kRed, kBlueHalf, kWhite}), 3))},
            fctl(1, 2, 1, 0, 0, dispose1, blend1),
            fdat(2, zlibOf(rowsOf(pixels({kGreenHalf, kClear}), 2))),
            fctl(3, 1, 1, 2, 0, 0, 1),
            fdat(4, zlibOf(rowsOf(kBlack, 1))),
            {"IEND", {}}};
}

// Encodes an image with libpng using one filter type for every row.
// samples: one byte each, also at bit depths below 8 (libpng packs them).
Bytes encodeWithLibpng(uint32_t w, uint32_t h, int colorType, int filterFlag, const Bytes& samples,
                       const Bytes& plte, const Bytes& trns, int bitDepth = 8) {
    Bytes out;
    std::vector<png_bytep> rows(h);
    // Holds because a sample is one byte at any bit depth: 23 RGB pixels give 69 bytes a row. h
    // must not be 0, and samples must stay alive until the image is written, as rows points into
    // it.
    const size_t rowBytes = samples.size() / h;
    for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(&samples[y * rowBytes]);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here. The empty result then fails to parse, so an
    // encoder problem shows up as a failed assertion in the test.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, [](png_structp p, png_bytep data, size_t n) {
        auto* sink = static_cast<Bytes*>(png_get_io_ptr(p));
        sink->insert(sink->end(), data, data + n);
    }, nullptr);
    png_set_IHDR(png, info, w, h, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!plte.empty())
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(plte.data()), static_cast<int>(plte.size() / 3));
    if (!trns.empty()) {
        // For grey and RGB, tRNS is a list of 16-bit big-endian values, so the low bytes sit at
        // odd offsets: {0, 77, 0, 78, 0, 79} means the colour (77, 78, 79). For a palette image
        // libpng uses the byte array instead, one alpha per entry.
        png_color_16 value{};
        if (colorType == PNG_COLOR_TYPE_GRAY) value.gray = trns[1];
        if (colorType == PNG_COLOR_TYPE_RGB) value = png_color_16{0, trns[1], trns[3], trns[5], 0};
        png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), &value);
    }
    // A single flag fixes the filter type, while PNG_ALL_FILTERS leaves the choice for each row to
    // libpng.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filterFlag);
    png_write_info(png, info);
    // Without this libpng would take the rows as already packed and misread the one-byte samples.
    if (bitDepth < 8)
        png_set_packing(png);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

// Each case derives its samples from a formula and works out the expected RGBA beside them,
// without using the renderer's own conversion, then encodes, parses and renders.
TEST(ApngReader, PlainPngFromLibpngRendersItsPixels) {
    struct Case {
        const char* name;
        int colorType, channels, filter;
        int bitDepth = 8;
    };
    const Case cases[] = {
        {"RGBA, Sub", PNG_COLOR_TYPE_RGBA, 4, PNG_FILTER_SUB},
        {"RGB with tRNS, Up", PNG_COLOR_TYPE_RGB, 3, PNG_FILTER_UP},
        {"grey with tRNS, Average", PNG_COLOR_TYPE_GRAY, 1, PNG_FILTER_AVG},
        {"palette with tRNS, Paeth", PNG_COLOR_TYPE_PALETTE, 1, PNG_FILTER_PAETH},
        {"grey alpha, none", PNG_COLOR_TYPE_GRAY_ALPHA, 2, PNG_FILTER_NONE},
        {"RGB, every filter", PNG_COLOR_TYPE_RGB, 3, PNG_ALL_FILTERS},
        {"palette at 1 bit", PNG_COLOR_TYPE_PALETTE, 1, PNG_FILTER_NONE, 1},
        {"palette at 2 bits, Sub", PNG_COLOR_TYPE_PALETTE, 1, PNG_FILTER_SUB, 2},
        {"palette at 4 bits with tRNS, Paeth", PNG_COLOR_TYPE_PALETTE, 1, PNG_FILTER_PAETH, 4},
        {"grey at 1 bit, Up", PNG_COLOR_TYPE_GRAY, 1, PNG_FILTER_UP, 1},
        {"grey at 2 bits with tRNS, Average", PNG_COLOR_TYPE_GRAY, 1, PNG_FILTER_AVG, 2},
        {"grey at 4 bits with tRNS, Sub", PNG_COLOR_TYPE_GRAY, 1, PNG_FILTER_SUB, 4},
    };
    // An odd width makes packed rows end inside a byte: 23 bits take 3 bytes, 46 bits take 6 and
    // 92 bits take 12. Several rows give Up, Average and Paeth a row above to predict from.
    const uint32_t w = 23, h = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes samples, plte, trns, expected;
        for (int i = 0; i < 40; ++i) plte.insert(plte.end(), {uint8_t(i * 6), uint8_t(255 - i * 5), uint8_t(i * i % 256)});
        for (int i = 0; i < 10; ++i) trns.push_back(uint8_t(i * 25));
        const int maxSample = (1 << c.bitDepth) - 1;
        // Below 8 bits the transparent grey is 1, since 77 would not fit in a sample.
        if (c.colorType == PNG_COLOR_TYPE_GRAY) trns = {0, uint8_t(c.bitDepth < 8 ? 1 : 77)};
        if (c.colorType == PNG_COLOR_TYPE_RGB) trns = {0, 77, 0, 78, 0, 79};
        // tRNS may not accompany an alpha channel. The other two conditions add images without any
        // transparency.
        if (c.colorType == PNG_COLOR_TYPE_RGBA || c.colorType == PNG_COLOR_TYPE_GRAY_ALPHA || c.filter == PNG_ALL_FILTERS ||
            c.bitDepth == 1)
            trns.clear();
        if (c.colorType != PNG_COLOR_TYPE_PALETTE) plte.clear();
        // Gives 2, 4, 16 or 40 entries for depths 1, 2, 4 and 8. At 2 bits the ten alphas in trns
        // are then cut to four, because tRNS may not be longer than the palette.
        const size_t entries = size_t(std::min(40, maxSample + 1)); // a palette fits its bit depth
        plte.resize(std::min(plte.size(), entries * 3));
        if (c.colorType == PNG_COLOR_TYPE_PALETTE && trns.size() > entries) trns.resize(entries);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                Bytes s;
                // Mixes x, y and the channel, so that a swapped axis or channel changes the
                // picture. Values stay within 0 to 250.
                for (int k = 0; k < c.channels; ++k) s.push_back(uint8_t((x * 37 + y * 11 + uint32_t(k) * 91 + x * y) % 251));
                if (c.colorType == PNG_COLOR_TYPE_PALETTE) s[0] = uint8_t(s[0] % std::min(40, maxSample + 1));
                else if (c.bitDepth < 8) s[0] = uint8_t(s[0] & maxSample);
                // The formula need not produce the tRNS colour, so pixel (3, 2) is set to it to
                // make sure the transparent case occurs.
                if (x == 3 && y == 2 && !trns.empty() && c.colorType != PNG_COLOR_TYPE_PALETTE) // the tRNS colour
                    for (size_t k = 0; k < size_t(c.channels); ++k) s[k] = trns[2 * k + 1];
                samples.insert(samples.end(), s.begin(), s.end());
                Bytes px;
                switch (c.colorType) {
                case PNG_COLOR_TYPE_PALETTE:
                    px = {plte[s[0] * 3u], plte[s[0] * 3u + 1], plte[s[0] * 3u + 2], s[0] < trns.size() ? trns[s[0]] : uint8_t(255)};
                    break;
                case PNG_COLOR_TYPE_GRAY: {
                    // At 2 bits, sample 2 gives 2 * 255 / 3 = 170. The tRNS comparison below uses
                    // the unscaled sample, as tRNS is stored in units of the bit depth.
                    const auto g = uint8_t(s[0] * 255 / maxSample);
                    px = {g, g, g, uint8_t(!trns.empty() && s[0] == trns[1] ? 0 : 255)};
                    break;
                }
                case PNG_COLOR_TYPE_GRAY_ALPHA: px = {s[0], s[0], s[0], s[1]}; break;
                case PNG_COLOR_TYPE_RGB:
                    px = {s[0], s[1], s[2], uint8_t(!trns.empty() && s[0] == 77 && s[1] == 78 && s[2] == 79 ? 0 : 255)};
                    break;
                default: px = s;
                }
                expected.insert(expected.end(), px.begin(), px.end());
            }
        Bytes png = encodeWithLibpng(w, h, c.colorType, c.filter, samples, plte, trns, c.bitDepth);
        ApngFile file = parseApng(png);
        ASSERT_TRUE(file.ok) << file.error;
        EXPECT_EQ(file.bitDepth, c.bitDepth);
        EXPECT_FALSE(file.animated);
        ASSERT_EQ(file.frames.size(), 1u);
        std::vector<Bytes> frames;
        std::string error;
        ASSERT_TRUE(renderApng(file, frames, &error)) << error;
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], expected); // exact, transparent colours included
    }
}

TEST(ApngReader, BlendAndDisposeOperations) {
    // frame1 and frame2 are the canvases expected once frames 1 and 2 are drawn. Disposal follows
    // output, so dispose0 first shows in frame1 and dispose1 in frame2.
    struct Case {
        const char* name;
        uint8_t dispose0, dispose1, blend1;
        Bytes frame1, frame2;
    };
    // Alpha 128 over opaque red: red is 255 * 127 / 255 = 127, green is 255 * 128 / 255 = 128, and
    // alpha stays 255.
    const Bytes kMixed = {127, 128, 0, 255}; // G/2 over opaque red
    const Case cases[] = {
        {"OVER, NONE", 0, 0, 1, pixels({kMixed, kBlueHalf, kWhite}), pixels({kMixed, kBlueHalf, kBlack})},
        {"SOURCE, NONE", 0, 0, 0, pixels({kGreenHalf, kClear, kWhite}), pixels({kGreenHalf, kClear, kBlack})},
        {"OVER, BACKGROUND", 0, 1, 1, pixels({kMixed, kBlueHalf, kWhite}), pixels({kClear, kClear, kBlack})},
        {"SOURCE, PREVIOUS", 0, 2, 0, pixels({kGreenHalf, kClear, kWhite}), pixels({kRed, kBlueHalf, kBlack})},
        {"first frame PREVIOUS acts as BACKGROUND", 2, 0, 1, pixels({kGreenHalf, kClear, kClear}),
         pixels({kGreenHalf, kClear, kBlack})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApngFile file = parseApng(serialise(threeFrames(c.dispose0, c.dispose1, c.blend1)));
        ASSERT_TRUE(file.ok) << file.error;
        EXPECT_TRUE(file.animated);
        EXPECT_EQ(file.numPlays, 0u);
        ASSERT_EQ(file.frames.size(), 3u);
        // Frame 0 comes from IDAT, which carries no sequence number, while frame 2 comes from the
        // fdAT numbered 4.
        EXPECT_TRUE(file.frames[0].dataSequences.empty());
        EXPECT_EQ(file.frames[2].dataSequences, (std::vector<uint32_t>{4}));
        std::vector<Bytes> frames;
        std::string error;
        ASSERT_TRUE(renderApng(file, frames, &error)) << error;
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0], pixels({kRed, kBlueHalf, kWhite}));
        EXPECT_EQ(frames[1], c.frame1);
        EXPECT_EQ(frames[2], c.frame2);
    }
}

TEST(ApngReader, ReportsBrokenFiles) {
    struct Case {
        const char* name;
        // Runs on a valid chunk list before serialise computes the CRCs, so the parser gets past
        // the CRC check and meets the intended damage.
        std::function<void(std::vector<Chunk>&)> edit;
        int brokenCrc;
        const char* parseError;  // nullptr: parses, and rendering fails instead
        const char* renderError;
    };
    // Zero pixels with one filter byte per row: 2 x 1 gives (8 + 1) * 1 = 9 bytes, where the 1 x 1
    // frame it replaces needs 5.
    auto frameData = [](uint32_t w, uint32_t h) { return zlibOf(Bytes((w * 4 + 1) * h, 0)); };
    // In the sequence gap case fdat puts a new number before data that already starts with the old
    // one, so bytes 4 to 7 are erased, leaving number 3 and the zlib stream.
    const std::vector<Case> cases = {
        {"broken CRC", [](auto&) {}, 3, "bad CRC in IDAT", nullptr},
        {"sequence gap", [](auto& c) { c[5] = fdat(3, c[5].data); c[5].data.erase(c[5].data.begin() + 4, c[5].data.begin() + 8); }, -1,
         "fdAT sequence number 3 where 2 was expected", nullptr},
        {"frame count differs from acTL", [](auto& c) { c[1] = actl(4, 0); }, -1, "acTL announces 4 frames", nullptr},
        {"no IEND", [](auto& c) { c.pop_back(); }, -1, "no IEND", nullptr},
        {"chunk after IEND", [](auto& c) { c.push_back({"tEXt", {'a', 0, 'b'}}); }, -1, "tEXt after IEND", nullptr},
        {"IDAT not contiguous", [](auto& c) { c.insert(c.begin() + 3, Chunk{"IDAT", {}}); c.insert(c.begin() + 4, Chunk{"tEXt", {'a', 0}}); }, -1,
         "not contiguous", nullptr},
        {"fcTL without data", [](auto& c) { c.erase(c.begin() + 5); }, -1, "fcTL 1 has no image data", nullptr},
        {"no signature", [](auto& c) { c.clear(); }, -1, "no IHDR", nullptr},
        {"frame outside the canvas", [](auto& c) { c[6] = fctl(3, 2, 1, 2, 0, 0, 1); }, -1, nullptr, "frame 2: frame outside the canvas"},
        {"data size mismatch", [&](auto& c) { c[7] = fdat(4, frameData(2, 1)); }, -1, nullptr,
         "frame 2: 9 bytes of image data where 5 were expected"},
        {"bad dispose_op", [](auto& c) { c[4].data[24] = 3; }, -1, nullptr, "dispose_op 3"},
        {"first frame smaller than the canvas", [](auto& c) { c[2] = fctl(0, 2, 1, 0, 0, 0, 0); }, -1, nullptr,
         "first frame does not cover the canvas"},
        {"trailing bytes after the zlib stream", [](auto& c) { c[7].data.push_back(0); }, -1, nullptr, "after the end of the zlib stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunks = threeFrames(0, 0, 1);
        c.edit(chunks);
        ApngFile file = parseApng(serialise(chunks, c.brokenCrc));
        if (c.parseError) {
            EXPECT_FALSE(file.ok);
            EXPECT_NE(file.error.find(c.parseError), std::string::npos) << file.error;
            continue;
        }
        ASSERT_TRUE(file.ok) << file.error;
        std::vector<Bytes> frames;
        std::string error;
        EXPECT_FALSE(renderApng(file, frames, &error));
        EXPECT_NE(error.find(c.renderError), std::string::npos) << error;
    }
    EXPECT_EQ(parseApng(Bytes{137, 80, 78, 71}).error, "bad PNG signature");
    Bytes cut = serialise(threeFrames(0, 0, 1));
    // IEND takes 12 bytes, so dropping 5 leaves its length and three letters of its type.
    cut.resize(cut.size() - 5);
    EXPECT_NE(parseApng(cut).error.find("cut short"), std::string::npos);
}

TEST(ApngReader, CompareTreatsAllTransparentPixelsAsEqual) {
    // Pixels 1 and 2 have alpha 0 on both sides but different colours, which must not count as a
    // difference.
    Bytes a = pixels({kRed, kClear, {9, 9, 9, 0}}), b = pixels({kRed, {5, 6, 7, 0}, kClear});
    EXPECT_EQ(compareRgba(a, b, 3, 1), "");
    // Makes pixel 2 of b barely visible. One side with nonzero alpha is enough for the pixels to
    // be compared in full.
    b[4 * 2 + 3] = 1;
    EXPECT_EQ(compareRgba(a, b, 3, 1), "pixel (2, 0): (9, 9, 9, 0) vs (0, 0, 0, 1)");
    // 2 x 2 needs 16 bytes and both buffers hold 12, so this gets the size message.
    EXPECT_NE(compareRgba(a, b, 2, 2), "");
}

// A truncated file must fail to parse at each length from 0 to one byte short. A file with flipped
// bits may parse or not; the test then asks just that parsing and rendering return, and ignores
// their results.
TEST(ApngReader, SurvivesEveryCorruptedByte) {
    const auto chunks = threeFrames(0, 2, 1);
    const Bytes file = serialise(chunks);
    std::vector<Bytes> frames;
    for (size_t n = 0; n < file.size(); ++n) { // truncations and raw flips (mostly caught by the CRC)
        Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(parseApng(cut).ok) << "cut at " << n;
        Bytes flipped = file;
        flipped[n] ^= 0xA5;
        ApngFile f = parseApng(flipped);
        if (f.ok) renderApng(f, frames);
    }
    for (size_t i = 0; i < chunks.size(); ++i) // flips inside chunk data with the CRC made right again
        for (size_t j = 0; j < chunks[i].data.size(); ++j)
            for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
                // serialise computes the CRC over the changed byte, so the damage reaches the code
                // behind the CRC check. The masks flip the lowest bit, the highest bit and all
                // eight; 0x01 on the last byte of the width turns 3 into 2.
                auto edited = chunks;
                edited[i].data[j] ^= mask;
                ApngFile f = parseApng(serialise(edited));
                if (f.ok) renderApng(f, frames);
            }
}
