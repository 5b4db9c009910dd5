/*
 * Builds GIFs in memory, converts them to APNG through the same entry points a program would call,
 * and checks the pixels, delays, loop counts, progress, messages and failures that come out. A
 * table of named animations feeds the parameterised round trip, which converts each one with
 * several methods and levels and compares the rendered frames with those the GIF writer predicts;
 * other tests pick animations from the same table by name. Tests with plain settings go through
 * runOn, which handles the temporary folder, while those that need levers, a memory budget or
 * particular paths call runConversion themselves.
 */
#include "convert/conversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "conversion_support.h"
#include "vireloop/version.h"

namespace {

using namespace vireloop;
using vltest::GifImage;
using vltest::GifWriter;
using vltest::GraphicControl;
using vltest::Rgb;

std::vector<uint8_t> fill(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// Steps through the colours by 7, which shares no factor with 8, so any eight pixels in a row use
// all eight colours and a misplaced row or column shows up. For example ramp(9, 8, 3) gives 3, 2,
// 1, 0, 7, 6, 5, 4, 3. colours must lie between 1 and 256, as the result is a remainder stored in
// a byte.
std::vector<uint8_t> ramp(size_t n, int colours, int offset = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(offset)) % static_cast<size_t>(colours));
    return v;
}


// With the delay left at 0 the converter reports its default of 10, as LoopCountAndDelays checks,
// so tests that care about timing must pass 2 or more.
GraphicControl gce(int disposal, bool transparent = false, uint8_t index = 0, uint16_t delay = 0) {
    return GraphicControl{disposal, transparent, index, delay};
}

// The builders below use this table without capturing it, which works because it has static
// storage; a local table would need a capture, and then the lambda could not become a plain
// function pointer.
const std::vector<Rgb> eight = vltest::distinctColors(8);

// Animations that exercise the canvas rules; each is converted and every
// rendered frame must equal what a GIF viewer shows.
struct Animation {
    // Serves both as the key for animation() and as the first part of the generated test name, so
    // it must be unique and hold only characters that GoogleTest accepts in names.
    const char* name;
    // Builds a fresh writer on each call, so no test sees changes another one made.
    GifWriter (*build)();
};

