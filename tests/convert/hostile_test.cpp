// Hostile GIF files: each must end in a result, a failure must carry its
// reason (and its message where the user is told), and nothing may touch
// memory it does not own. A conversion killed half-way must leave an
// existing output file as it was.
#include "convert/conversion.h"
#include "convert/progress_scale.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/wait.h>
#include <unistd.h>

#include "conversion_support.h"

namespace {

using namespace vireloop;
using vltest::GifImage;
using vltest::GifWriter;


GifImage rawImage(uint16_t left, uint16_t top, uint16_t w, uint16_t h, std::vector<uint8_t> data) {
    GifImage i = vltest::imageAt(left, top, w, h, {});
    i.rawData = std::move(data);
    return i;
}

const std::vector<vltest::Rgb> four = vltest::distinctColors(4);

// LZW codes packed least significant bit first (GIF89a, appendix F), each
// with its own width.
struct Code {
    int value, width;
};
std::vector<uint8_t> packCodes(const std::vector<Code>& codes) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (const Code& c : codes) {
        bits |= static_cast<uint32_t>(c.value) << count;
        count += c.width;
        for (; count >= 8; count -= 8, bits >>= 8)
            out.push_back(static_cast<uint8_t>(bits));
    }
    if (count > 0)
        out.push_back(static_cast<uint8_t>(bits));
    return out;
}

// Image data: the minimum code size byte, the bytes in sub-blocks of at most
// 255 and, unless left out, the terminator.
std::vector<uint8_t> imageData(uint8_t minCodeSize, const std::vector<uint8_t>& bytes, bool terminator = true) {
    std::vector<uint8_t> out{minCodeSize};
    for (size_t pos = 0; pos < bytes.size(); pos += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - pos);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + n));
    }
    if (terminator)
        out.push_back(0);
    return out;
}

std::vector<uint8_t> withCodeSize(int minCodeSize) {
    GifImage i = vltest::imageAt(0, 0, 4, 4, std::vector<uint8_t>(16, 1));
    i.lzw.minCodeSize = minCodeSize;
    return GifWriter(4, 4).globalTable(four).image(i).trailer().bytes();
}

