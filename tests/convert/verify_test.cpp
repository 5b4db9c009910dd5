// A conversion proves its output before the output replaces anything: the
// input must be the same file in every pass, and the written file, read back
// and composed, must show the GIF's frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "conversion_support.h"
#include "convert/progress_scale.h"

namespace {

using namespace vireloop;

const std::vector<uint8_t> oldOutput = {'o', 'l', 'd', '\n'};

std::vector<std::string> entriesOf(const vltest::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Calls `act` once, at the first report of the chosen moment: the end of
// the first pass (setRange), or the last frame written (the end of the
// writing units of every frame), when the second pass has read the whole input.
class ActingSink final : public ProgressSink {
public:
    enum Moment { AfterFirstPass, AfterSecondPass };
    ActingSink(Moment moment, std::function<void()> act) : moment_(moment), act_(std::move(act)) {}
    void setRange(int64_t maximum) override {
        frames_ = maximum / progressUnitsPerFrame;
        if (moment_ == AfterFirstPass)
            once();
    }
    void setPosition(int64_t position) override {
        if (moment_ == AfterSecondPass && position == (progressFirstPassUnits + progressWritingUnits) * frames_)
            once();
    }
    void setText(const std::string&) override {}
    void showMessage(const std::string& text, const std::optional<std::string>&) override { messages.push_back(text); }
    std::vector<std::string> messages;
    bool acted = false;

private:
    void once() {
        if (!acted)
            act_();
        acted = true;
    }
    Moment moment_;
    std::function<void()> act_;
    int64_t frames_ = 0;
};

// Rewrites the file in place (same inode, as an editor saving over it or a
// download resuming would), optionally giving it back its modification time.
void rewriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes, bool keepTime) {
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(close(fd), 0);
    if (keepTime) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

TEST(ChangedInput, IsNoticedAndReplacesNothing) {
    const vltest::GifWriter original = vltest::movingAnimation(24, 16, 5);
    const std::vector<uint8_t> gif = original.bytes();
    // One byte of the last image's data differs: same size, same time, and
    // still a GIF of five images, so only the checksum tells.
    std::vector<uint8_t> oneByte = gif;
    oneByte[oneByte.size() - 4] ^= 0x5A;
    ASSERT_EQ(vltest::runOn(oneByte).result, 0);
    // One byte more after the trailer, which no pass reads: only the size tells.
    std::vector<uint8_t> longer = gif;
    longer.push_back(0);
    const std::vector<uint8_t> fewerImages = vltest::movingAnimation(24, 16, 3).bytes();
    const struct {
        const char* name;
        const std::vector<uint8_t>* bytes;
        bool keepTime;
    } rewrites[] = {
        {"SameSizeAndTimeOneByteOfImageData", &oneByte, true},
        {"OneByteLongerSameTime", &longer, true},
        {"FewerImages", &fewerImages, false},
    };
    for (const auto& r : rewrites)
        for (const auto moment : {ActingSink::AfterFirstPass, ActingSink::AfterSecondPass})
            for (const bool verify : {true, false}) {
                SCOPED_TRACE(std::string(r.name) + (moment == ActingSink::AfterFirstPass ? " after the first pass"
                                                                                          : " after the second pass") +
                             (verify ? ", verified" : ", not verified"));
                vltest::TempDir dir;
                const std::string in = dir.file("in.gif"), out = dir.file("out.png");
                vltest::writeBytes(in, gif);
                vltest::writeBytes(out, oldOutput);
                ActingSink sink(moment, [&] { rewriteInPlace(in, *r.bytes, r.keepTime); });
                ConversionRequest control;
                control.verify = verify;
                ConversionReport report;
                report = runConversion(in, out, vltest::requestFor(Method7zip, 2, control), sink);
                const int result = report.ok() ? 0 : 1;
                ASSERT_TRUE(sink.acted);
                if (moment == ActingSink::AfterSecondPass && !verify) {
                    // Both passes read the same file; without a third pass the change comes too late to matter.
                    EXPECT_EQ(result, 0) << report.reason;
                    EXPECT_EQ(vltest::compareFrames(vltest::readFile(out), original.expectedFrames(), 24, 16), "");
                    continue;
                }
                EXPECT_EQ(result, 1);
                EXPECT_EQ(report.reason, "the input file changed while it was read");
                EXPECT_EQ(sink.messages, std::vector<std::string>{"Error: the input file changed during the conversion"});
                EXPECT_EQ(vltest::readFile(out), oldOutput);
                EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"in.gif", "out.png"})); // no temporary file left
            }
}