const Animation animations[] = {
    {"Moving", [] { return vltest::movingAnimation(40, 30, 6); }},
    {"SingleImage", [] { return GifWriter(7, 5).globalTable(eight).image(vltest::imageAt(0, 0, 7, 5, ramp(35, 8))).trailer(); }},
    {"TransparencyPersists",
     [] {
         // The second image's first index is 3, so at screen position (2, 2) the first image must
         // show through: pixel 18 of its ramp, index 18 * 7 % 8 = 6.
         return GifWriter(8, 8)
             .globalTable(eight)
             .graphicControl(gce(1, true, 3))
             .image(vltest::imageAt(0, 0, 8, 8, ramp(64, 8)))
             .image(vltest::imageAt(2, 2, 4, 4, ramp(16, 8, 3))) // no graphic control: index 3 stays transparent
             .trailer();
     }},
    {"DisposalsZeroToSeven",
     [] {
         // GIF defines disposals 0 to 3 and leaves 4 to 7 reserved, so this also covers values a
         // viewer has to interpret for itself. The full first image gives each disposal something
         // to keep, clear or restore.
         GifWriter w(10, 10);
         w.globalTable(eight).image(vltest::imageAt(0, 0, 10, 10, fill(100, 1)));
         // The 3x3 patches move right by one pixel and down by one every second step, so
         // neighbours overlap and a wrong disposal stays visible; the last, at (7, 3), still fits
         // in the screen. Nine ramp pixels over eight colours include the transparent index 0 at
         // least once. The delays run from 2 to 9, clear of the values 0 and 1 that are replaced
         // by the default.
         for (int d = 0; d < 8; ++d)
             w.graphicControl(gce(d, true, 0, static_cast<uint16_t>(d + 2)))
                 .image(vltest::imageAt(static_cast<uint16_t>(d), static_cast<uint16_t>(d / 2), 3, 3, ramp(9, 8, d)));
         return w.trailer();
     }},
    {"FirstImageDisposalThree",
     [] {
         // Disposal 3 restores what was there before the image, and before the first image there
         // is only the empty canvas. The two squares share the single pixel (3, 3), and the rest
         // of the first square must be gone in the second frame.
         return GifWriter(6, 6)
             .globalTable(eight)
             .graphicControl(gce(3))
             .image(vltest::imageAt(1, 1, 3, 3, fill(9, 2)))
             .image(vltest::imageAt(3, 3, 3, 3, fill(9, 4)))
             .trailer();
     }},
    {"Interlaced",
     [] {
         // Heights 11 and 5 are not multiples of 8, yet each of the four interlace passes has at
         // least one row: with 5 rows the order is 0, 4, 2, 1, 3. The second image is also offset,
         // so row reordering and placement are tested together.
         GifImage a = vltest::imageAt(0, 0, 9, 11, ramp(99, 8));
         a.interlaced = true;
         GifImage b = vltest::imageAt(2, 1, 5, 5, ramp(25, 8, 5));
         b.interlaced = true;
         return GifWriter(9, 11).globalTable(eight).image(a).image(b).trailer();
     }},
    {"LocalGlobalGreyFallback",
     [] {
         // A 4-entry local table under an 8-entry global table: indices 4 to 7
         // take global colours, indices beyond both tables the grey (j, j, j).
         GifImage a = vltest::imageAt(0, 0, 16, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200, 255, 0, 1, 2});
         // Index 2 takes the local blue, index 5 the global colour 5, and index 200, beyond both
         // tables, the grey (200, 200, 200).
         a.localTable = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}, {9, 9, 9}};
         return GifWriter(16, 2).globalTable(eight).image(vltest::imageAt(0, 0, 16, 2, fill(32, 7))).image(a).trailer();
     }},
    {"IndicesBeyondTheTables",
     [] {
         // Indices 4 to 7 lie beyond the 4-entry table (greys); a later image's
         // new colours must not take over their palette entries.
         GifImage later = vltest::imageAt(0, 0, 4, 1, {0, 1, 0, 1});
         later.localTable = {{200, 10, 10}, {10, 200, 10}};
         return GifWriter(8, 2)
             .globalTable({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}})
             .image(vltest::imageAt(0, 0, 8, 2, {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0}))
             .image(later)
             .trailer();
     }},
    {"NoTablesAtAll", [] { return GifWriter(6, 2).image(vltest::imageAt(0, 0, 6, 2, ramp(12, 200))).trailer(); }},
    {"ImagesReachingOutsideTheScreen",
     [] {
         // The 5x5 image at (4, 3) has only columns 4 and 5 and rows 3 to 5 on the screen, 6 of
         // its 25 pixels, and its disposal 2 has to be clipped in the same way. The last image
         // lies wholly outside and paints nothing.
         return GifWriter(6, 6)
             .globalTable(eight)
             .image(vltest::imageAt(0, 0, 6, 6, fill(36, 1)))
             .graphicControl(gce(2))
             .image(vltest::imageAt(4, 3, 5, 5, ramp(25, 8)))
             .image(vltest::imageAt(200, 200, 2, 2, fill(4, 3)))
             .trailer();
     }},
    {"SmallFirstImage",
     [] {
         // The first image paints 16 of 144 pixels, so the first frame has to show unpainted
         // canvas around it. The second image touches neither the first nor its surroundings,
         // which must stay as they were.
         return GifWriter(12, 12)
             .globalTable(eight)
             .image(vltest::imageAt(3, 3, 4, 4, fill(16, 5)))
             .image(vltest::imageAt(0, 0, 2, 2, fill(4, 6)))
             .trailer();
     }},
    {"CutShortImage",
     [] {
         // The second image's data stop after 10 of its 36 pixels; the rest stays as it was.
         GifImage cut = vltest::imageAt(0, 0, 6, 6, ramp(10, 8, 1));
         // Ten indices fill row 0 and the first four pixels of row 1; from there on the first
         // image's colour 2 must still be seen.
         return GifWriter(6, 6).globalTable(eight).image(vltest::imageAt(0, 0, 6, 6, fill(36, 2))).image(cut).trailer();
     }},
    {"ManyColorsRgb",
     [] {
         // 512 colours over two images: RGB. The first image's transparent colour
         // is used opaquely by the second image and must stay opaque there.
         auto a = vltest::distinctColors(256);
         std::vector<Rgb> b;
         for (int j = 0; j < 256; ++j)
             b.push_back({static_cast<uint8_t>(j), 77, 200});
         // Gives the second image the very colour that index 0 of the global table stands for,
         // which the first image's control makes transparent. If the output marked that colour
         // itself as transparent, pixel 5 of the second image would vanish.
         b[5] = a[0];
         GifImage second = vltest::imageAt(0, 0, 16, 16, ramp(256, 256));
         // Replaces the ramp by 0 to 255 in order, so that each of the 256 table entries is used
         // exactly once in the 16x16 image.
         for (int j = 0; j < 256; ++j)
             second.indices[static_cast<size_t>(j)] = static_cast<uint8_t>(j);
         second.localTable = b;
         GifImage first = vltest::imageAt(0, 0, 16, 16, ramp(256, 256));
         for (int j = 0; j < 256; ++j)
             first.indices[static_cast<size_t>(j)] = static_cast<uint8_t>(j);
         return GifWriter(16, 16)
             .globalTable(a)
             .graphicControl(gce(0, true, 0))
             .image(first)
             .graphicControl(gce(2, false, 0))
             .image(second)
             .image(vltest::imageAt(4, 4, 4, 4, fill(16, 9)))
             .trailer();
     }},
    {"AllIndicesUsedWithSmallFirstImage",
     [] {
         // All 256 indices are painted and the four right-hand columns of the 20-pixel screen are
         // not, so the output needs a transparent colour but has no palette index left for it.
         GifImage a = vltest::imageAt(0, 0, 16, 16, fill(256, 0));
         for (int j = 0; j < 256; ++j)
             a.indices[static_cast<size_t>(j)] = static_cast<uint8_t>(j);
         return GifWriter(20, 16).globalTable(vltest::distinctColors(256)).image(a).trailer();
     }},
    {"Greyscale",
     [] {
         // Without any colour table the indices are greys, here the 200 levels 0 to 199. Index 250
         // is the transparent one, and since the second image has no control of its own it stays
         // transparent there, so that image changes nothing.
         GifImage a = vltest::imageAt(0, 0, 20, 10, fill(200, 0));
         for (int j = 0; j < 200; ++j)
             a.indices[static_cast<size_t>(j)] = static_cast<uint8_t>(j);
         return GifWriter(20, 10)
             .graphicControl(gce(0, true, 250))
             .image(a)
             .image(vltest::imageAt(5, 5, 3, 3, fill(9, 250)))
             .trailer();
     }},
};

