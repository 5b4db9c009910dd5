// The input of a conversion: its kind chosen by its first bytes, whatever
// its name, and a reader's bytes converted as bytes in memory, within the
// memory budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "conversion_support.h"

namespace {

using namespace vireloop;
using vltest::GifWriter;

// Noise in all 256 colours hardly compresses: the GIF spans several of the
// pieces in which a reader's bytes are gathered.
std::vector<uint8_t> noiseGif() {
    GifWriter w(300, 200);
    w.globalTable(vltest::distinctColors(256)).loop(0);
    uint32_t seed = 7;
    for (int f = 0; f < 4; ++f) {
        std::vector<uint8_t> indices(300 * 200);
        for (uint8_t& v : indices) {
            seed = seed * 1103515245u + 12345u;
            v = static_cast<uint8_t>(seed >> 16);
        }
        w.graphicControl({1, false, 0, static_cast<uint16_t>(3 + f)}).image(vltest::imageAt(0, 0, 300, 200, indices));
    }
    return w.trailer().bytes();
}

const std::vector<uint8_t> pngStart = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};

ConversionReport convertFile(const std::string& in, const std::string& out, const ConversionRequest& request = {}) {
    vltest::RecordingSink sink;
    return runConversion(in, out, request, sink);
}

// The first bytes decide, never the name: a GIF named .png converts, a PNG
// named .gif reaches the PNG side, anything else is not a GIF.
TEST(AnimationInput, TheSignatureDecidesTheKind) {
    const std::vector<uint8_t> gif = vltest::movingAnimation(16, 12, 3).bytes();
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        ErrorCode code;
        const char* reason; // the whole reason; empty on success
    } cases[] = {
        {"anim.png", gif, ErrorCode::None, ""},
        {"anim.gif", pngStart, ErrorCode::PngCutShort, "the PNG file is cut short: the file ends inside its IHDR chunk"},
        {"short.gif", {0x89, 'P', 'N', 'G'}, ErrorCode::SignatureUnreadable, "the file is too short to be a GIF"},
        {"garbage.gif", {'J', 'P', 'E', 'G', 0, 1, 2, 3, 4, 5, 6, 7}, ErrorCode::WrongSignature,
         "the file is not a GIF (wrong signature)"},
    };
    const std::vector<uint8_t> expected = vltest::runOn(gif).output;
    ASSERT_FALSE(expected.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vltest::TempDir dir;
        vltest::writeBytes(dir.file(c.name), c.bytes);
        const ConversionReport fromFile =
            convertFile(dir.file(c.name), dir.file("out.apng"), vltest::requestFor(MethodZlib));
        const vltest::ConversionRun fromMemory = vltest::runOn(c.bytes);
        for (const ConversionReport* r : {&fromFile, &fromMemory.report}) {
            EXPECT_EQ(r->code, c.code);
            EXPECT_EQ(r->reason, c.reason);
        }
        if (c.code == ErrorCode::None)
            EXPECT_EQ(vltest::readFile(dir.file("out.apng")), expected);
        else
            EXPECT_TRUE(vltest::readFile(dir.file("out.apng")).empty());
        const GifAnalysis analysis = analyzeGif(dir.file(c.name), {});
        EXPECT_EQ(analysis.code, c.code);
        EXPECT_EQ(analysis.reason, c.reason);
    }
}

