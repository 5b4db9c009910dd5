// PNG inputs on the command line: told by their first bytes, never replaced
// unless asked, replaced in place only by a verified smaller file, and
// described by --info.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "child_process.h"
#include "shell_command.h"
#include "support/apng_reader.h"
#include "support/gif_writer.h"
#include "support/png_writer.h"
#include "support/timeline.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using vltest::quoted;
const std::string cli = quoted(VIRELOOP_CLI);

vltest::ShellResult runIn(const vltest::TempDir& folder, const std::string& args) {
    return vltest::shell("cd " + quoted(folder.path().string()) + " && " + cli + " " + args + " 2>&1");
}

// An RGB animation (three 24 x 16 frames unless asked) whose image data is
// stored, not compressed: far larger than the conversion makes it.
std::vector<uint8_t> bloatedApng(uint32_t w = 24, uint32_t h = 16, uint32_t frames = 3) {
    vltest::PngWriter png;
    png.ihdr(w, h, 8, 2).actl(frames, 0);
    for (uint32_t f = 0; f < frames; ++f) {
        vltest::PngSamples image(w, h, 3);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                image.at(x, y, (x / 4 + f) % 3 == 0 ? 0 : 1) = 200;
        png.fctl({w, h, 0, 0, 1, 10, 0, 0});
        const std::vector<uint8_t> stream = vltest::zlibStream(vltest::filteredRows(image, 8, false), 0);
        if (f == 0)
            png.idat(stream);
        else
            png.fdat(stream);
    }
    return png.iend().bytes();
}

// Every name in the folder with its bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> contents(const vltest::TempDir& folder) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> all;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder.path()))
        all.emplace_back(e.path().string(), e.is_regular_file() ? vltest::readFile(e.path().string())
                                                                : std::vector<uint8_t>{});
    std::sort(all.begin(), all.end());
    return all;
}

// Each usage error of a run with PNG inputs (or --in-place) stops it with
// status 2 before anything is converted: the folder is as it was. The kind
// of an input is its first bytes, whatever its name.
TEST(CliPngInput, UsageErrorsComeBeforeAnythingIsConverted) {
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"b.png", "b.png is a PNG file, which is never replaced unless asked: name the output with -o FILE or -d "
                  "DIR, or give --in-place"},
        {"c.apng", "c.apng is a PNG file, which is never replaced unless asked"},
        {"png-named.gif", "png-named.gif is a PNG file, which is never replaced unless asked"},
        {"a.gif b.png", "b.png is a PNG file"},
        {"--in-place a.gif", "a.gif is a GIF file: --in-place takes PNG inputs only (a GIF is never replaced by a "
                             "PNG under its own name)"},
        {"--in-place gif-named.png", "gif-named.png is a GIF file: --in-place takes PNG inputs only"},
        {"--in-place b.png a.gif", "a.gif is a GIF file"},
        {"--in-place -o out.png b.png", "--in-place and -o exclude each other"},
        {"--in-place -o - b.png", "--in-place and -o - exclude each other"},
        {"--in-place -d out b.png", "--in-place and -d exclude each other"},
        {"--in-place - < b.png", "--in-place needs files: standard input (\"-\") cannot be replaced"},
        {"--in-place --no-verify b.png", "--in-place always verifies the output"},
        {"--in-place --info b.png", "--in-place and --info exclude each other"},
        {"--in-place b.png b.png", "b.png and b.png would both be written to b.png"},
        {"-d . b.png", "b.png would be written to ./b.png, which is the input itself (--in-place replaces it"},
        {"-o b.png b.png", "b.png would be written to b.png, which is the input itself"},
        {"-f -o ./b.png b.png", "which is the input itself"},
    };
    vltest::TempDir dir;
    const std::vector<uint8_t> gif = vltest::movingAnimation(24, 16, 3).bytes();
    const std::vector<uint8_t> png = bloatedApng();
    vltest::writeBytes(dir.file("a.gif"), gif);
    vltest::writeBytes(dir.file("gif-named.png"), gif);
    vltest::writeBytes(dir.file("b.png"), png);
    vltest::writeBytes(dir.file("c.apng"), png);
    vltest::writeBytes(dir.file("png-named.gif"), png);
    const auto before = contents(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const vltest::ShellResult r = runIn(dir, c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("->"), std::string::npos) << r.out;
        EXPECT_TRUE(contents(dir) == before) << "the folder changed";
    }
}

