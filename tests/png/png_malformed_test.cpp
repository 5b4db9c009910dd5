// The PNG reader on bad input: each broken rule with its message, limits
// and decompression bombs, and a sweep of flipped and truncated bytes over
// an animation, which must fail cleanly or decode.
#include <gtest/gtest.h>

#include "decode_all.h"
#include "support/png_writer.h"

namespace {

using namespace vireloop;
using vltest::FrameFields;
using vltest::PngSamples;
using vltest::PngWriter;

// Gives a complete zlib stream of filtered 8-bit RGBA rows, ready to be the data of an IDAT or
// fdAT chunk. The last argument follows from the size, 31 for 4 x 3.
std::vector<uint8_t> rgba(uint32_t w, uint32_t h) {
    return vltest::imageStream(vltest::patternSamples(w, h, 4, 8, w * 7 + h), 8);
}

// A 4 x 3 RGBA image: its IHDR ends at offset 33.
PngWriter rgbaHeader() {
    // The signature takes 8 bytes and IHDR 25: length 4, type 4, data 13, CRC 4. So the first
    // chunk a case adds starts at offset 33, which is the offset its message must name.
    PngWriter png;
    png.ihdr(4, 3, 8, 6);
    return png;
}

// Completes any header with the same 4 x 3 RGBA data and an IEND, even where the header describes
// another image. Such cases expect the header or chunk error, so the reader has to report it
// before it looks at the image data.
std::vector<uint8_t> still(PngWriter png) { return png.idat(rgba(4, 3)).iend().bytes(); }

// acTL and a first frame covering the canvas (sequence 0).
PngWriter animationStart(uint32_t frames) {
    // The fcTL uses up sequence number 0, so the next numbered chunk a case adds gets 1 unless the
    // case calls sequence() first. The fcTL values are width, height, x, y, delay numerator and
    // denominator, dispose_op and blend_op.
    PngWriter png = rgbaHeader();
    png.actl(frames, 0).fctl({4, 3, 0, 0, 1, 10, 0, 0}).idat(rgba(4, 3));
    return png;
}

// Drops the last tail bytes. The tail must not exceed the size, as the unsigned subtraction would
// wrap round to a huge length.
std::vector<uint8_t> without(std::vector<uint8_t> bytes, size_t tail) {
    bytes.resize(bytes.size() - tail);
    return bytes;
}

// One broken file with the exact fault and message it must give. The limits stay at the reader's
// defaults unless a case sets them.
struct BadCase {
    const char* what;
    std::vector<uint8_t> bytes;
    PngFault fault;
    std::string message;
    PngLimits limits = {};
};

// Builds the table for the test below. The messages are compared whole, so a change of wording in
// the reader needs the same change here.
std::vector<BadCase> badCases() {
    const PngFault M = PngFault::Malformed;
    std::vector<BadCase> c;
    std::vector<uint8_t> stream = rgba(4, 3);
    std::vector<uint8_t> damaged = stream;
    // The first two bytes of a zlib stream, read as one number, must be a multiple of 31. Changing
    // the lowest bit of the first one moves that number by 256, which is no multiple of 31, so the
    // header check fails.
    damaged[0] ^= 0x01;

    // The signature and IHDR.
    c.push_back({"a GIF", {'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0, 0, 0}, PngFault::NotPng,
                 "the file is not a PNG: its first 8 bytes are not the PNG signature"});
    // These are the right first bytes of the signature, so only the length is wrong and the
    // message differs from that of the GIF, which is long enough to compare.
    c.push_back({"five bytes", {137, 80, 78, 71, 13}, PngFault::NotPng,
                 "the file is not a PNG: it is shorter than the PNG signature"});
    c.push_back({"no IHDR first", PngWriter().chunk("tEXt", {1}).iend().bytes(), M,
                 "the file does not begin with an IHDR chunk"});
    c.push_back({"width 0", still(std::move(PngWriter().ihdr(0, 3, 8, 6))), M, "the image is empty (0 x 3 pixels)"});
    // One more than the largest size PNG allows, 2147483647.
    c.push_back({"width 2^31", still(std::move(PngWriter().ihdr(0x80000000u, 3, 8, 6))), M,
                 "the image size 2147483648 x 3 exceeds 2^31 - 1"});
    // Both sides are legal, so the pixel limit has to catch this one. At 8 bytes a pixel the image
    // would take about 2^65 bytes, more than 64 bits can count.
    c.push_back({"the largest size", still(std::move(PngWriter().ihdr(0x7FFFFFFF, 0x7FFFFFFF, 16, 6))),
                 PngFault::TooLarge,
                 "the image of 2147483647 x 2147483647 pixels exceeds the limit of 268435456 pixels"});
    // 4 x 3 is 12 pixels, one over the limit of 11, while the memory limit is far too large to
    // matter.
    c.push_back({"over the pixel limit", still(rgbaHeader()), PngFault::TooLarge,
                 "the image of 4 x 3 pixels exceeds the limit of 11 pixels", PngLimits{11, uint64_t{1} << 30}});
    // Here the 12 pixels pass the pixel limit, which leaves the memory limit as the one that
    // fails.
    c.push_back({"over the memory limit", still(rgbaHeader()), PngFault::TooLarge,
                 "the image of 4 x 3 pixels and its chunks need more memory than the limit of 1000 bytes",
                 PngLimits{1000, 1000}});
    {
        // The limit is what decoding alone needs plus 100 bytes, so the image by itself would fit.
        // The 200 bytes of tEXt push it over, which shows that kept chunks count towards the
        // limit.
        const uint64_t decoding = pngDecodeMemory(PngHeader{4, 3, 8, ColorType::Rgba, false}, false);
        c.push_back({"kept chunks over the memory limit",
                     still(std::move(rgbaHeader().chunk("tEXt", std::vector<uint8_t>(200, 'a')))), PngFault::TooLarge,
                     "the image of 4 x 3 pixels and its chunks need more memory than the limit of " +
                         std::to_string(decoding + 100) + " bytes",
                     PngLimits{100, decoding + 100}});
    }
    c.push_back({"depth 16 indexed", still(std::move(PngWriter().ihdr(4, 3, 16, 3))), M,
                 "the bit depth 16 is not allowed for colour type 3 (indexed)"});
    c.push_back({"colour type 5", still(std::move(PngWriter().ihdr(4, 3, 8, 5))), M, "the colour type 5 does not exist"});
    c.push_back({"two IHDR", still(std::move(rgbaHeader().ihdr(4, 3, 8, 6))), M, "the file has a second IHDR chunk"});

    // Chunks.
    c.push_back({"wrong CRC", rgbaHeader().chunk("IDAT", stream, 1).iend().bytes(), M,
                 "the CRC-32 of the IDAT chunk at offset 33 is wrong"});
    c.push_back({"no IEND", rgbaHeader().idat(stream).bytes(), PngFault::CutShort,
                 "the file ends without an IEND chunk"});
    // IEND takes the last 12 bytes, so cutting 20 also removes the CRC of IDAT and the last 4
    // bytes of its data.
    c.push_back({"cut inside IDAT", without(still(rgbaHeader()), 20), PngFault::CutShort,
                 "the file ends inside the IDAT chunk at offset 33"});
    // Cutting 9 bytes leaves 3 of the 12 of IEND, less than the 8 of a chunk header. The expected
    // offset is where IEND began, at the full size less 12.
    c.push_back({"cut inside a chunk header", without(still(rgbaHeader()), 9), PngFault::CutShort,
                 "the file ends inside a chunk header at offset " + std::to_string(still(rgbaHeader()).size() - 12)});
    // The capital first letter marks the chunk as critical, so a reader may not skip it.
    c.push_back({"unknown critical chunk", still(std::move(rgbaHeader().chunk("ABCD", {1}))), PngFault::Unsupported,
                 "the file has a critical chunk \"ABCD\" that this reader does not know"});
    // Byte 49 is the digit 1, and a chunk type may hold letters only. The small first letter,
    // which marks a chunk as optional, does not excuse it.
    c.push_back({"invalid chunk type", still(std::move(rgbaHeader().chunk("ab1d", {}))), M,
                 "the chunk at offset 33 has an invalid type (bytes 97 98 49 100)"});
    {
        PngWriter png = rgbaHeader();
        // The file stops right after this header, yet the fault is Malformed and not CutShort: the
        // length has to be checked before the data is looked for.
        png.raw({0x80, 0, 0, 0, 't', 'E', 'X', 't'});
        c.push_back({"length over 2^31 - 1", png.bytes(), M,
                     "the tEXt chunk at offset 33 declares 2147483648 bytes, more than 2^31 - 1"});
    }
    {
        PngWriter png = rgbaHeader();
        // The length bytes give 3 * 256 + 232 = 1000, but only 3 bytes of data follow.
        png.raw({0, 0, 3, 232, 't', 'E', 'X', 't', 1, 2, 3});
        c.push_back({"chunk longer than the file", png.bytes(), PngFault::CutShort,
                     "the file ends inside the tEXt chunk at offset 33"});
    }
    c.push_back({"no IDAT", rgbaHeader().iend().bytes(), M, "the file has no IDAT chunk"});
    // The first IDAT holds the whole stream and the second is empty, so nothing but the order of
    // the chunks is wrong.
    c.push_back({"IDAT after another chunk", rgbaHeader().idat(stream).chunk("tEXt", {1}).idat({}).iend().bytes(), M,
                 "the IDAT chunks are not consecutive"});
    // Only 5 bytes of the stream come before the tEXt chunk, so the rows run out there. The
    // message is about missing data, unlike the case above, where the image was already complete.
    c.push_back({"IDAT split by another chunk",
                 rgbaHeader().idat({stream.begin(), stream.begin() + 5}).chunk("tEXt", {1})
                     .idat({stream.begin() + 5, stream.end()}).iend().bytes(),
                 M, "the image has too little image data (its data chunks end before the last row)"});
    c.push_back({"IEND with data", rgbaHeader().idat(stream).chunk("IEND", {0, 0, 0, 0}).bytes(), M,
                 "the IEND chunk has 4 bytes, not 0"});

    // Palette, tRNS and colour chunks where they may stand.
    const std::vector<uint8_t> twoColors = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> indices = vltest::imageStream(PngSamples(4, 3, 1), 8);
    PngSamples five(4, 3, 1);
    // The bad index sits in the last pixel of the last row, so a check that stops early would miss
    // it.
    five.at(3, 2, 0) = 5;
    c.push_back({"no PLTE", PngWriter().ihdr(4, 3, 8, 3).idat(indices).iend().bytes(), M,
                 "colour type 3 (indexed) needs a PLTE chunk before the image data"});
    c.push_back({"index beyond PLTE",
                 PngWriter().ihdr(4, 3, 8, 3).plte(twoColors).idat(vltest::imageStream(five, 8)).iend().bytes(), M,
                 "the image uses the palette index 5, beyond the 2 entries of the PLTE chunk"});
    // The first PLTE is needed, or the file would fail for having no palette before the image
    // data.
    c.push_back({"PLTE after IDAT",
                 PngWriter().ihdr(4, 3, 8, 3).plte(twoColors).idat(indices).plte(twoColors).iend().bytes(), M,
                 "the PLTE chunk comes after the image data"});
    c.push_back({"PLTE for grey", still(std::move(PngWriter().ihdr(4, 3, 8, 0).plte(twoColors))), M,
                 "a PLTE chunk is not allowed with colour type 0 (grey)"});
    // Nine bytes make 3 entries, and a 1-bit index can reach only 2.
    c.push_back({"PLTE too long for the depth", still(std::move(PngWriter().ihdr(4, 3, 1, 3).plte({1, 2, 3, 4, 5, 6, 7, 8, 9}))),
                 M, "the PLTE chunk has 3 entries, more than bit depth 1 can index"});
    c.push_back({"tRNS before PLTE", still(std::move(PngWriter().ihdr(4, 3, 8, 3).trns({0}).plte(twoColors))), M,
                 "the tRNS chunk comes before the PLTE chunk"});
    c.push_back({"tRNS longer than PLTE", still(std::move(PngWriter().ihdr(4, 3, 8, 3).plte(twoColors).trns({0, 1, 2}))),
                 M, "the tRNS chunk has 3 entries, more than the 2 of the PLTE chunk"});
    c.push_back({"tRNS with alpha", still(std::move(rgbaHeader().trns({0, 0}))), M,
                 "a tRNS chunk is not allowed with colour type 6 (RGB with alpha), which has an alpha channel"});
    // For RGB, tRNS holds one 16-bit sample for each of the three channels, which makes 6 bytes.
    c.push_back({"tRNS of the wrong size", still(std::move(PngWriter().ihdr(4, 3, 8, 2).trns({0, 0}))), M,
                 "the tRNS chunk has 2 bytes, not 6 for colour type 2 (RGB)"});
    // RGB images may carry a PLTE chunk, so only the place of gAMA is wrong.
    c.push_back({"gAMA after PLTE", still(std::move(PngWriter().ihdr(4, 3, 8, 2).plte(twoColors).chunk("gAMA", {0, 0, 0, 1}))),
                 M, "the gAMA chunk comes after the PLTE chunk"});
    c.push_back({"gAMA after IDAT", rgbaHeader().idat(stream).chunk("gAMA", {0, 0, 0, 1}).iend().bytes(), M,
                 "the gAMA chunk comes after the image data"});
    c.push_back({"two sRGB", still(std::move(rgbaHeader().chunk("sRGB", {0}).chunk("sRGB", {0}))), M,
                 "the file has two sRGB chunks"});
    c.push_back({"cHRM of the wrong size", still(std::move(rgbaHeader().chunk("cHRM", {0}))), M,
                 "the cHRM chunk has 1 bytes, not 32"});

    // The image data.
    c.push_back({"too much image data",
                 rgbaHeader().idat(vltest::zlibStream(vltest::filteredRows(PngSamples(4, 4, 4), 8, false))).iend().bytes(), M,
                 "the image has too much image data (more than its 4 x 3 pixels take)"});
    c.push_back({"too little image data", rgbaHeader().idat(rgba(4, 2)).iend().bytes(), M,
                 "the image has too little image data (its zlib stream ends before the last row)"});
    // The last 4 bytes of a zlib stream are its Adler-32 checksum, so all the rows can still be
    // unpacked.
    c.push_back({"stream without its end", rgbaHeader().idat(without(stream, 4)).iend().bytes(), M,
                 "the zlib stream of the image is cut short (the rows are complete, its end is missing)"});
    c.push_back({"damaged stream", rgbaHeader().idat(damaged).iend().bytes(), M,
                 "the zlib stream of the image is damaged (zlib: incorrect header check)"});
    // PNG defines the filter types 0 to 4, so 5 is the first unknown one.
    c.push_back({"unknown filter",
                 rgbaHeader().idat(vltest::zlibStream(vltest::filteredRows(PngSamples(4, 3, 4), 8, false, {0, 5})))
                     .iend().bytes(),
                 M, "the image uses the unknown filter type 5"});
    // The small stream unpacks to 10485760 bytes, while 16 rows of 1 filter byte and 64 bytes of
    // pixels take 1040.
    c.push_back({"a bomb", PngWriter().ihdr(16, 16, 8, 6).idat(vltest::zlibStream(std::vector<uint8_t>(10 << 20), 9))
                               .iend().bytes(),
                 M, "the image has too much image data (more than its 16 x 16 pixels take)"});

    // The animation.
    c.push_back({"sequence gap", animationStart(2).sequence(2).fctl({1, 1, 0, 0}).fdat(rgba(1, 1)).iend().bytes(), M,
                 "sequence number 1 is missing"});
    c.push_back({"fdAT sequence gap", animationStart(2).fctl({1, 1, 0, 0}).sequence(7).fdat(rgba(1, 1)).iend().bytes(),
                 M, "sequence number 2 is missing"});
    c.push_back({"sequence repeated", animationStart(2).sequence(0).fctl({1, 1, 0, 0}).fdat(rgba(1, 1)).iend().bytes(),
                 M, "sequence number 0 appears twice"});
    // Frame 2 is valid, and frame 3 reaches from x 2 to 2 + 3 = 5 on a canvas 4 wide. Messages
    // count frames from 1.
    c.push_back({"frame outside the canvas",
                 animationStart(3).fctl({1, 1, 0, 0}).fdat(rgba(1, 1)).fctl({3, 1, 2, 0}).fdat(rgba(3, 1)).iend().bytes(),
                 M, "the APNG's frame 3 lies outside the canvas"});
    c.push_back({"empty frame", animationStart(2).fctl({0, 1, 0, 0}).fdat(rgba(1, 1)).iend().bytes(), M,
                 "the APNG's frame 2 is empty (0 x 1 pixels)"});
    c.push_back({"unknown dispose_op", animationStart(2).fctl({1, 1, 0, 0, 1, 1, 3, 0}).fdat(rgba(1, 1)).iend().bytes(),
                 M, "the APNG's frame 2 has the unknown dispose_op 3"});
    c.push_back({"fewer frames than acTL", animationStart(3).fctl({1, 1, 0, 0}).fdat(rgba(1, 1)).iend().bytes(), M,
                 "the acTL chunk announces 3 frames, but the file has 2"});
    c.push_back({"more frames than acTL", animationStart(1).fctl({1, 1, 0, 0}).fdat(rgba(1, 1)).iend().bytes(), M,
                 "the file has more frames than the 1 its acTL chunk announces"});
    c.push_back({"acTL of 0 frames", still(std::move(rgbaHeader().actl(0, 0))), M,
                 "the acTL chunk announces 0 frames, not 1 to 2^31 - 1"});
    c.push_back({"acTL after IDAT", rgbaHeader().idat(stream).actl(1, 0).iend().bytes(), M,
                 "the acTL chunk comes after the image data"});
    c.push_back({"fcTL without acTL", still(std::move(rgbaHeader().fctl({4, 3, 0, 0}))), M,
                 "an fcTL chunk comes without an acTL chunk before it"});
    // The fcTL of frame 3 follows that of frame 2 directly. In the next case IEND comes instead,
    // so the missing data must be noticed at both places.
    c.push_back({"frame without data", animationStart(3).fctl({1, 1, 0, 0}).fctl({1, 1, 0, 0}).iend().bytes(), M,
                 "the APNG's frame 2 has no image data"});
    c.push_back({"last frame without data", animationStart(2).fctl({1, 1, 0, 0}).iend().bytes(), M,
                 "the APNG's frame 2 has no image data"});
    c.push_back({"default frame not covering the canvas",
                 rgbaHeader().actl(1, 0).fctl({3, 3, 0, 0}).idat(rgba(3, 3)).iend().bytes(), M,
                 "the APNG's frame 1 is the default image and must cover the canvas"});
    // With no fcTL before it, the IDAT image is not a frame of the animation, and the fdAT has no
    // frame to belong to.
    c.push_back({"fdAT before any fcTL", rgbaHeader().actl(1, 0).idat(stream).fdat(rgba(1, 1)).iend().bytes(), M,
                 "an fdAT chunk comes before the first fcTL chunk"});
    {
        const std::vector<uint8_t> s = rgba(2, 2);
        // The first fdAT already completes the frame and the last one adds no image data, so only
        // the tEXt between them breaks a rule.
        c.push_back({"fdAT after another chunk",
                     animationStart(2).fctl({2, 2, 0, 0}).fdat(s).chunk("tEXt", {1}).fdat({}).iend().bytes(), M,
                     "the fdAT chunks of frame 2 are not consecutive"});
        c.push_back({"frame with too much data", animationStart(2).fctl({2, 2, 0, 0}).fdat(rgba(2, 3)).iend().bytes(), M,
                     "frame 2 has too much image data (more than its 2 x 2 pixels take)"});
    }
    {
        PngWriter png = animationStart(2);
        png.fctl({1, 1, 0, 0});
        // The size before the chunk is added is the offset the message must name. The chunk is
        // written with chunk() and not fdat(), so that its data is just these 2 bytes, where a
        // sequence number needs 4.
        const size_t at = png.bytes().size();
        png.chunk("fdAT", {0, 0}).iend();
        c.push_back({"fdAT without room for its sequence number", png.bytes(), M,
                     "the fdAT chunk at offset " + std::to_string(at) + " has 2 bytes, too few for its sequence number"});
    }
    return c;
}

TEST(PngMalformed, EachBrokenRuleFailsWithItsMessage) {
    for (const BadCase& c : badCases()) {
        // Names the case in a failure. The checks are EXPECT, so one failing case does not hide
        // those after it.
        SCOPED_TRACE(c.what);
        const vltest::Decoded d = vltest::decodeAll(c.bytes, c.limits);
        EXPECT_EQ(d.error.fault, c.fault) << d.error.message;
        EXPECT_EQ(d.error.message, c.message);
    }
}

// An animation with a palette, tRNS, interlacing, split data and every op,
// every byte flipped in turn (with the CRCs left, and made right again so
// that the damage reaches the checks behind them) and every length cut
// short: each one decodes or fails with a message, and a restart does the
// same again.
TEST(PngMalformed, FlippedAndTruncatedBytesFailCleanly) {
    PngWriter png;
    std::vector<uint8_t> rgb;
    // Twelve entries, from (0, 7, 255) to (220, 7, 244), within the 16 that bit depth 4 can index.
    for (int i = 0; i < 12; ++i)
        rgb.insert(rgb.end(), {static_cast<uint8_t>(i * 20), 7, static_cast<uint8_t>(255 - i)});
    png.ihdr(7, 6, 4, 3, true).chunk("gAMA", {0, 0, 0xB1, 0x8F}).plte(rgb).trns({0, 128}).actl(3, 2);
    // No fcTL comes before this IDAT, so the default image stands outside the animation and the 3
    // frames of acTL are the three fcTL chunks below. The 20 splits the stream over several
    // chunks.
    png.idat(vltest::imageStream(vltest::patternSamples(7, 6, 1, 3, 1), 4, true), 20);
    png.fctl({5, 4, 1, 1, 1, 10, 2, 1}).fdat(vltest::imageStream(vltest::patternSamples(5, 4, 1, 3, 2), 4, true));
    png.fctl({7, 6, 0, 0, 1, 10, 1, 0}).fdat(vltest::imageStream(vltest::patternSamples(7, 6, 1, 3, 3), 4, true));
    // The frame ends exactly at the canvas corner, 5 + 2 = 7 and 4 + 2 = 6, so a flip that
    // enlarges or shifts it puts it outside. Its delay has the denominator 0. Together the three
    // frames use dispose_op 0, 1 and 2 and blend_op 0 and 1.
    png.fctl({2, 2, 5, 4, 1, 0, 0, 1}).fdat(vltest::imageStream(vltest::patternSamples(2, 2, 1, 3, 4), 4, true));
    png.chunk("tEXt", {'a', 0, 'b'}).iend();
    const std::vector<uint8_t> good = png.bytes();
    // The undamaged file has to decode, or the sweep would stop at the same early error each time
    // and test little.
    ASSERT_TRUE(vltest::decodeAll(good).error.ok()) << vltest::decodeAll(good).error.message;

    auto check = [](const std::vector<uint8_t>& bytes) {
        PngReader reader;
        PngError e = reader.open(PngSource::memory(bytes));
        // Only the result of open() ends this loop. A pass that fails is still followed by a
        // restart, which must succeed even after an error in the middle of the data.
        for (int pass = 0; pass < 2 && e.ok(); ++pass) {
            if (pass > 0) {
                // A failed ASSERT leaves just this lambda, so the sweep goes on with the next
                // damaged file.
                ASSERT_TRUE(reader.restart().ok());
            }
            vltest::Decoded d;
            vltest::readPass(reader, d);
            EXPECT_TRUE(d.error.ok() || !d.error.message.empty());
        }
        EXPECT_TRUE(e.ok() || !e.message.empty());
    };
    for (size_t i = 0; i < good.size(); ++i) {
        // The lowest bit, the highest bit and the whole byte. On the first byte of a chunk length,
        // 0x80 gives a length above 2^31 - 1.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            std::vector<uint8_t> bad = good;
            bad[i] ^= flip;
            check(bad);
            vltest::refreshCrcs(bad);
            check(bad);
        }
        // Keeps the first i bytes, from an empty file up to one byte short of the whole.
        check(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(i)));
    }
}

} // namespace