// An unknown name throws, so a misspelling fails at once instead of testing the wrong animation.
// The reference points into the static table and stays valid, which lets RoundTripCase keep its
// address.
const Animation& animation(const std::string& name) {
    for (const Animation& a : animations)
        if (name == a.name)
            return a;
    throw std::invalid_argument(name);
}

// The animation is borrowed from the static table. The level comes last with a default, so cases
// that give three values run at level 1.
struct RoundTripCase {
    const Animation* animation;
    CompressionMethod method;
    bool keepPalette;
    int level = 1;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The expected frames come from the GIF writer's own model of the canvas and the actual ones from
// rendering the finished file, so the converter's idea of a frame is not used to judge itself.
TEST_P(RoundTrip, EveryFrameEqualsTheGifViewersFrame) {
    const RoundTripCase& c = GetParam();
    const GifWriter gif = c.animation->build();
    // The steps of runOn are repeated here because it has no parameter for the levers. The output
    // must be read while dir still exists.
    vltest::TempDir dir;
    vltest::ConversionRun run;
    ConversionRequest request = vltest::requestFor(c.method, 2);
    request.keepPalette = c.keepPalette;
    request.levers = leversOf(c.level);
    run.report = runConversion(ByteSource::memory(gif.bytes()), dir.file("out.png"), request, run.sink);
    run.result = run.report.ok() ? 0 : 1;
    run.output = vltest::readFile(dir.file("out.png"));
    ASSERT_EQ(run.result, 0) << run.report.reason;
    EXPECT_EQ(vltest::compareFrames(run.output, gif.expectedFrames(), gif.width(), gif.height()), "");
}

// Seven cases for each animation, plus Zopfli on two of them: 15 * 7 + 2 = 107 tests. A new
// animation in the table is picked up without any change here.
std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;
    for (const Animation& a : animations) {
        cases.push_back({&a, MethodZlib, false});
        cases.push_back({&a, Method7zip, false});
        cases.push_back({&a, MethodZlib, true});
        cases.push_back({&a, MethodLibdeflate, false});
        // The levels, on every colour type and bit depth the cases give.
        cases.push_back({&a, Method7zip, false, 2});
        cases.push_back({&a, MethodZlib, true, 2});
        cases.push_back({&a, MethodZlib, false, 3});
    }
    cases.push_back({&animation("Moving"), MethodZopfli, false});
    cases.push_back({&animation("DisposalsZeroToSeven"), MethodZopfli, false});
    return cases;
}

