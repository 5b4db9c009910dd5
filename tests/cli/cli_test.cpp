// The command-line tool as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "support/apng_reader.h"
#include "support/gif_writer.h"
#include "test_files.h"

namespace {

struct Result {
    int status = -1;
    std::string out; // stdout and stderr together
};

Result run(const std::string& args) {
    const std::string command = std::string("'") + VIRELOOP_CLI + "' " + args + " 2>&1";
    Result r;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::vector<uint8_t> smallAnimation() { return vltest::movingAnimation(24, 16, 4).bytes(); }

TEST(Cli, HelpVersionAndBadArguments) {
    const Result help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: vireloop-cli"), std::string::npos);
    const Result version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("1.9.0.0"), std::string::npos);
    for (const char* bad : {"", "--method lzma x.gif", "--iterations 0 x.gif", "--iterations abc x.gif",
                            "--bogus x.gif", "-o a.png x.gif y.gif", "--threads 0 x.gif", "--threads x.gif"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(bad).status, 2);
    }
}

TEST(Cli, ConvertsBesideTheInputAndReportsSizes) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("anim.gif"), smallAnimation());
    for (const char* method : {"zlib", "7zip", "zopfli"}) {
        SCOPED_TRACE(method);
        const Result r = run(std::string("--method ") + method + " --iterations 2 " + quoted(dir.file("anim.gif")));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("anim.png"), std::string::npos);
        EXPECT_NE(r.out.find("bytes"), std::string::npos);
        const auto png = vltest::parseApng(vltest::readFile(dir.file("anim.png")));
        EXPECT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.numFrames, 4u);
    }
}

TEST(Cli, InfoDescribesTheAnimation) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("anim.gif"), smallAnimation());
    const Result r = run("--info " + quoted(dir.file("anim.gif")));
    EXPECT_EQ(r.status, 0);
    for (const char* text : {"24 x 16", "frames: 4", "loop count: 0", "10 10 10 10", "colour type 3",
                             "transparent key"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("anim.png")));
    const Result bad = run("--info " + quoted(dir.file("missing.gif")));
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("cannot be opened"), std::string::npos);
}

TEST(Cli, OneFailingFileDoesNotStopTheOthers) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("a.gif"), smallAnimation());
    vltest::writeBytes(dir.file("broken.gif"), {'G', 'I', 'F', '8', '9', 'a', 1});
    vltest::writeBytes(dir.file("c.gif"), smallAnimation());
    const Result r = run(quoted(dir.file("a.gif")) + " " + quoted(dir.file("broken.gif")) + " " +
                         quoted(dir.file("c.gif")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("broken.gif: the GIF file is cut short"), std::string::npos) << r.out;
    EXPECT_TRUE(vltest::parseApng(vltest::readFile(dir.file("a.png"))).ok);
    EXPECT_TRUE(vltest::parseApng(vltest::readFile(dir.file("c.png"))).ok);
    EXPECT_FALSE(std::filesystem::exists(dir.file("broken.png")));
}

// Several files side by side on one pool: a broken file among them fails
// alone, every other output is the file a one-thread run writes, and the
// results come in input order.
TEST(Cli, ABatchSideBySideWritesTheOneThreadFiles) {
    vltest::TempDir dir;
    const std::vector<std::vector<uint8_t>> gifs = {
        vltest::movingAnimation(40, 24, 9).bytes(), vltest::movingAnimation(16, 16, 1).bytes(),
        vltest::movingAnimation(64, 8, 5).bytes(), vltest::movingAnimation(30, 30, 12).bytes()};
    std::string args;
    std::vector<std::string> names;
    for (size_t i = 0; i < gifs.size(); ++i) {
        names.push_back("f" + std::to_string(i));
        vltest::writeBytes(dir.file(names.back() + ".gif"), gifs[i]);
        if (i == 1) {
            names.push_back("broken");
            vltest::writeBytes(dir.file("broken.gif"), {'G', 'I', 'F', '8', '9', 'a', 1});
        }
    }
    for (const std::string& name : names)
        args += " " + quoted(dir.file(name + ".gif"));
    for (const char* method : {"7zip --iterations 2", "zopfli --iterations 1"}) {
        SCOPED_TRACE(method);
        const Result r = run(std::string("--threads 3 --method ") + method + args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("1 of 5 files failed"), std::string::npos) << r.out;
        size_t at = 0;
        for (const std::string& name : names) {
            const size_t found = r.out.find(name + ".gif", at);
            EXPECT_NE(found, std::string::npos) << name << " out of order:\n" << r.out;
            at = found == std::string::npos ? at : found;
        }
        EXPECT_NE(r.out.find("broken.gif: the GIF file is cut short"), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir.file("broken.png")));
        for (const std::string& name : names) {
            if (name == "broken")
                continue;
            SCOPED_TRACE(name);
            const std::string single = dir.file(name + "-single.png");
            ASSERT_EQ(run(std::string("--threads 1 -q --method ") + method + " -o " + quoted(single) + " " +
                          quoted(dir.file(name + ".gif")))
                          .status,
                      0);
            EXPECT_TRUE(vltest::readFile(dir.file(name + ".png")) == vltest::readFile(single));
        }
    }
}

TEST(Cli, WritesToDevNullAndRefusesItsOwnInput) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("anim.gif"), smallAnimation());
    EXPECT_EQ(run("-q -o /dev/null " + quoted(dir.file("anim.gif"))).status, 0);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // An input named .png derives itself as the output: refused, input intact.
    vltest::writeBytes(dir.file("anim.png"), smallAnimation());
    const Result r = run(quoted(dir.file("anim.png")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("the output file is the input file"), std::string::npos);
    EXPECT_EQ(vltest::readFile(dir.file("anim.png")), smallAnimation());
}

TEST(Cli, MaxMemoryRefusesLargeScreens) {
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("anim.gif"), vltest::movingAnimation(300, 300, 2).bytes());
    const Result r = run("--max-memory 1M " + quoted(dir.file("anim.gif")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("not enough memory"), std::string::npos);
}

TEST(Cli, ConvertsTheBundledSample) {
    vltest::TempDir dir;
    const Result r = run("-o " + quoted(dir.file("sample.png")) + " " + quoted(VIRELOOP_SAMPLE));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto png = vltest::parseApng(vltest::readFile(dir.file("sample.png")));
    EXPECT_TRUE(png.ok) << png.error;
    EXPECT_TRUE(png.animated);
}

} // namespace
