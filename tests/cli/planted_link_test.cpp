// The race a user can run by hand: `vireloop-cli -f in.gif & sleep D; ln -s
// in.gif in.png`. Wherever in the run the link lands, no input is replaced:
// neither the file being converted nor another input of the batch.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "child_process.h"
#include "shell_command.h"
#include "support/apng_reader.h"
#include "support/gif_writer.h"
#include "test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = vltest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

struct Landing {
    int status = -1;
    bool linkPlanted = false;
    std::string errors;
};

// Runs the tool with -f on inputs in dir and, after delay (none: never),
// makes dir/linkName a symbolic link to linkTarget.
Landing plantAfter(const vltest::TempDir& dir, const std::vector<std::string>& inputs, const std::string& linkName,
                   const std::string& linkTarget, std::optional<std::chrono::microseconds> delay) {
    const std::string log = dir.file("errors");
    const int errors = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    vltest::ChildSetup setup;
    setup.standardError = errors;
    std::vector<std::string> args{"-f", "-q", "-m", "zlib", "--threads=1"};
    for (const std::string& in : inputs)
        args.push_back(dir.file(in));
    vltest::Child child = vltest::Child::tool(VIRELOOP_CLI, args, setup);
    close(errors);
    Landing l;
    if (delay) {
        std::this_thread::sleep_for(*delay);
        l.linkPlanted = symlink(linkTarget.c_str(), dir.file(linkName).c_str()) == 0; // fails once the output is there
    }
    const int raw = child.wait();
    l.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    l.errors = readText(log);
    unlink(log.c_str());
    return l;
}

struct Race {
    const char* what;
    std::vector<std::string> inputs;
    std::string linkName, linkTarget; // the link planted, and the input it reaches
};

TEST(PlantedLinkRace, ALinkToAnInputLandingAnywhereInTheRunNeverReplacesIt) {
    const std::vector<uint8_t> large = vltest::movingAnimation(320, 240, 24).bytes();
    const std::vector<uint8_t> small = vltest::movingAnimation(24, 16, 3).bytes();
    const Race races[] = {
        {"the input being converted", {"in.gif"}, "in.png", "in.gif"},
        {"the next input of the batch", {"in.gif", "next.gif"}, "in.png", "next.gif"},
    };
    for (const Race& race : races) {
        SCOPED_TRACE(race.what);
        vltest::TempDir dir;
        vltest::writeBytes(dir.file("in.gif"), large);
        vltest::writeBytes(dir.file("next.gif"), small);
        const std::string out = dir.file(race.linkName), target = dir.file(race.linkTarget);
        const std::vector<uint8_t> targetBytes = vltest::readFile(target);
        // One undisturbed run gives the time over which the link is spread.
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(plantAfter(dir, race.inputs, race.linkName, race.linkTarget, std::nullopt).status, 0);
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        int refused = 0;
        for (int step = 0; step <= 12; ++step) {
            unlink(out.c_str());
            const auto delay = span * step / 10;
            SCOPED_TRACE(testing::Message() << "link after " << delay.count() << " us of about " << span.count());
            const Landing l = plantAfter(dir, race.inputs, race.linkName, race.linkTarget, delay);
            EXPECT_EQ(vltest::readFile(target), targetBytes) << l.errors;
            EXPECT_TRUE(vltest::temporariesIn(dir.path().string()).empty());
            if (l.status == 0) {
                // A link planted during the run was replaced, not followed.
                struct stat info {};
                ASSERT_EQ(lstat(out.c_str(), &info), 0);
                EXPECT_TRUE(S_ISREG(info.st_mode));
                EXPECT_TRUE(vltest::parseApng(vltest::readFile(out)).ok);
            } else {
                // Refused by the conversion, or before any (2) when the link
                // was there before the run was planned.
                ++refused;
                EXPECT_TRUE(l.status == 1 || l.status == 2) << l.status;
                EXPECT_TRUE(l.linkPlanted);
                EXPECT_NE(l.errors.find(l.status == 1 ? "the output file is the input file" : "which is the input"),
                          std::string::npos)
                    << l.errors;
            }
        }
        RecordProperty(race.inputs.size() == 1 ? "refusedAlone" : "refusedInBatch", refused);
    }
}

