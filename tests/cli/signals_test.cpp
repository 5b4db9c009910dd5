// Stopping a run: signals, a closed standard output, the file size limit,
// and what a run killed outright leaves behind. Each case runs the real
// tool in a child process on a GIF that takes seconds to compress with
// Zopfli, and sends its signal once the temporary output file exists.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "convert/conversion.h"
#include "support/apng_reader.h"
#include "support/gif_writer.h"
#include "test_files.h"
#include "tools_common/stop_signals.h"
#include "tools_common/temp_file_registry.h"

namespace {

using vltest::Child;
using vltest::temporariesIn;
using vltest::waitForTemporary;

const std::vector<uint8_t> oldOutput = {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'o', 'n', 'e'};

const std::vector<uint8_t>& slowAnimation() {
    static const std::vector<uint8_t> gif = vltest::movingAnimation(256, 256, 48).bytes();
    return gif;
}

std::vector<uint8_t> smallAnimation() { return vltest::movingAnimation(24, 16, 4).bytes(); }

// A folder with slow.gif and an old slow.png.
struct SlowFolder {
    vltest::TempDir dir;
    std::string gif = dir.file("slow.gif"), png = dir.file("slow.png");
    SlowFolder() {
        vltest::writeBytes(gif, slowAnimation());
        vltest::writeBytes(png, oldOutput);
    }
    std::string folder() const { return dir.path().string(); }
};

struct Output {
    int status = -1;
    std::string text; // standard output and error
};

// Runs the tool to its end (under a file size limit, when given).
Output runToEnd(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) {
    vltest::TempDir logs;
    const std::string log = logs.file("output");
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    vltest::ChildSetup setup;
    setup.standardOutput = setup.standardError = fd;
    setup.fileSizeLimit = fileSizeLimit;
    Child cli = Child::tool(VIRELOOP_CLI, args, setup);
    close(fd);
    Output out;
    out.status = cli.wait();
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    out.text = text.str();
    return out;
}

bool endedBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

TEST(CliSignals, AStopSignalRemovesTheTemporaryFileAndEndsTheRunByIt) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        SlowFolder f;
        Child cli = Child::tool(VIRELOOP_CLI, {"-f", "-m", "zopfli", "--threads", "1", f.gif});
        ASSERT_TRUE(waitForTemporary(f.folder(), cli));
        cli.send(sig);
        const int status = cli.wait();
        EXPECT_TRUE(endedBy(status, sig)) << "wait status " << status;
        EXPECT_TRUE(temporariesIn(f.folder()).empty());
        EXPECT_EQ(vltest::readFile(f.png), oldOutput);
    }
}

// Two signals reach the stopped tool; once it continues, both handlers run
// before the conversion goes on, so the second one comes while the first
// one's clean-up still waits for the conversion and ends the run at once.
TEST(CliSignals, ASecondSignalDuringTheCleanUpStillRemovesTheFile) {
    SlowFolder f;
    Child cli = Child::tool(VIRELOOP_CLI, {"-f", "-m", "zopfli", "--threads", "1", f.gif});
    ASSERT_TRUE(waitForTemporary(f.folder(), cli));
    ASSERT_TRUE(cli.stop());
    cli.send(SIGINT);
    cli.send(SIGTERM);
    cli.send(SIGCONT);
    const int status = cli.wait();
    EXPECT_TRUE(endedBy(status, SIGTERM) || endedBy(status, SIGINT)) << "wait status " << status;
    EXPECT_TRUE(temporariesIn(f.folder()).empty());
    EXPECT_EQ(vltest::readFile(f.png), oldOutput);
}

TEST(CliSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    SlowFolder f;
    vltest::ChildSetup setup;
    setup.ignored = {SIGINT};
    Child cli = Child::tool(VIRELOOP_CLI, {"-qf", "-m", "zopfli", f.gif}, setup);
    ASSERT_TRUE(waitForTemporary(f.folder(), cli));
    cli.send(SIGINT);
    const int status = cli.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    const auto png = vltest::parseApng(vltest::readFile(f.png));
    EXPECT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.numFrames, 48u);
    EXPECT_TRUE(temporariesIn(f.folder()).empty());
}

// `vireloop-cli small.gif slow.gif | true`: the first result line meets a
// closed pipe while slow.gif is still being converted.
TEST(CliSignals, AClosedStandardOutputEndsTheRunWithoutLeftovers) {
    SlowFolder f;
    std::filesystem::remove(f.png);
    vltest::writeBytes(f.dir.file("small.gif"), smallAnimation());
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    close(pipeEnds[0]);
    vltest::ChildSetup setup;
    setup.standardOutput = pipeEnds[1];
    Child cli = Child::tool(VIRELOOP_CLI, {"-m", "zopfli", "--threads", "2", f.dir.file("small.gif"), f.gif}, setup);
    close(pipeEnds[1]);
    const int status = cli.wait();
    EXPECT_TRUE(endedBy(status, SIGPIPE)) << "wait status " << status;
    EXPECT_TRUE(temporariesIn(f.folder()).empty());
    EXPECT_FALSE(std::filesystem::exists(f.png));
}