// A level that also makes the outputs of the levels below runs the first
// pass once for each; the analysis still describes every frame once, with
// the delays the GIF gives.
TEST(AnimationInput, TheAnalysisDescribesEveryFrameOnce) {
    const std::vector<uint8_t> gif = noiseGif();
    for (const int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        ConversionRequest request;
        request.levers = leversOf(level);
        const GifAnalysis analysis = analyzeGif(ByteSource::memory(gif), request);
        ASSERT_TRUE(analysis.ok()) << analysis.reason;
        EXPECT_EQ(analysis.info.frames.size(), 4u);
        EXPECT_EQ(analysis.info.frameDelays, (std::vector<uint16_t>{3, 4, 5, 6}));
        ASSERT_EQ(analysis.info.delays.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(analysis.info.delays[i].num == 3 + i && analysis.info.delays[i].den == 100) << i;
    }
}

// Delivers bytes in pieces of the given sizes in turn; fails (-1) once
// failAt bytes have gone, when set.
struct PieceReader {
    const std::vector<uint8_t>& bytes;
    std::vector<size_t> pieces;
    size_t failAt = SIZE_MAX;
    size_t done = 0, calls = 0;
    int64_t operator()(uint8_t* buffer, size_t capacity) {
        if (done >= failAt)
            return -1;
        const size_t n = std::min({capacity, bytes.size() - done, pieces[calls++ % pieces.size()], failAt - done});
        std::memcpy(buffer, bytes.data() + done, n);
        done += n;
        return static_cast<int64_t>(n);
    }
};

ConversionReport convertReader(ByteReader read, const std::string& out, const ConversionRequest& request = {}) {
    vltest::RecordingSink sink;
    return runConversion(ByteSource::reader(read), out, request, sink);
}

// However the reader cuts the bytes, the output is the file's.
TEST(AnimationInput, AReaderGivesTheFilesOutput) {
    const std::vector<uint8_t> gif = noiseGif();
    ASSERT_GT(gif.size(), 3u * 65536);
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("in.gif"), gif);
    ASSERT_TRUE(convertFile(dir.file("in.gif"), dir.file("file.png")).ok());
    const std::vector<uint8_t> expected = vltest::readFile(dir.file("file.png"));
    const std::vector<std::vector<size_t>> cuts = {{1, 7, 4096}, {65536}, {SIZE_MAX}};
    for (const std::vector<size_t>& pieces : cuts) {
        SCOPED_TRACE(pieces.front());
        const ConversionReport r = convertReader(PieceReader{gif, pieces}, dir.file("reader.png"));
        ASSERT_TRUE(r.ok()) << r.reason;
        EXPECT_EQ(vltest::readFile(dir.file("reader.png")), expected);
    }
    // The reader's bytes are the conversion's own: they count in its memory.
    const GifAnalysis fromMemory = analyzeGif(ByteSource::memory(gif), {});
    const ByteReader read = PieceReader{gif, {4096}};
    const GifAnalysis fromReader = analyzeGif(ByteSource::reader(read), {});
    ASSERT_TRUE(fromMemory.ok() && fromReader.ok()) << fromReader.reason;
    EXPECT_EQ(fromReader.info.frameDelays, fromMemory.info.frameDelays);
    EXPECT_GE(fromReader.info.memoryBytes, fromMemory.info.memoryBytes + gif.size());
}

// A reader that fails, or delivers more than the budget holds (without an
// end), ends the conversion with a clear failure and no output.
TEST(AnimationInput, AReaderThatFailsOrNeverEndsIsRefused) {
    const std::vector<uint8_t> gif = noiseGif();
    const std::vector<uint8_t> zeros(1 << 16);
    const struct {
        const char* name;
        ByteReader read;
        ErrorCode code;
        const char* reason;
    } cases[] = {
        {"FailsAtOnce", PieceReader{gif, {100}, 0}, ErrorCode::ReaderFailed,
         "the input cannot be read: its reader failed"},
        {"FailsInTheMiddle", PieceReader{gif, {1000}, 100000}, ErrorCode::ReaderFailed,
         "the input cannot be read: its reader failed"},
        {"ClaimsMoreThanItWasGiven", [](uint8_t*, size_t capacity) { return static_cast<int64_t>(capacity) + 1; },
         ErrorCode::ReaderFailed, "the input cannot be read: its reader failed"},
        {"NeverEnds",
         [&zeros](uint8_t* buffer, size_t capacity) {
             const size_t n = std::min(capacity, zeros.size());
             std::memcpy(buffer, zeros.data(), n);
             return static_cast<int64_t>(n);
         },
         ErrorCode::NoMemory, "not enough memory for this animation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vltest::TempDir dir;
        ConversionRequest request;
        request.memoryBudget = uint64_t{64} << 20;
        const ConversionReport r = convertReader(c.read, dir.file("out.png"), request);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_TRUE(vltest::readFile(dir.file("out.png")).empty());
        if (c.code == ErrorCode::NoMemory) {
            EXPECT_GT(r.memoryNeeded, request.memoryBudget);
            EXPECT_EQ(r.memoryBudget, request.memoryBudget);
        }
    }
}

} // namespace