// Standard input read from a file protects that file as any input.
TEST(PlantedLinkRace, TheFileOfStandardInputIsNotReplacedEither) {
    vltest::TempDir dir;
    const std::vector<uint8_t> gif = vltest::movingAnimation(24, 16, 3).bytes();
    vltest::writeBytes(dir.file("v.gif"), gif);
    const vltest::ShellResult r = vltest::shell("cd " + vltest::quoted(dir.path().string()) + " && '" VIRELOOP_CLI
                                                "' -f -m zlib -o v.gif - < v.gif 2>&1");
    // Refused before anything is converted, as a usage of the run.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("the file that standard input reads"), std::string::npos) << r.out;
    EXPECT_EQ(vltest::readFile(dir.file("v.gif")), gif);
}

// A file that appears at the output's name while the conversion runs,
// after the check at its start: without -f the finished file does not
// replace it and the tool says so as it does of an output there from the
// start; -n skips it quietly. Planted at several moments of the run, each
// planting that lands before the output (O_EXCL) must find it kept.
TEST(PlantedLinkRace, AFileAppearingDuringTheRunIsLeftAsItWas) {
    const std::vector<uint8_t> large = vltest::movingAnimation(320, 240, 24).bytes();
    const std::string precious = "precious";
    for (const char* flag : {"", "-n"}) {
        SCOPED_TRACE(*flag != '\0' ? flag : "no flag");
        vltest::TempDir dir;
        const std::string in = dir.file("in.gif"), out = dir.file("in.png");
        vltest::writeBytes(in, large);
        std::vector<std::string> args{"-v", "--threads=1", in};
        if (*flag != '\0')
            args.insert(args.begin(), flag);
        auto run = [&](std::optional<std::chrono::microseconds> delay, bool& planted) {
            const std::string log = dir.file("said");
            const int said = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            vltest::ChildSetup setup;
            setup.standardError = said;
            vltest::Child child = vltest::Child::tool(VIRELOOP_CLI, args, setup);
            close(said);
            planted = false;
            if (delay) {
                std::this_thread::sleep_for(*delay);
                const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                planted = fd >= 0 && write(fd, precious.data(), precious.size()) == ssize_t(precious.size());
                if (fd >= 0)
                    close(fd);
            }
            const int raw = child.wait();
            const std::pair<int, std::string> r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(log)};
            unlink(log.c_str());
            return r;
        };
        bool planted = false;
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(run(std::nullopt, planted).first, 0);
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        int kept = 0;
        for (int step = 2; step <= 8; step += 2) {
            unlink(out.c_str());
            const auto delay = span * step / 10;
            SCOPED_TRACE(testing::Message() << "file after " << delay.count() << " us of about " << span.count());
            const auto [status, said] = run(delay, planted);
            EXPECT_TRUE(vltest::temporariesIn(dir.path().string()).empty());
            if (!planted) // the run had finished: its output was there first
                continue;
            ++kept;
            EXPECT_EQ(readText(out), precious);
            EXPECT_EQ(said.find("cannot be written"), std::string::npos) << said;
            if (*flag == '\0') {
                EXPECT_EQ(status, 1) << said;
                EXPECT_NE(said.find(out + " exists; not replaced (-f replaces it, -n skips it)\n"), std::string::npos)
                    << said;
            } else {
                EXPECT_EQ(status, 0) << said;
                EXPECT_NE(said.find(": skipped: " + out + " exists\n"), std::string::npos) << said;
            }
        }
        EXPECT_GT(kept, 0);
    }
}

} // namespace