TEST(Verify, OutputsThatCannotBeReadBackAreWrittenUnverified) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("in.gif"), vltest::movingAnimation(24, 16, 3).bytes());
    vltest::RecordingSink sink;
    ConversionReport report;
    report = runConversion(dir.file("in.gif"), "/dev/null", vltest::requestFor(MethodZlib, 1), sink);
    EXPECT_TRUE(report.ok()) << report.reason;
}

// Frames of 256 x 256 pixels and more are read back on a thread of their
// own when the conversion has threads; the file is the one written without
// verification.
TEST(Verify, LargeFramesReadBackAheadGiveTheSameFile) {
    vltest::TempDir dir;
    const vltest::GifWriter gif = vltest::movingAnimation(256, 256, 5);
    vltest::writeBytes(dir.file("in.gif"), gif.bytes());
    std::vector<uint8_t> outputs[2];
    for (const bool verify : {true, false}) {
        vltest::RecordingSink sink;
        ConversionRequest control;
        control.threads = 4;
        control.verify = verify;
        ConversionReport report;
        report = runConversion(dir.file("in.gif"), dir.file("out.png"), vltest::requestFor(MethodZlib, 1, control), sink);
        ASSERT_TRUE(report.ok())
            << report.reason;
        outputs[verify] = vltest::readFile(dir.file("out.png"));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(vltest::compareFrames(outputs[1], gif.expectedFrames(), 256, 256), "");
}

#ifdef VIRELOOP_TEST_HOOKS
// One byte of one frame's compressed stream is damaged on its way to the
// file; verification must name that frame and leave the old output alone.
TEST(Verify, CatchesADamagedFrameStream) {
    const vltest::GifWriter indexed = vltest::movingAnimation(40, 30, 6);
    const vltest::GifWriter large = vltest::movingAnimation(256, 256, 5); // read back ahead, on a thread
    vltest::GifWriter rgb(20, 12);
    rgb.globalTable(vltest::distinctColors(256)).loop(0);
    for (int f = 0; f < 4; ++f) {
        vltest::GifImage img = vltest::imageAt(0, 0, 20, 12, std::vector<uint8_t>(240));
        for (size_t p = 0; p < img.indices.size(); ++p)
            img.indices[p] = static_cast<uint8_t>((p * 7 + static_cast<size_t>(f) * 31) % 256);
        vltest::GifImage local = img;
        local.localTable = vltest::distinctColors(256);
        for (auto& c : local.localTable)
            c.r = static_cast<uint8_t>(c.r ^ 0x80); // other colours: more than 256 in all
        rgb.image(f % 2 ? local : img);
    }
    rgb.trailer();
    const struct {
        const char* name;
        const vltest::GifWriter* gif;
        CompressionMethod method;
        unsigned threads;
        int64_t frame;
    } cases[] = {
        {"FirstFrameZlib", &indexed, MethodZlib, 1, 0},
        {"MiddleFrame7zipOnWorkers", &indexed, Method7zip, 4, 3},
        {"LastFrameZopfli", &indexed, MethodZopfli, 1, 5},
        {"RgbFrame7zip", &rgb, Method7zip, 1, 2},
        {"LargeFrameZlibOnWorkers", &large, MethodZlib, 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool verify : {true, false}) {
            vltest::TempDir dir;
            const std::string in = dir.file("in.gif"), out = dir.file("out.png");
            vltest::writeBytes(in, c.gif->bytes());
            vltest::writeBytes(out, oldOutput);
            vltest::RecordingSink sink;
            ConversionRequest control;
            control.threads = c.threads;
            control.verify = verify;
            control.corruptFrame = c.frame;
            ConversionReport report;
            report = runConversion(in, out, vltest::requestFor(c.method, 1, control), sink);
            const int result = report.ok() ? 0 : 1;
            if (!verify) {
                // The damage is real: unverified, it reaches the file.
                EXPECT_EQ(result, 0);
                EXPECT_NE(vltest::compareFrames(vltest::readFile(out), c.gif->expectedFrames(), c.gif->width(),
                                                c.gif->height()),
                          "");
                continue;
            }
            EXPECT_EQ(result, 1);
            const std::string frame = std::to_string(c.frame + 1);
            EXPECT_EQ(report.reason, "the output does not match the GIF at frame " + frame);
            EXPECT_EQ(report.mismatchFrame, static_cast<uint32_t>(c.frame + 1));
            ASSERT_EQ(sink.messages.size(), 1u);
            EXPECT_EQ(sink.messages[0].text, "Error: the output does not match the GIF");
            EXPECT_EQ(sink.messages[0].caption, out);
            EXPECT_EQ(vltest::readFile(out), oldOutput);
            EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"in.gif", "out.png"}));
        }
    }
}
#endif

} // namespace