// Well-formed file with a block cut at `keep` bytes from its start.
std::vector<uint8_t> cutAfter(std::vector<uint8_t> bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// One colour run long enough that, with no clear code, the dictionary fills
// with ever longer strings and then every code stands for about 4000 pixels.
std::vector<uint8_t> maximalStrings(uint16_t w, uint16_t h) {
    GifImage i = vltest::imageAt(0, 0, w, h, std::vector<uint8_t>(size_t{w} * h, 0));
    i.lzw.minCodeSize = 2;
    i.lzw.clearWhenFull = false;
    return GifWriter(64, 64).globalTable(four).image(i).trailer().bytes();
}

std::vector<uint8_t> manyTinyFrames(int frames) {
    GifWriter w(64, 64);
    w.globalTable(four);
    for (int f = 0; f < frames; ++f)
        w.image(vltest::imageAt(static_cast<uint16_t>(f % 64), static_cast<uint16_t>(f / 64 % 64), 1, 1,
                    {static_cast<uint8_t>(f % 4)}));
    return w.trailer().bytes();
}

std::vector<uint8_t> giantComment(size_t bytes) {
    const std::vector<std::vector<uint8_t>> blocks(bytes / 255, std::vector<uint8_t>(255, 'x'));
    return GifWriter(4, 4).globalTable(four).extension(0xFE, blocks).image(vltest::imageAt(0, 0, 4, 4,
                                                                                std::vector<uint8_t>(16, 2)))
        .trailer()
        .bytes();
}

const auto tiny = [] { return GifWriter(4, 4).globalTable(four); };
const std::vector<uint8_t> sixteen(16, 3);

struct HostileCase {
    const char* name;
    std::function<std::vector<uint8_t>()> gif; // built by the case's own test only
    int result;
    const char* message; // the one message shown, or null for none
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

using Bytes = std::vector<uint8_t>;
constexpr size_t header = 13 + 12; // screen descriptor and a 4-entry global table

Bytes good() { return tiny().image(vltest::imageAt(0, 0, 4, 4, sixteen)).trailer().bytes(); }
Bytes withComment() { return tiny().comment(std::string(300, 'c')).trailer().bytes(); }

Bytes withLocalTable() {
    GifImage local = vltest::imageAt(0, 0, 4, 4, sixteen);
    local.localTable = vltest::distinctColors(256);
    return tiny().image(local).trailer().bytes();
}

Bytes withLzw(const std::vector<Code>& codes) {
    return tiny().image(rawImage(0, 0, 4, 4, imageData(2, packCodes(codes)))).trailer().bytes();
}

const HostileCase hostileCases[] = {
    // Signatures.
    {"EmptyFile", [] { return Bytes{}; }, 1, "Error: can't read the sig  "},
    {"PngSignatureAlone", [] { return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}; }, 1,
     "Error: the PNG file is cut short"},
    {"LowerCaseSignature",
     [] {
         Bytes b = good();
         b[0] = 'g';
         return b;
     },
     1, "Error: wrong GIF sig  "},
    // Images outside the screen are clipped; what lies outside is dropped.
    {"ImageRightOfScreen", [] { return tiny().image(vltest::imageAt(9, 0, 4, 4, sixteen)).trailer().bytes(); }, 0, nullptr},
    {"ImageAtTheLastPosition",
     [] { return tiny().image(vltest::imageAt(65535, 65535, 4, 4, sixteen)).image(vltest::imageAt(0, 0, 4, 4, sixteen)).trailer().bytes(); }, 0,
     nullptr},
    {"ImageOverTheCorner", [] { return tiny().image(vltest::imageAt(2, 3, 4, 4, sixteen)).trailer().bytes(); }, 0, nullptr},
    {"ImageOfWidthZero", [] { return tiny().image(vltest::imageAt(0, 0, 0, 4, {})).trailer().bytes(); }, 0, nullptr},
    // Minimum code sizes outside 2..11: the image is skipped, the file converts.
    {"MinimumCodeSize0", [] { return withCodeSize(0); }, 0, nullptr},
    {"MinimumCodeSize1", [] { return withCodeSize(1); }, 0, nullptr},
    {"MinimumCodeSize12", [] { return withCodeSize(12); }, 0, nullptr},
    {"MinimumCodeSize255", [] { return withCodeSize(255); }, 0, nullptr},
    // Invalid codes end the image's decoding (size 2: clear 4, end 5, first free 6).
    {"CodeAboveNextCode", [] { return withLzw({{4, 3}, {1, 3}, {7, 3}, {2, 3}, {5, 3}}); }, 0, nullptr},
    {"FirstCodeAboveEndCode", [] { return withLzw({{4, 3}, {6, 3}, {7, 3}, {5, 3}}); }, 0, nullptr},
    {"OnlyClearCodes", [] { return withLzw(std::vector<Code>(8000, {4, 3})); }, 0, nullptr},
    // Sizes that cost memory or time.
    {"LargestScreen", [] { return GifWriter(65535, 65535).image(vltest::imageAt(0, 0, 1, 1, {0})).trailer().bytes(); }, 1,
     "Error: not enough memory  "},
    {"LargestScreenLargestImage",
     [] { return GifWriter(65535, 65535).image(vltest::imageAt(0, 0, 65535, 65535, {0})).trailer().bytes(); }, 1,
     "Error: not enough memory  "},
    {"TwentyThousandTinyFrames", [] { return manyTinyFrames(20000); }, 0, nullptr},
    {"GiantComment", [] { return giantComment(size_t{8} << 20); }, 0, nullptr},
    {"MaximalLengthStrings", [] { return maximalStrings(4096, 4096); }, 0, nullptr},
    {"HugeImageOnTinyScreen",
     [] {
         return GifWriter(2, 2).globalTable(four).image(vltest::imageAt(0, 0, 65535, 65535, Bytes(5000, 1))).trailer().bytes();
     },
     0, nullptr},
    {"ImageDataUntilTheEndOfTheFile",
     [] { return tiny().image(rawImage(0, 0, 4, 4, imageData(2, Bytes(100000, 0x4c), false))).bytes(); }, 0, nullptr},
    // Structures cut short, and the trailer missing.
    {"MissingTrailerAfterImage", [] { return cutAfter(good(), good().size() - 1); }, 1, nullptr},
    {"MissingTrailerAfterComment", [] { return tiny().image(vltest::imageAt(0, 0, 4, 4, sixteen)).comment("c").bytes(); }, 1,
     nullptr},
    {"GraphicControlCutShort", [] { return cutAfter(tiny().graphicControl({0, true, 1, 5}).trailer().bytes(), header + 5); },
     1, nullptr},
    {"CommentCutInItsSubBlock", [] { return cutAfter(withComment(), header + 100); }, 1, nullptr},
    {"CommentWithoutTerminator", [] { return cutAfter(withComment(), withComment().size() - 2); }, 1, nullptr},
    {"LocalTableCutShort", [] { return cutAfter(withLocalTable(), header + 10 + 400); }, 1, nullptr},
    {"ImageDescriptorCutShort", [] { return cutAfter(good(), header + 6); }, 1, nullptr},
    {"NothingAfterTheHeader", [] { return cutAfter(good(), header); }, 1, nullptr},
    {"ExtensionLabelMissing", [] { return cutAfter(withComment(), header + 1); }, 1, nullptr},
};

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsInAResultWithItsReason) {
    const HostileCase& c = GetParam();
    const auto run = vltest::runOn(c.gif());
    EXPECT_EQ(run.result, c.result);
    if (c.message == nullptr) {
        EXPECT_TRUE(run.sink.messages.empty());
    } else {
        ASSERT_EQ(run.sink.messages.size(), 1u);
        EXPECT_EQ(run.sink.messages[0].text, c.message);
    }
    if (run.result != 0) {
        EXPECT_FALSE(run.report.reason.empty());
        EXPECT_TRUE(run.output.empty());
    } else {
        const vltest::ApngFile png = vltest::parseApng(run.output);
        EXPECT_TRUE(png.ok) << png.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, ::testing::ValuesIn(hostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& p) { return std::string(p.param.name); });

// The input file is read twice. One that loses frames between the passes
// (cut short by another program while the first pass ran) must fail rather
// than give an APNG whose frame count promises more frames than it holds.
class ShortenInputBetweenPasses final : public ProgressSink {
public:
    ShortenInputBetweenPasses(std::string path, off_t size) : path_(std::move(path)), size_(size) {}
    void setRange(int64_t) override { EXPECT_EQ(truncate(path_.c_str(), size_), 0); }
    void setPosition(int64_t) override {}
    void setText(const std::string&) override {}
    void showMessage(const std::string&, const std::optional<std::string>&) override {}

private:
    std::string path_;
    off_t size_;
};

TEST(HostileFault, InputLosingFramesBetweenThePassesFails) {
    const std::vector<uint8_t> gif = vltest::movingAnimation(16, 16, 3).bytes();
    const std::vector<uint8_t> firstFrameOnly = vltest::movingAnimation(16, 16, 1).bytes();
    // Cuts: inside the second image's data, and right after the first image
    // (where a clean end of the block stream would otherwise look like success).
    const off_t cuts[] = {off_t(firstFrameOnly.size()) + 40, off_t(firstFrameOnly.size()) - 1};
    for (const off_t cut : cuts) {
        SCOPED_TRACE(cut);
        vltest::TempDir dir;
        vltest::writeBytes(dir.file("in.gif"), gif);
        ShortenInputBetweenPasses sink(dir.file("in.gif"), cut);
        ConversionReport report;
        report = runConversion(dir.file("in.gif"), dir.file("out.png"), vltest::requestFor(MethodZlib, 1), sink);
        EXPECT_FALSE(report.ok());
        EXPECT_FALSE(report.reason.empty());
        EXPECT_TRUE(vltest::readFile(dir.file("out.png")).empty());
    }
}

// A conversion killed half-way (SIGKILL: no clean-up runs) leaves an existing
// output file byte for byte as it was. The killed conversion's temporary
// file may stay behind beside it; it is hidden and never has the output's
// name.
class StopAfterFrames final : public ProgressSink {
public:
    StopAfterFrames(int pipeFd, int64_t position) : fd_(pipeFd), position_(position) {}
    void setRange(int64_t) override {}
    void setText(const std::string&) override {}
    void showMessage(const std::string&, const std::optional<std::string>&) override {}
    void setPosition(int64_t position) override {
        if (position < position_)
            return;
        const char ready = 1;
        if (write(fd_, &ready, 1) != 1)
            _exit(3);
        for (;;)
            pause(); // held mid-conversion until the parent kills the process
    }

private:
    int fd_;
    int64_t position_;
};

TEST(HostileFault, KilledConversionLeavesTheExistingOutputUnchanged) {
    vltest::TempDir dir;
    const std::string input = dir.file("in.gif"), output = dir.file("out.png");
    const int frames = 40;
    vltest::writeBytes(input, vltest::movingAnimation(160, 120, frames).bytes());
    const std::vector<uint8_t> before(5000, 0xA5);
    vltest::writeBytes(output, before);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        // Halfway through the second pass: frames written, more to come.
        StopAfterFrames sink(ready[1], progressWritingUnits * (frames / 2) + progressFirstPassUnits * frames);
        runConversion(input, output, vltest::requestFor(MethodZlib, 1), sink);
        _exit(2); // the conversion must not end before the kill
    }
    close(ready[1]);
    char byte = 0;
    const ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child ended before the middle of the conversion";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(vltest::readFile(output), before);
    bool partialSeen = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "in.gif" || name == "out.png")
            continue;
        EXPECT_EQ(name.rfind(".out.png.", 0), 0u) << name;
        partialSeen = true;
    }
    EXPECT_TRUE(partialSeen); // the kill came while the temporary file was being written
}

} // namespace
