// Verification of the output as the command-line tool offers it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "support/apng_reader.h"
#include "support/gif_writer.h"
#include "shell_command.h"
#include "test_files.h"

namespace {

using Result = vltest::ShellResult;
using vltest::quoted;

// env: assignments put before the command ("NAME=value ").
Result run(const std::string& args, const std::string& env = "") {
    // The shell hands an assignment in front of a command to that command alone, so env does not
    // reach later runs. args goes in unquoted because it holds several words; callers quote the
    // file names. With 2>&1, out holds error messages too.
    return vltest::shell(env + quoted(VIRELOOP_CLI) + " " + args + " 2>&1");
}

TEST(CliVerify, IsTheDefaultAndCanBeTurnedOff) {
    const Result help = run("--help");
    for (const char* text : {"--verify", "--no-verify", "(the default)", "/dev/null) is not verified"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("a.gif"), vltest::movingAnimation(24, 16, 4).bytes());
    // All passes write the same a.png, so from the second on the output already exists and -f is
    // needed to replace it.
    for (const char* option : {"--verify", "--no-verify", "--no-verify --verify"}) {
        SCOPED_TRACE(option);
        const Result r = run(std::string(option) + " -qf -o " + quoted(dir.file("a.png")) + " " + quoted(dir.file("a.gif")));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(vltest::parseApng(vltest::readFile(dir.file("a.png"))).ok);
    }
}

#ifdef VIRELOOP_TEST_HOOKS
// Sorted, since directory iteration has no fixed order. Hidden names are included, so a forgotten
// temporary file shows up.
std::vector<std::string> entriesOf(const vltest::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A damaged frame stream fails its file, one after the other and side by
// side, and leaves the old outputs as they were.
TEST(CliVerify, CatchesADamagedFrameStream) {
    vltest::TempDir dir;
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    for (const char* name : {"a", "b"}) {
        vltest::writeBytes(dir.file(std::string(name) + ".gif"), vltest::movingAnimation(24, 16, 4).bytes());
        vltest::writeBytes(dir.file(std::string(name) + ".png"), old);
    }
    const std::string both = quoted(dir.file("a.gif")) + " " + quoted(dir.file("b.gif"));
    for (const char* threads : {"--threads 1", "--threads 4"}) {
        SCOPED_TRACE(threads);
        // The animation has four frames. The variable counts them from 0 and the message from 1,
        // so 2 is reported as frame 3. Both files must be named: the first failure does not end
        // the batch.
        const Result r = run(std::string(threads) + " -f " + both, "VIRELOOP_TEST_CORRUPT_FRAME=2 ");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("a.gif: the output does not match the GIF at frame 3"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("b.gif: the output does not match the GIF at frame 3"), std::string::npos) << r.out;
        EXPECT_EQ(vltest::readFile(dir.file("a.png")), old);
        EXPECT_EQ(vltest::readFile(dir.file("b.png")), old);
        // The exact list proves that the failed runs left no temporary file beside the old
        // outputs.
        EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"a.gif", "a.png", "b.gif", "b.png"}));
    }
    // Unverified, the damaged file is written.
    EXPECT_EQ(run("--no-verify -qf " + both, "VIRELOOP_TEST_CORRUPT_FRAME=2 ").status, 0);
    // The loop above left the old bytes in place, so a difference can only come from the
    // unverified run.
    EXPECT_NE(vltest::readFile(dir.file("a.png")), old);
}
#endif

} // namespace
