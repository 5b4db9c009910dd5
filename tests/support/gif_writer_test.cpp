/*
 * Checks the GIF test writer on both of its outputs, the frames it predicts and the bytes it
 * emits. Predicted frames are compared as text: letters() turns colour letters into palette
 * indices on the way in, and picture() turns RGBA back into letters on the way out. Emitted bytes
 * are compared with hand-written blocks, or walked sub-block by sub-block and unpacked by a
 * separate reference decoder. The two helpers agree only while the global table keeps the order
 * red, green, blue, white.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/gif_writer.h"
#include "support/lzw_test_decoder.h"

using namespace vltest;

namespace {

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// One letter per pixel, rows joined by '/': '.' transparent, R G B W opaque
// colours of the legend, '?' anything else.
std::string picture(const std::vector<uint8_t>& rgba, int width, int height) {
    std::string s;
    for (int y = 0; y < height; ++y) {
        if (y > 0) s += '/';
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgba[static_cast<size_t>(y * width + x) * 4];
            Rgb c{p[0], p[1], p[2]};
            char letter = '?';
            // Alpha decides first, so the colour bytes under a fully transparent pixel have no
            // effect on the letter.
            if (p[3] == 0) letter = '.';
            else if (p[3] == 255 && c == kRed) letter = 'R';
            else if (p[3] == 255 && c == kGreen) letter = 'G';
            else if (p[3] == 255 && c == kBlue) letter = 'B';
            else if (p[3] == 255 && c == kWhite) letter = 'W';
            s += letter;
        }
    }
    return s;
}

// An image from letters over the legend table {R, G, B, W} = indices 0..3.
GifImage letters(uint16_t left, uint16_t top, uint16_t width, const std::string& pixels) {
    GifImage img;
    img.left = left;
    img.top = top;
    img.width = width;
    // The height follows from the text length: "RGBRGB" at width 3 gives 2 rows. The width must
    // not be zero, and leftover letters would still be stored as indices beyond the rectangle.
    img.height = static_cast<uint16_t>(pixels.size() / width);
    for (char ch : pixels) img.indices.push_back(static_cast<uint8_t>(std::string("RGBW").find(ch)));
    return img;
}

// Sets no transparent index, so besides the disposal it also ends a transparency set by an earlier
// control.
GraphicControl disposal(int d) { return GraphicControl{d, false, 0, 0}; }

struct FramesCase {
    const char* name;
    uint16_t width, height;
    std::function<void(GifWriter&)> build;
    std::vector<std::string> expected;
};

} // namespace

TEST(GifWriter, ExpectedFramesFollowTheViewerModel) {
    const std::vector<FramesCase> cases = {
        {"transparency persists until the next graphic control", 4, 1,
         [](GifWriter& g) {
             g.graphicControl(GraphicControl{0, true, 2, 0}).image(letters(0, 0, 4, "RRRR"));
             g.image(letters(0, 0, 4, "GBGB"));                              // B is still transparent
             g.graphicControl(disposal(0)).image(letters(0, 0, 4, "BBGB")); // now it is not
         },
         {"RRRR", "GRGR", "BBGB"}},
        {"disposal 2 clears only the image rectangle", 4, 1,
         [](GifWriter& g) {
             g.image(letters(0, 0, 4, "RRRR"));
             // The clearing shows one frame late: this frame is still RGGR, and only the next one
             // has the gap.
             g.graphicControl(disposal(2)).image(letters(1, 0, 2, "GG"));
             g.image(letters(3, 0, 1, "B"));
         },
         {"RRRR", "RGGR", "R..B"}},
        {"disposal 3 restores the canvas from before the image", 4, 1,
         [](GifWriter& g) {
             g.graphicControl(disposal(1)).image(letters(0, 0, 4, "RRRR"));
             g.graphicControl(disposal(3)).image(letters(1, 0, 2, "GG"));
             g.image(letters(0, 0, 1, "B"));
         },
         {"RRRR", "RGGR", "BRRR"}},
        {"disposal 3 on the first image and 4..7 acting as 3", 4, 1,
         [](GifWriter& g) {
             g.graphicControl(disposal(3)).image(letters(1, 0, 2, "GG"));
             g.graphicControl(disposal(7)).image(letters(0, 0, 1, "B"));
             g.image(letters(3, 0, 1, "W"));
         },
         {".GG.", "B...", "...W"}},
        {"disposal belongs to one image only", 2, 1,
         [](GifWriter& g) {
             g.graphicControl(disposal(2)).image(letters(0, 0, 1, "R"));
             // No control precedes this image, so it falls back to keeping: its G survives into
             // the last frame, while the R before it is cleared.
             g.image(letters(1, 0, 1, "G"));
             g.image(letters(0, 0, 1, "B"));
         },
         {"R.", ".G", "BG"}},
        {"images clipped to the screen, disposal 2 too", 3, 2,
         [](GifWriter& g) {
             g.image(letters(0, 0, 3, "WWWWWW"));
             // Covers columns 1..3 and rows 1..2 of a 3x2 screen, so only its first two letters
             // land, at columns 1 and 2 of row 1.
             g.graphicControl(disposal(2)).image(letters(1, 1, 3, "RGBRGB"));
             g.image(letters(2, 0, 2, "BBBB"));
         },
         {"WWW/WWW", "WWW/WRG", "WWB/W.B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GifWriter gif(c.width, c.height);
        gif.globalTable({kRed, kGreen, kBlue, kWhite});
        c.build(gif);
        auto frames = gif.expectedFrames();
        ASSERT_EQ(frames.size(), c.expected.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(picture(frames[i], c.width, c.height), c.expected[i]) << "frame " << i;
    }
}

TEST(GifWriter, ColorLookupFallsBackToGlobalThenGrey) {
    GifWriter gif(3, 1);
    gif.globalTable({kRed, kGreen, kBlue, kWhite});
    GifImage img;
    img.width = 3;
    img.height = 1;
    img.indices = {1, 3, 9};
    // Index 1 is white here but green in the global table, so a white first pixel shows that the
    // local table wins.
    img.localTable = {kBlue, kWhite}; // two entries: 3 from the global table, 9 beyond both
    gif.image(img);
    auto frames = gif.expectedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 255, 9, 9, 9, 255}));
}

TEST(GifWriter, WritesTheBlocksOfGif89a) {
    GifWriter gif(2, 1);
    // 300 is 0x012C, which puts a different value in each byte of the delay and so checks that the
    // low byte comes first. The packed byte is 2 << 2 | 1 = 0x09.
    gif.globalTable({kRed, kGreen, kBlue}).loop(5).graphicControl(GraphicControl{2, true, 1, 300});
    GifImage img = letters(0, 0, 2, "RG");
    img.localTable = {kWhite};
    gif.image(img).comment("hi").trailer();
    std::vector<uint8_t> lzw = lzwEncode(img.indices, 2);
    std::vector<uint8_t> expected = {
        'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0xF1, 0, 0,     // screen: global table of 4 (k = 1)
        255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0,                // padded with black
        0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 5, 0, 0,
        0x21, 0xF9, 4, 0x09, 0x2C, 0x01, 1, 0,                   // disposal 2, transparent, delay 300
        0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x80,                      // local table of 2 (k = 0)
        255, 255, 255, 0, 0, 0, 2, static_cast<uint8_t>(lzw.size())};
    expected.insert(expected.end(), lzw.begin(), lzw.end());
    expected.insert(expected.end(), {0, 0x21, 0xFE, 2, 'h', 'i', 0, 0x3B});
    EXPECT_EQ(gif.bytes(), expected);
}

TEST(GifWriter, InterlacedImagesAreStoredInPassOrder) {
    EXPECT_EQ(interlacedRowOrder(10), (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
    EXPECT_EQ(interlacedRowOrder(3), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(interlacedRowOrder(1), (std::vector<int>{0}));

    GifWriter gif(1, 5);
    GifImage img;
    img.width = 1;
    img.height = 5;
    img.indices = {0, 1, 2, 3, 4};
    img.interlaced = true;
    img.lzw.subBlockSize = 1; // also checks the sub-block cutting
    gif.image(img);
    std::vector<uint8_t> file = gif.bytes();
    // 13 is the 6-byte signature plus the 7-byte screen descriptor; 10 is the separator, four
    // 16-bit fields and the packed byte. That leaves pos on the code size byte.
    size_t pos = 13 + 10; // no global table; image descriptor
    ASSERT_EQ(file[pos - 1], 0x40);
    int codeSize = file[pos++];
    std::vector<uint8_t> packed;
    // Each sub-block is a length byte of 1 and one data byte, hence the steps of 2. If the
    // terminator were missing, at() would throw instead of reading past the end.
    while (file.at(pos) != 0) {
        ASSERT_EQ(file[pos], 1);
        packed.push_back(file[pos + 1]);
        pos += 2;
    }
    EXPECT_EQ(pos + 1, file.size());
    auto decoded = reference::lzwDecode(packed, codeSize);
    EXPECT_EQ(decoded.indices, (std::vector<uint8_t>{0, 4, 2, 1, 3}));
    // The model paints in display order.
    auto frames = gif.expectedFrames();
    // Without any table index y is the grey (y,y,y), so the red byte names the display row.
    for (int y = 0; y < 5; ++y) EXPECT_EQ(frames[0][static_cast<size_t>(y) * 4], y) << "row " << y;
}

TEST(GifWriter, OddStreamsAreWrittenAsAsked) {
    GifImage img = letters(0, 0, 2, "RG");
    img.lzw.minCodeSize = 0;
    img.lzw.terminator = false;
    GifWriter a(2, 1);
    a.image(img);
    auto bytes = a.bytes();
    EXPECT_EQ(bytes[13 + 10], 0);                      // the size byte as given
    EXPECT_NE(bytes.back(), 0);                        // no terminator

    GifImage broken = img;
    broken.rawData = std::vector<uint8_t>{2, 1, 0xFF}; // cut short inside a sub-block
    GifWriter b(2, 1);
    b.image(broken);
    auto raw = b.bytes();
    // An added terminator would shift the tail to 1, 0xFF, 0, so this also shows that nothing
    // follows the raw bytes.
    EXPECT_EQ(std::vector<uint8_t>(raw.end() - 3, raw.end()), (std::vector<uint8_t>{2, 1, 0xFF}));
}