// Beyond the file size limit a write fails ("File too large") instead of
// killing the process: that file fails, the batch goes on.
TEST(CliSignals, TheFileSizeLimitFailsOnlyTheFileThatExceedsIt) {
    vltest::TempDir dir;
    vltest::GifWriter noise(96, 96);
    std::vector<uint8_t> indices(96 * 96);
    uint32_t state = 12345;
    for (uint8_t& index : indices)
        index = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    noise.globalTable(vltest::distinctColors(256)).image(vltest::imageAt(0, 0, 96, 96, indices)).trailer();
    vltest::writeBytes(dir.file("big.gif"), noise.bytes());
    vltest::writeBytes(dir.file("small.gif"), smallAnimation());
    const Output r = runToEnd({"-m", "zlib", dir.file("big.gif"), dir.file("small.gif")}, 4096);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << "wait status " << r.status;
    EXPECT_NE(r.text.find("big.gif: the output file cannot be written: File too large"), std::string::npos)
        << r.text;
    EXPECT_FALSE(std::filesystem::exists(dir.file("big.png")));
    EXPECT_TRUE(vltest::parseApng(vltest::readFile(dir.file("small.png"))).ok);
    EXPECT_TRUE(temporariesIn(dir.path().string()).empty());
}

// Nothing removes the file of a run killed with SIGKILL: the next run to
// that output names it in a warning and leaves it alone. The longest legal
// output name (255 bytes) takes a shortened temporary name and converts.
TEST(CliSignals, ALeftoverOfAKilledRunIsNamedInAWarning) {
    for (const size_t length : {8u, 255u}) {
        SCOPED_TRACE(length);
        SlowFolder f;
        const std::string out = f.dir.file(std::string(length - 4, 'o') + ".png");
        Child killed = Child::tool(VIRELOOP_CLI, {"-m", "zopfli", "--threads", "1", "-o", out, f.gif});
        ASSERT_TRUE(waitForTemporary(f.folder(), killed));
        killed.send(SIGKILL);
        killed.wait();
        const std::vector<std::string> left = temporariesIn(f.folder());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_LE(left[0].size(), 255u);
        // Names of other outputs' temporary files, or not quite the pattern.
        const std::vector<std::string> decoys = {".slow.png.vireloop-tmp-abcdef",
                                                 left[0].substr(0, left[0].size() - 1)};
        for (const std::string& decoy : decoys)
            vltest::writeBytes(f.dir.file(decoy), {});

        vltest::writeBytes(f.dir.file("small.gif"), smallAnimation());
        const Output r = runToEnd({"-o", out, f.dir.file("small.gif")});
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.text;
        EXPECT_TRUE(vltest::parseApng(vltest::readFile(out)).ok);
        size_t warnings = 0;
        for (size_t at = 0; (at = r.text.find("warning:", at)) != std::string::npos; ++at)
            ++warnings;
        EXPECT_EQ(warnings, 1u) << r.text;
        EXPECT_NE(r.text.find("warning: " + f.dir.file(left[0]) + " is left over"), std::string::npos) << r.text;
        EXPECT_TRUE(std::filesystem::exists(f.dir.file(left[0])));
        EXPECT_EQ(temporariesIn(f.folder()).size(), 1u + decoys.size());
    }
}

// The desktop app's handling: a signal removes the temporary file of the
// running conversion and ends the process at once.
TEST(StopSignals, EndingAtOnceRemovesTheTemporaryFile) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        SlowFolder f;
        Child app = Child::start([&] {
            vireloop::installStopSignals(vireloop::StopStyle::EndAtOnce);
            vireloop::ConversionRequest request;
            request.method = vireloop::MethodZopfli;
            request.iterations = 15;
            request.tempFiles = &vireloop::processTempFiles();
            request.threads = 1;
            vireloop::NullProgressSink sink;
            return vireloop::runConversion(f.gif, f.png, request, sink).ok() ? 0 : 1;
        });
        ASSERT_TRUE(waitForTemporary(f.folder(), app));
        app.send(sig);
        const int status = app.wait();
        EXPECT_TRUE(endedBy(status, sig)) << "wait status " << status;
        EXPECT_TRUE(temporariesIn(f.folder()).empty());
        EXPECT_EQ(vltest::readFile(f.png), oldOutput);
    }
}

// Once a stop signal has come, a conversion that reaches its output creates
// no temporary file any more: the clean-up could miss one created after it
// looked.
TEST(StopSignals, NoTemporaryFileIsCreatedOnceTheProcessStops) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("small.gif"), smallAnimation());
    Child child = Child::start([&] {
        vireloop::refuseNewTempFiles();
        vireloop::ConversionRequest request;
        request.method = vireloop::MethodZlib;
        request.iterations = 1;
        request.tempFiles = &vireloop::processTempFiles();
        vireloop::NullProgressSink sink;
        const vireloop::ConversionReport report =
            vireloop::runConversion(dir.file("small.gif"), dir.file("small.png"), request, sink);
        return !report.ok() && report.reason == "stopped" ? 0 : 1;
    });
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

} // namespace