struct InPlaceScene {
    vltest::TempDir dir;
    std::string file = dir.file("b.png");
    std::vector<uint8_t> original = bloatedApng();
    InPlaceScene() {
        vltest::writeBytes(file, original);
        EXPECT_EQ(chmod(file.c_str(), 0640), 0);
        const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
};

// --in-place replaces a PNG by its smaller, verified output, which shows the
// same frames for the same times, with the file's mode and modification
// time; run again on that output it gains nothing and leaves it as it is.
TEST(CliPngInput, InPlaceReplacesOnlyByASmallerVerifiedFile) {
    InPlaceScene s;
    const vltest::ShellResult first = runIn(s.dir, "--in-place b.png");
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.out.rfind("b.png -> b.png: ", 0), 0u) << first.out;
    const std::vector<uint8_t> replaced = vltest::readFile(s.file);
    EXPECT_LT(replaced.size(), s.original.size());
    struct stat info {};
    ASSERT_EQ(stat(s.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1200000000);
    std::vector<vltest::Shown> was, is;
    std::string error;
    ASSERT_TRUE(vltest::apngTimeline(s.original, was, &error)) << error;
    ASSERT_TRUE(vltest::apngTimeline(replaced, is, &error)) << error;
    EXPECT_EQ(vltest::compareTimelines(was, is, 24, 16), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir.path()), fs::directory_iterator()), 1)
        << "nothing is left beside the file";

    const vltest::ShellResult again = runIn(s.dir, "--in-place b.png");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("b.png: not replaced: already smaller"), std::string::npos) << again.out;
    EXPECT_EQ(vltest::readFile(s.file), replaced);
}

// A failure leaves the input as it was, with nothing beside it, and says
// why: here the new file cannot be written in full (a limit on the size of
// the files the tool writes, which binds a privileged user too) or, for a
// user without privileges, not created at all (a folder that may not be
// written).
TEST(CliPngInput, InPlaceKeepsTheInputWhenItCannotBeReplaced) {
    // Noisy frames, stored: their output too is larger than the limit.
    vltest::PngWriter png;
    png.ihdr(64, 48, 8, 2).actl(3, 0);
    for (uint32_t f = 0; f < 3; ++f) {
        png.fctl({64, 48, 0, 0, 1, 10, 0, 0});
        const std::vector<uint8_t> stream =
            vltest::zlibStream(vltest::filteredRows(vltest::patternSamples(64, 48, 3, 8, f + 1), 8, false), 0);
        if (f == 0)
            png.idat(stream);
        else
            png.fdat(stream);
    }
    const std::vector<uint8_t> noisy = png.iend().bytes();
    struct Case {
        const char* name;
        const char* before; // shell commands before the tool's
        bool readOnlyFolder;
    };
    const Case cases[] = {
        {"a file size limit", "trap '' XFSZ && ulimit -f 1 && ", false},
        {"a folder that may not be written", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readOnlyFolder && geteuid() == 0)
            continue; // a privileged user writes into any folder
        vltest::TempDir dir;
        const std::string file = dir.file("b.png");
        vltest::writeBytes(file, noisy);
        if (c.readOnlyFolder) {
            ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
        }
        const vltest::ShellResult r =
            vltest::shell("cd " + quoted(dir.path().string()) + " && " + c.before + cli + " --in-place b.png 2>&1");
        chmod(dir.path().c_str(), 0700);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("b.png: "), std::string::npos) << r.out;
        EXPECT_EQ(vltest::readFile(file), noisy);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "nothing is left beside the file";
    }
}

// With -o or -d a PNG input gets its output where asked; --if-smaller writes
// nothing when that would not be smaller and says the input is already smaller.
TEST(CliPngInput, AnOutputFolderOrFileGetsThePngAndIfSmallerSaysWhenNothingIsGained) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("b.png"), bloatedApng());
    const vltest::ShellResult intoFolder = runIn(dir, "-d out b.png");
    ASSERT_EQ(intoFolder.status, 0) << intoFolder.out;
    EXPECT_EQ(intoFolder.out.rfind("b.png -> out/b.png: ", 0), 0u) << intoFolder.out;
    const std::vector<uint8_t> small = vltest::readFile(dir.file("out/b.png"));
    EXPECT_LT(small.size(), bloatedApng().size());

    const vltest::ShellResult tight = runIn(dir, "--if-smaller -o again.png out/b.png");
    EXPECT_EQ(tight.status, 0) << tight.out;
    EXPECT_NE(tight.out.find("out/b.png: not written: already smaller"), std::string::npos) << tight.out;
    EXPECT_FALSE(fs::exists(dir.file("again.png")));
}

