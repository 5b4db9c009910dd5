// The tool's option parser on its own: what a command line sets, and where
// it stops with a status instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "vireloop/version.h"

namespace {

using vireloop::cli::Options;

struct Parsed {
    int status = -1;
    Options options;
    std::string out, err;
};

Parsed parse(const std::vector<std::string>& args) {
    std::vector<std::string> words{"vireloop-cli"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    Parsed p;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.status = vireloop::cli::parseArguments(static_cast<int>(words.size()), argv.data(), p.options);
    p.err = testing::internal::GetCapturedStderr();
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args)
        s += "[" + a + "]";
    return s;
}

TEST(CliOptions, ACommandLineSetsTheFieldsItNames) {
    Options every;
    every.inputs = {"a.gif", "b.gif"};
    every.method = vireloop::MethodZopfli;
    every.iterations = 40;
    every.keepPalette = 1;
    every.maxMemory = uint64_t{2} << 30;
    every.threads = 3;
    every.verify = false;
    every.info = true;
    every.quiet = true;
    Options lastWins;
    lastWins.inputs = {"-"};
    lastWins.output = "x.png";
    lastWins.method = vireloop::MethodZlib;
    lastWins.iterations = 7;
    lastWins.maxMemory = 64 << 10;
    Options afterDashes;
    afterDashes.inputs = {"-q", "--help", "c.gif"};
    const struct {
        std::vector<std::string> args;
        Options expected;
    } cases[] = {
        {{"a.gif"}, Options{{"a.gif"}, {}, vireloop::Method7zip, 15, 0, 0, 0, true, false, false}},
        {{"-m", "zopfli", "-i", "40", "--keep-palette", "--threads", "3", "--max-memory", "2G", "--no-verify", "-q",
          "--info", "a.gif", "b.gif"},
         every},
        {{"--method", "7zip", "--method", "zlib", "--iterations", "07", "--max-memory", "64k", "--no-verify",
          "--verify", "-o", "x.png", "-"},
         lastWins},
        {{"--", "-q", "--help", "c.gif"}, afterDashes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, -1) << p.err;
        EXPECT_EQ(p.out + p.err, "");
        const Options& o = p.options;
        const Options& e = c.expected;
        EXPECT_EQ(o.inputs, e.inputs);
        EXPECT_EQ(o.output, e.output);
        EXPECT_EQ(o.method, e.method);
        EXPECT_EQ(o.iterations, e.iterations);
        EXPECT_EQ(o.keepPalette, e.keepPalette);
        EXPECT_EQ(o.maxMemory, e.maxMemory);
        EXPECT_EQ(o.threads, e.threads);
        EXPECT_EQ(o.verify, e.verify);
        EXPECT_EQ(o.info, e.info);
        EXPECT_EQ(o.quiet, e.quiet);
    }
}

// Help and version end the parse with 0 on stdout; a mistake ends it with 2
// and says which one on stderr, whatever follows it.
TEST(CliOptions, HelpVersionAndMistakesEndTheParse) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out; // the start of stdout
        const char* err; // a part of stderr
    } cases[] = {
        {{"--help", "--bogus"}, 0, "Usage: vireloop-cli", ""},
        {{"-h"}, 0, "Usage: vireloop-cli", ""},
        {{"--version", "a.gif"}, 0, "vireloop-cli " VIRELOOP_VERSION "\n", ""},
        {{}, 2, "", "Usage: vireloop-cli"},
        {{"a.gif", "--threads"}, 2, "", "--threads needs a value"},
        {{"-o", "", "a.gif"}, 2, "", "--output needs a file name, not an empty one"},
        {{"-o", "x.png", "a.gif", "b.gif"}, 2, "", "-o takes a single input"},
        {{"-m", "lzma", "a.gif"}, 2, "", "lzma"},
        {{"-i", "2147483648", "a.gif"}, 2, "", "--iterations needs a whole number"},
        {{"--threads", "0", "a.gif"}, 2, "", "--threads needs a whole number"},
        {{"--max-memory", "17179869184G", "a.gif"}, 2, "", "--max-memory needs a size"},
        {{"--max-memory", "0", "a.gif"}, 2, "", "--max-memory needs a size"},
        {{"-x", "--help"}, 2, "", "unknown option -x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.out.rfind(c.out, 0), 0u) << p.out;
        EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
        EXPECT_EQ(c.status == 0 ? p.err : p.out, "");
    }
}

} // namespace