// The method's enum value indexes the array, so the array must follow the enum's order and a new
// method needs an entry. Palette and level are part of the name because GoogleTest requires unique
// ones: Moving with zlib, a kept palette and level 2 becomes MovingZlibKeptPaletteLevel2.
std::string roundTripName(const ::testing::TestParamInfo<RoundTripCase>& p) {
    static const char* methods[] = {"Zlib", "Method7zip", "Zopfli", "Libdeflate"};
    return std::string(p.param.animation->name) + methods[p.param.method] +
           (p.param.keepPalette ? "KeptPalette" : "") +
           (p.param.level > 1 ? "Level" + std::to_string(p.param.level) : "");
}

INSTANTIATE_TEST_SUITE_P(Animations, RoundTrip, ::testing::ValuesIn(roundTripCases()), roundTripName);

// Uses EXPECT rather than ASSERT because ASSERT returns without a value and so only compiles in
// void functions. After a failed analysis the caller still goes on with whatever info holds.
GifInfo infoOf(const std::vector<uint8_t>& gif) {
    const GifAnalysis analysis = analyzeGif(ByteSource::memory(gif), {});
    EXPECT_TRUE(analysis.ok()) << analysis.reason;
    return analysis.info;
}

// Proves that these animations really lead to the formats they were built for. The round trip
// would still pass if one of them ended up as another colour type, and that path would go
// untested.
TEST(Conversion, OutputFormatsOfTheMendedCases) {
    const auto rgb = infoOf(animation("ManyColorsRgb").build().bytes());
    EXPECT_EQ(rgb.format.colorType, ColorType::Rgb);
    EXPECT_TRUE(rgb.format.hasKey);
    const auto full = infoOf(animation("AllIndicesUsedWithSmallFirstImage").build().bytes());
    EXPECT_EQ(full.format.colorType, ColorType::Rgb); // 256 indices in use and a first image smaller than the screen
    EXPECT_TRUE(full.format.hasKey);
    const auto grey = infoOf(animation("Greyscale").build().bytes());
    EXPECT_EQ(grey.format.colorType, ColorType::Grey);
}