// --info names a PNG input's format, its frames' exact delays and
// operations; a GIF's description names none of it.
TEST(CliPngInput, InfoDescribesAPngInputAndAGifAsBefore) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("a.gif"), vltest::movingAnimation(24, 16, 3).bytes());
    vltest::writeBytes(dir.file("b.png"), bloatedApng());
    const vltest::ShellResult gif = runIn(dir, "--info --json a.gif");
    ASSERT_EQ(gif.status, 0) << gif.out;
    for (const char* key : {"input_format", "bit_depth", "delay_num", "default_image_in_animation"})
        EXPECT_EQ(gif.out.find(key), std::string::npos) << key;

    const vltest::ShellResult json = runIn(dir, "--info --json b.png");
    ASSERT_EQ(json.status, 0) << json.out;
    for (const char* part : {"\"input_format\": \"png\"", "\"color_type\": 2", "\"bit_depth\": 8",
                             "\"interlaced\": false", "\"default_image_in_animation\": true", "\"color_chunks\": []",
                             "\"delay_num\": 1, \"delay_den\": 10, \"blend\": \"source\", \"dispose\": \"none\""})
        EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
    const vltest::ShellResult text = runIn(dir, "--info b.png");
    ASSERT_EQ(text.status, 0) << text.out;
    for (const char* part : {"input format: PNG, RGB (colour type 2), 8 bits per sample, not interlaced",
                             "default image: the animation's first frame", "colour chunks: none",
                             "frame 3: delay 1/10 s, dispose none, blend source"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
}

// What a run in place killed by SIGKILL may leave beside the input (its
// replacement, or the temporary file of that) is named by the next run.
TEST(CliPngInput, LeftoversOfAnInPlaceRunAreNamed) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("b.png"), bloatedApng());
    const char* const leftovers[] = {".b.png.vireloop-tmp-Ab3dE9", "..b.png.vireloop-tmp-Ab3dE9.vireloop-tmp-xY12zQ"};
    for (const char* name : leftovers)
        vltest::writeBytes(dir.file(name), {1});
    vltest::writeBytes(dir.file(".c.png.vireloop-tmp-Ab3dE9"), {1}); // another file's
    const vltest::ShellResult r = runIn(dir, "--in-place b.png");
    for (const char* name : leftovers)
        EXPECT_NE(r.out.find(std::string("warning: ") + name + " is left over from a conversion to b.png"),
                  std::string::npos)
            << r.out;
    EXPECT_EQ(r.out.find(".c.png"), std::string::npos) << r.out;
}

// --in-place stopped at any moment, by a stop signal or by SIGKILL: the
// input is intact or replaced by the verified smaller file, nothing else.
// A stop signal leaves nothing beside it; SIGKILL at most a hidden
// temporary file.
TEST(CliPngInput, InPlaceStoppedAtAnyMomentNeverLosesTheInput) {
    const std::vector<uint8_t> original = bloatedApng(160, 120, 8);
    std::vector<vltest::Shown> shown;
    std::string error;
    ASSERT_TRUE(vltest::apngTimeline(original, shown, &error)) << error;
    // One run to the end: how long it takes.
    std::chrono::microseconds span{};
    {
        vltest::TempDir dir;
        vltest::writeBytes(dir.file("b.png"), original);
        const auto start = std::chrono::steady_clock::now();
        const vltest::ShellResult whole = runIn(dir, "--in-place b.png");
        span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_EQ(whole.status, 0) << whole.out;
    }
    for (const int sig : {SIGTERM, SIGKILL}) {
        for (int step = 0; step <= 10; ++step) {
            const auto delay = span * step / 10;
            SCOPED_TRACE(testing::Message() << (sig == SIGKILL ? "SIGKILL" : "SIGTERM") << " after "
                                            << delay.count() << " us of about " << span.count());
            vltest::TempDir dir;
            const std::string file = dir.file("b.png");
            vltest::writeBytes(file, original);
            const std::string path = dir.path().string();
            vltest::Child child = vltest::Child::start([&] {
                return chdir(path.c_str()) == 0 ? execl(VIRELOOP_CLI, VIRELOOP_CLI, "-q", "--in-place", "b.png",
                                                        static_cast<char*>(nullptr))
                                                : 127;
            });
            std::this_thread::sleep_for(delay);
            child.send(sig);
            child.wait();
            const std::vector<uint8_t> now = vltest::readFile(file);
            if (now != original) {
                std::vector<vltest::Shown> after;
                ASSERT_TRUE(vltest::apngTimeline(now, after, &error)) << error;
                EXPECT_EQ(vltest::compareTimelines(shown, after, 160, 120), "");
                EXPECT_LT(now.size(), original.size());
            }
            for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) {
                const std::string name = e.path().filename().string();
                if (name == "b.png")
                    continue;
                const bool temporary =
                    name.rfind(".b.png.vireloop-tmp-", 0) == 0 || name.rfind("..b.png.vireloop-tmp-", 0) == 0;
                EXPECT_TRUE(sig == SIGKILL && temporary) << "left behind: " << name;
            }
        }
    }
}

} // namespace
