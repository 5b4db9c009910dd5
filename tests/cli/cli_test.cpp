// The command-line tool as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "support/apng_reader.h"
#include "support/gif_writer.h"
#include "test_files.h"

namespace {

struct Result {
    int status = -1;
    std::string out; // stdout and stderr together
};

// Runs the tool with these arguments; with addressSpaceKiB, under that
// address-space limit. A run ended by a signal has the status -1.
Result run(const std::string& args, unsigned addressSpaceKiB = 0) {
    const std::string limit = addressSpaceKiB == 0 ? "" : "ulimit -v " + std::to_string(addressSpaceKiB) + " && ";
    const std::string command = limit + "exec '" + VIRELOOP_CLI + "' " + args + " 2>&1";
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

// Names in a folder, sorted.
std::vector<std::string> entries(const vltest::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Two frames of noise over 64 colours: hard to compress, so that Zopfli
// needs its most memory.
std::vector<uint8_t> noiseAnimation(uint16_t width, uint16_t height) {
    vltest::GifWriter gif(width, height);
    gif.globalTable(vltest::distinctColours(64));
    uint32_t x = 12345;
    for (int f = 0; f < 2; ++f) {
        vltest::GifImage image;
        image.width = width;
        image.height = height;
        image.indices.resize(size_t{width} * height);
        for (uint8_t& i : image.indices) {
            x = x * 1103515245 + 12345;
            i = uint8_t((x >> 16) % 64);
        }
        gif.image(image);
    }
    return gif.trailer().bytes();
}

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

// The budget is for the whole run: a batch waits until each file fits in
// what the others leave, counts a shared pool's workers once, and refuses
// only a file that needs more than the whole budget.
TEST(Cli, ABatchSharesOneMemoryBudget) {
    vltest::TempDir dir;
    std::string batch;
    for (int i = 0; i < 4; ++i) {
        vltest::writeBytes(dir.file("f" + std::to_string(i) + ".gif"), vltest::movingAnimation(160, 120, 10).bytes());
        batch += " " + quoted(dir.file("f" + std::to_string(i) + ".gif"));
    }
    const std::string single = dir.file("single.png");
    ASSERT_EQ(run("-q -m zlib -o " + quoted(single) + " " + quoted(dir.file("f0.gif"))).status, 0);
    const std::vector<uint8_t> expected = vltest::readFile(single);
    auto converted = [&](const Result& r) {
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(vltest::readFile(dir.file("f" + std::to_string(i) + ".png")) == expected) << i << r.out;
    };

    // The least budget the batch converts in: each file fits alone, four
    // side by side do not, and all four convert.
    uint64_t low = 0, high = 256 * 1024; // KiB
    while (high - low > 1) {
        const uint64_t mid = (low + high) / 2;
        const Result r = run("-q -m zlib --threads 4 --max-memory " + std::to_string(mid) + "K" + batch);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out;
        (r.status == 0 ? high : low) = mid;
    }
    const Result least = run("-q -m zlib --threads 4 --max-memory " + std::to_string(high) + "K" + batch);
    EXPECT_EQ(least.status, 0) << least.out;
    converted(least);
    const Result below = run("-q -m zlib --threads 4 --max-memory " + std::to_string(low) + "K" + batch);
    EXPECT_EQ(below.status, 1);
    EXPECT_NE(below.out.find("4 of 4 files failed"), std::string::npos) << below.out;

    // Eight workers' 7zip storage would not fit in every file's share; it is
    // counted once, with as many workers as fit.
    const Result pool = run("-q --threads 8 --iterations 2 --max-memory 200M" + batch);
    EXPECT_EQ(pool.status, 0) << pool.out;

    // One file that needs more than the whole budget is refused alone.
    vltest::writeBytes(dir.file("big.gif"), vltest::movingAnimation(1200, 1200, 2).bytes());
    const Result big = run("-q -m zlib --threads 4 --max-memory " + std::to_string(high) + "K " +
                           quoted(dir.file("big.gif")) + batch);
    EXPECT_EQ(big.status, 1);
    EXPECT_NE(big.out.find("big.gif: not enough memory for this animation"), std::string::npos) << big.out;
    EXPECT_NE(big.out.find("1 of 5 files failed"), std::string::npos) << big.out;
    converted(big);
}

// Zopfli cannot fail cleanly when an allocation fails: under an address-space
// limit that its need does not fit, the files fail with the memory message
// and nothing is left behind; zlib, which needs less, converts them.
TEST(Cli, ZopfliUnderAnAddressSpaceLimitFailsCleanly) {
#ifdef VIRELOOP_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#endif
    vltest::TempDir dir;
    std::string inputs;
    for (const char* name : {"a.gif", "b.gif", "c.gif"}) {
        vltest::writeBytes(dir.file(name), noiseAnimation(1000, 1000));
        inputs += " " + quoted(dir.file(name));
    }
    const std::vector<std::string> gifs = entries(dir);
    const unsigned limitKiB = 150000;
    for (const std::string& args : {"-m zopfli -i 1 " + quoted(dir.file("a.gif")),
                                   "-m zopfli -i 1 --max-memory 4G " + quoted(dir.file("a.gif")),
                                   "-m zopfli -i 1 --threads 4" + inputs}) {
        SCOPED_TRACE(args);
        const Result r = run(args, limitKiB);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("a.gif: not enough memory"), std::string::npos) << r.out;
        EXPECT_EQ(entries(dir), gifs);
    }
    const Result zlib = run("-q -m zlib --threads 4" + inputs, limitKiB);
    EXPECT_EQ(zlib.status, 0) << zlib.out;
}

// However small the address space, the run ends with a result: converted,
// or the memory message and exit status 1; never an abort, never a
// temporary file left behind.
TEST(Cli, SmallAddressSpaceLimitsEndWithTheMemoryMessage) {
#ifdef VIRELOOP_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#endif
    vltest::TempDir dir;
    vltest::writeBytes(dir.file("s.gif"), smallAnimation());
    vltest::writeBytes(dir.file("m.gif"), vltest::movingAnimation(300, 200, 4).bytes());
    const std::string args = quoted(dir.file("s.gif")) + " " + quoted(dir.file("m.gif"));
    int memoryMessages = 0;
    for (unsigned kib = 4000; kib <= 80000; kib += 4000) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        const Result r = run(args, kib);
        if (r.out.find("error while loading shared libraries") != std::string::npos)
            continue; // the loader's, before the tool runs
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out;
        if (r.status == 1) {
            EXPECT_NE(r.out.find("not enough memory"), std::string::npos) << r.out;
            ++memoryMessages;
        }
        for (const std::string& name : entries(dir))
            EXPECT_TRUE(name == "s.gif" || name == "m.gif" || name == "s.png" || name == "m.png") << name;
        std::filesystem::remove(dir.file("s.png"));
        std::filesystem::remove(dir.file("m.png"));
    }
    EXPECT_GT(memoryMessages, 0);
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