// The loop count is 1 without a loop extension and 0 for endless play. Each case is checked twice,
// in the analysis and then in the converted file.
TEST(Conversion, LoopCountAndDelays) {
    const struct {
        const char* name;
        std::vector<uint8_t> gif;
        uint16_t loops;
        std::vector<uint16_t> delays;
    } cases[] = {
        {"NoLoopExtension", GifWriter(2, 2).image(vltest::imageAt(0, 0, 2, 2, fill(4, 0))).trailer().bytes(), 1, {10}},
        {"Endless", GifWriter(2, 2).loop(0).image(vltest::imageAt(0, 0, 2, 2, fill(4, 0))).trailer().bytes(), 0, {10}},
        {"FiveTimes", GifWriter(2, 2).loop(5).image(vltest::imageAt(0, 0, 2, 2, fill(4, 0))).trailer().bytes(), 5, {10}},
        {"DelayRules",
         GifWriter(2, 2)
             .graphicControl(gce(0, false, 0, 1)) // 0 and 1 leave the default 10
             .image(vltest::imageAt(0, 0, 2, 2, fill(4, 0)))
             .graphicControl(gce(0, false, 0, 7))
             .graphicControl(gce(0, false, 0, 0)) // a second control: the first's delay stays
             .image(vltest::imageAt(0, 0, 2, 2, fill(4, 1)))
             .graphicControl(gce(0, false, 0, 300))
             .image(vltest::imageAt(0, 0, 2, 2, fill(4, 2)))
             .graphicControl(gce(0, false, 0, 50)) // after the last image: ignored
             .trailer()
             .bytes(),
         1,
         {10, 7, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GifInfo info = infoOf(c.gif);
        EXPECT_EQ(info.loopCount, c.loops);
        EXPECT_EQ(info.frameDelays, c.delays);
        // The counts reach the APNG unchanged.
        const auto run = vltest::runOn(c.gif);
        ASSERT_EQ(run.result, 0);
        const auto png = vltest::parseApng(run.output);
        ASSERT_TRUE(png.ok) << png.error;
        // A single image gives a PNG that is not animated, with no play count or frame delays to
        // compare.
        if (c.delays.size() > 1) {
            EXPECT_EQ(png.numPlays, c.loops);
            for (size_t i = 0; i < c.delays.size(); ++i)
                EXPECT_EQ(png.frames[i].delayNum, c.delays[i]);
        }
    }
}

// The driver names the program and its version in the tEXt chunk.
TEST(Conversion, TheOutputNamesTheProgramAndItsVersion) {
    const auto run = vltest::runOn(GifWriter(2, 2).image(vltest::imageAt(0, 0, 2, 2, fill(4, 0))).trailer().bytes());
    ASSERT_EQ(run.result, 0);
    const auto png = vltest::parseApng(run.output);
    ASSERT_TRUE(png.ok) << png.error;
    // Guards the subtraction below, which would wrap around on an unsigned size smaller than 2.
    // The text chunk is the last one before the closing IEND.
    ASSERT_GE(png.chunks.size(), 2u);
    const vltest::PngChunk& text = png.chunks[png.chunks.size() - 2];
    ASSERT_EQ(text.type, "tEXt");
    // The length 9 takes in the zero byte after the eight letters of the keyword, which separates
    // keyword and text in a tEXt chunk.
    EXPECT_EQ(std::string(text.data.begin(), text.data.end()),
              std::string("Software", 9) + "Vireloop " VIRELOOP_VERSION_SHORT);
}

// The bar has 48 steps a frame: 1 for the first pass over the GIF, 46 for converting the frame and
// 1 for the end. Ten frames give 10 after the first pass, then 10 + 46 = 56, and so on up to 470,
// then 480, which makes 12 positions. Percentages are cut, not rounded: 56 of 480 is 11.67 and
// shows as "11 %".
TEST(Conversion, ProgressOfOneAndOfTenFrames) {
    const auto one = vltest::runOn(GifWriter(3, 3).image(vltest::imageAt(0, 0, 3, 3, fill(9, 1))).trailer().bytes());
    ASSERT_EQ(one.result, 0);
    EXPECT_EQ(one.sink.ranges, (std::vector<int64_t>{48}));
    EXPECT_EQ(one.sink.positions, (std::vector<int64_t>{1, 47, 48}));
    EXPECT_EQ(one.sink.texts, (std::vector<std::string>{"2 %", "97 %", "100 %"}));
    EXPECT_TRUE(one.sink.messages.empty());
    EXPECT_FALSE(vltest::parseApng(one.output).animated);

    const auto ten = vltest::runOn(vltest::movingAnimation(8, 8, 10).bytes());
    ASSERT_EQ(ten.result, 0);
    EXPECT_EQ(ten.sink.ranges, (std::vector<int64_t>{480}));
    ASSERT_EQ(ten.sink.positions.size(), 12u);
    EXPECT_EQ(ten.sink.positions[0], 10);
    EXPECT_EQ(ten.sink.positions[1], 56);
    EXPECT_EQ(ten.sink.texts[1], "11 %");
    EXPECT_EQ(ten.sink.positions[10], 470);
    EXPECT_EQ(ten.sink.texts[10], "97 %");
    EXPECT_EQ(ten.sink.positions[11], 480);
    EXPECT_EQ(ten.sink.texts[11], "100 %");
}

// Failures come in two kinds: some show one message, others stay silent and are known only from
// the report. Both must give a reason and leave no output file.
TEST(Conversion, FailuresAndTheirMessages) {
    const auto good = GifWriter(4, 4).globalTable(eight).image(vltest::imageAt(0, 0, 4, 4, fill(16, 1))).trailer().bytes();
    std::vector<uint8_t> noTrailer = good;
    noTrailer.pop_back();
    std::vector<uint8_t> wrongSig = good;
    wrongSig[0] = 'J';
    std::vector<uint8_t> otherVersion = good;
    otherVersion[3] = 'x';
    // The cut global table keeps 20 bytes: 6 of signature, 7 of screen descriptor and 7 of the
    // table's 24. The huge screen has 65535 * 65535, about 4.29 billion, pixels in a very small
    // file, so the size has to be refused from the header's numbers.
    const struct {
        const char* name;
        std::vector<uint8_t> gif;
        int result;
        const char* message; // null: no message
    } cases[] = {
        {"FiveBytes", {'G', 'I', 'F', '8', '9'}, 1, "Error: can't read the sig  "},
        {"WrongSignature", wrongSig, 1, "Error: wrong GIF sig  "},
        {"OnlySignature", {'G', 'I', 'F', '8', '9', 'a'}, 1, nullptr},
        {"GlobalTableCutShort", std::vector<uint8_t>(good.begin(), good.begin() + 20), 1, nullptr},
        {"MissingTrailer", noTrailer, 1, nullptr},
        {"AnyVersionBytes", otherVersion, 0, nullptr},
        {"NoImage", GifWriter(4, 4).globalTable(eight).trailer().bytes(), 1, "Error: the GIF file holds no image"},
        // A PNG has at least one pixel; an empty screen is not a memory shortage.
        {"EmptyScreen", GifWriter(0, 0).globalTable(eight).image(vltest::imageAt(0, 0, 1, 1, {0})).trailer().bytes(), 1,
         "Error: the GIF's logical screen is empty"},
        {"ScreenWithoutRows", GifWriter(5, 0).globalTable(eight).image(vltest::imageAt(0, 0, 1, 1, {0})).trailer().bytes(),
         1, "Error: the GIF's logical screen is empty"},
        {"HugeScreen", GifWriter(65535, 65535).image(vltest::imageAt(0, 0, 1, 1, {0})).trailer().bytes(), 1,
         "Error: not enough memory  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = vltest::runOn(c.gif);
        EXPECT_EQ(run.result, c.result);
        if (c.message == nullptr) {
            EXPECT_TRUE(run.sink.messages.empty());
        } else {
            // Stops here when there is no message, since the next lines read element 0.
            ASSERT_EQ(run.sink.messages.size(), 1u);
            EXPECT_EQ(run.sink.messages[0].text, c.message);
            EXPECT_FALSE(run.sink.messages[0].caption.has_value());
        }
        if (c.result != 0) {
            EXPECT_FALSE(run.report.reason.empty());
            EXPECT_TRUE(run.output.empty()); // nothing is left behind
        }
    }
}

// Noise in all 256 colours hardly compresses: a few frames of it span
// several of the file input's buffers.
std::vector<uint8_t> noiseAnimation(uint16_t width, uint16_t height, int frames) {
    // The seed is fixed and runs on from frame to frame, so each call gives the same bytes while
    // the frames differ from each other.
    GifWriter w(width, height);
    w.globalTable(vltest::distinctColors(256)).loop(0);
    uint32_t seed = 1;
    for (int f = 0; f < frames; ++f) {
        // The width is widened first, because two uint16_t values multiply as int and 65535 *
        // 65535 would overflow it.
        std::vector<uint8_t> indices(size_t{width} * height);
        for (uint8_t& v : indices) {
            // Takes bits 16 to 23 of the generator, because the low bits of one that works modulo
            // a power of two repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            v = static_cast<uint8_t>(seed >> 16);
        }
        // Disposals cycle through 0 to 3 and odd frames make index 7 transparent, so four frames
        // combine the canvas rules with data that span buffers. Their delays are 5, 6, 7 and 8.
        w.graphicControl(gce(f % 4, f % 2 == 1, 7, static_cast<uint16_t>(5 + f)))
            .image(vltest::imageAt(0, 0, width, height, indices));
    }
    return w.trailer().bytes();
}

// The same bytes give the same conversion whether they come from memory or
// from a file: the same output, progress, messages and failure.
TEST(Conversion, MemoryAndFileGiveTheSameResults) {
    const std::vector<uint8_t> large = noiseAnimation(300, 200, 4);
    // Makes sure the input is more than 196608 bytes long. If better compression or a smaller
    // picture shrank it, reading across buffers would no longer be tested and the cut at 100000
    // bytes could land elsewhere.
    ASSERT_GT(large.size(), 3u * 65536);
    const std::vector<uint8_t> moving = vltest::movingAnimation(16, 12, 5).bytes();
    const struct {
        const char* name;
        std::vector<uint8_t> gif;
        int result;
    } cases[] = {
        {"Large", large, 0},
        {"Moving", moving, 0},
        // Cut inside the second image: two frames, the second painted as far as it goes.
        {"CutInsideTheSecondImage", std::vector<uint8_t>(large.begin(), large.begin() + 100000), 0},
        {"CutInsideTheHeader", std::vector<uint8_t>(moving.begin(), moving.begin() + 9), 1},
        {"NotAGif", {'P', 'N', 'G', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 1},
        {"Empty", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto memory = vltest::runOn(c.gif, Method7zip, 1);
        const auto file = vltest::runOnFile(c.gif, Method7zip, 1);
        EXPECT_EQ(memory.result, c.result) << memory.report.reason;
        EXPECT_EQ(file.result, c.result) << file.report.reason;
        EXPECT_EQ(memory.report.reason, file.report.reason);
        EXPECT_EQ(memory.report.code, file.report.code);
        EXPECT_EQ(memory.report.outputBytes, file.report.outputBytes);
        EXPECT_EQ(memory.output, file.output);
        EXPECT_EQ(memory.sink.ranges, file.sink.ranges);
        EXPECT_EQ(memory.sink.positions, file.sink.positions);
        EXPECT_EQ(memory.sink.texts, file.sink.texts);
        ASSERT_EQ(memory.sink.messages.size(), file.sink.messages.size());
        for (size_t i = 0; i < memory.sink.messages.size(); ++i)
            EXPECT_EQ(memory.sink.messages[i].text, file.sink.messages[i].text);

        // runOnFile has already dropped its own folder, so the GIF is written again for the
        // analysis alone. The info is compared for failing inputs too: a failure must leave the
        // same values behind from either source.
        vltest::TempDir dir;
        vltest::writeBytes(dir.file("in.gif"), c.gif);
        const GifAnalysis memoryAnalysis = analyzeGif(ByteSource::memory(c.gif), {});
        const GifAnalysis fileAnalysis = analyzeGif(dir.file("in.gif"), {});
        EXPECT_EQ(memoryAnalysis.ok(), fileAnalysis.ok());
        EXPECT_EQ(memoryAnalysis.reason, fileAnalysis.reason);
        EXPECT_EQ(memoryAnalysis.code, fileAnalysis.code);
        const GifInfo& fromMemory = memoryAnalysis.info;
        const GifInfo& fromFile = fileAnalysis.info;
        EXPECT_EQ(fromMemory.frameCount, fromFile.frameCount);
        EXPECT_EQ(fromMemory.loopCount, fromFile.loopCount);
        EXPECT_EQ(fromMemory.frameDelays, fromFile.frameDelays);
        EXPECT_EQ(fromMemory.format.colorType, fromFile.format.colorType);
    }
}

// Three failures at three stages: opening the input, reading it, and opening the output after the
// first pass. What the sink recorded shows how far each one got.
TEST(Conversion, MissingInputAndUnwritableOutput) {
    vltest::TempDir dir;
    vltest::RecordingSink sink;
    EXPECT_FALSE(runConversion(dir.file("missing.gif"), dir.file("out.png"), vltest::requestFor(MethodZlib, 1), sink).ok());
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, "Error while loading Input file");
    EXPECT_EQ(sink.positions, (std::vector<int64_t>{0}));

    // A folder opens for reading but holds no bytes to read.
    vltest::RecordingSink folderSink;
    ConversionReport folderReport;
    folderReport = runConversion(dir.path().string(), dir.file("out.png"), vltest::requestFor(MethodZlib, 1), folderSink);
    EXPECT_FALSE(folderReport.ok());
    ASSERT_EQ(folderSink.messages.size(), 1u);
    EXPECT_EQ(folderSink.messages[0].text, "Error: the input is a directory");
    EXPECT_EQ(folderReport.reason, "the input is a directory");

    vltest::writeBytes(dir.file("in.gif"), vltest::movingAnimation(8, 8, 3).bytes());
    const std::string out = dir.file("no-such-folder/out.png");
    vltest::RecordingSink sink2;
    EXPECT_FALSE(runConversion(dir.file("in.gif"), out, vltest::requestFor(MethodZlib, 1), sink2).ok());
    ASSERT_EQ(sink2.messages.size(), 1u);
    EXPECT_EQ(sink2.messages[0].text, "Error: can't open the file  ");
    // This message carries the output path as its caption, whereas the failures in
    // FailuresAndTheirMessages have none.
    EXPECT_EQ(sink2.messages[0].caption, out);
    // Three frames make a range of 3 * 48 = 144, and the first pass moves the bar to 3, which is
    // 2.08 and shows as "2 %".
    EXPECT_EQ(sink2.positions, (std::vector<int64_t>{3})); // the bar stays after the first pass
    EXPECT_EQ(sink2.texts, (std::vector<std::string>{"2 %"}));
}

TEST(Conversion, RefusesToWriteOverItsInput) {
    vltest::TempDir dir;
    const auto gif = vltest::movingAnimation(8, 8, 3).bytes();
    vltest::writeBytes(dir.file("anim.png"), gif); // a GIF named .png derives itself as the output
    vltest::RecordingSink sink;
    ConversionReport report;
    report = runConversion(dir.file("anim.png"), dir.file("anim.png"), vltest::requestFor(MethodZlib, 1), sink);
    EXPECT_FALSE(report.ok());
    // A refusal alone is not enough: the bytes must be unchanged, which fails if the output is
    // opened for writing before the paths are compared.
    EXPECT_EQ(vltest::readFile(dir.file("anim.png")), gif);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(report.reason, "the output file is the input file");
}

TEST(Conversion, MemoryBudgetRefusesBeforeAllocating) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("in.gif"), vltest::movingAnimation(200, 200, 2).bytes());
    vltest::RecordingSink sink;
    // requestFor copies this request and overwrites only the method and the iterations, so the
    // budget survives. For the 200x200 screen 100000 bytes come to 2.5 per pixel.
    ConversionRequest control;
    control.memoryBudget = 100000; // less than the canvases need
    EXPECT_FALSE(runConversion(dir.file("in.gif"), dir.file("out.png"), vltest::requestFor(MethodZlib, 1, control), sink).ok());
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, "Error: not enough memory  ");
}

// Cutting a multi-frame GIF anywhere must end in a result: success when the
// cut falls inside the last image's data, otherwise a failure with a reason.
TEST(Conversion, TruncatedAtEveryOffset) {
    // Puts many kinds of block into one small file, including a loop extension, graphic controls,
    // a local table, interlacing and a comment, so that the cuts fall inside each of them.
    GifWriter w(10, 8);
    w.globalTable(eight).loop(0);
    w.graphicControl(gce(2, true, 0, 5)).image(vltest::imageAt(0, 0, 10, 8, ramp(80, 8)));
    GifImage local = vltest::imageAt(1, 1, 6, 5, ramp(30, 8, 3));
    local.localTable = {{1, 2, 3}, {4, 5, 6}};
    local.interlaced = true;
    w.graphicControl(gce(3, true, 1, 7)).image(local).comment("hello").image(vltest::imageAt(2, 2, 3, 3, ramp(9, 8)));
    const auto full = w.trailer().bytes();
    // Runs from the empty file to the one that lacks just its trailer byte; the complete file is
    // not part of the loop.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        const auto run = vltest::runOn(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)));
        ASSERT_TRUE(run.result == 0 || run.result == 1);
        if (run.result == 1)
            EXPECT_FALSE(run.report.reason.empty());
        else
            EXPECT_TRUE(vltest::parseApng(run.output).ok);
    }
}

// Conversions keep all of their state to themselves, so two can run at once.
TEST(Conversion, TwoConversionsAtOnceGiveTheSameFilesAsOneAfterTheOther) {
    vltest::TempDir dir;
    const std::string a = dir.file("a.gif"), b = dir.file("b.gif");
    vltest::writeBytes(a, vltest::movingAnimation(64, 48, 12).bytes());
    vltest::writeBytes(b, animation("ManyColorsRgb").build().bytes());
    NullProgressSink sink;
    // These runs, one after the other, give the reference files. They may share a sink, while each
    // thread below makes its own.
    ASSERT_TRUE(runConversion(a, dir.file("a1.png"), vltest::requestFor(Method7zip, 3), sink).ok());
    ASSERT_TRUE(runConversion(b, dir.file("b1.png"), vltest::requestFor(MethodZlib, 1), sink).ok());
    // Each variable is written by one thread and read only after the joins, so no lock is needed.
    // Starting at -1 tells a thread that never stored a result from one whose conversion failed.
    int ra = -1, rb = -1;
    std::thread ta([&] {
        NullProgressSink s;
        ra = runConversion(a, dir.file("a2.png"), vltest::requestFor(Method7zip, 3), s).ok() ? 0 : 1;
    });
    std::thread tb([&] {
        NullProgressSink s;
        rb = runConversion(b, dir.file("b2.png"), vltest::requestFor(MethodZlib, 1), s).ok() ? 0 : 1;
    });
    // Both joins come before any check, because an ASSERT that returned earlier would destroy a
    // running std::thread and end the whole program.
    ta.join();
    tb.join();
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    EXPECT_EQ(vltest::readFile(dir.file("a1.png")), vltest::readFile(dir.file("a2.png")));
    EXPECT_EQ(vltest::readFile(dir.file("b1.png")), vltest::readFile(dir.file("b2.png")));
}

} // namespace
