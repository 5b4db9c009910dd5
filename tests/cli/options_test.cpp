// The tool's option parser on its own: what a command line sets, and where
// it stops with a status instead.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "vireloop/version.h"

namespace {

using vireloop::cli::Options;
using vireloop::cli::Overwrite;

// What one call of the parser leaves behind. A status of -1 means the command line was accepted
// and the run can go on; 0 and 2 are the exit statuses with which the tests below expect the parse
// to end early.
struct Parsed {
    int status = -1;
    Options options;
    std::string out, err;
};

// Builds an argv like the one main receives and runs the parser on it with both streams captured.
// For {"a.gif"} the parser gets a count of 2 and three pointers: the program name, "a.gif" and the
// closing null.
Parsed parse(const std::vector<std::string>& args) {
    std::vector<std::string> words{"vireloop-cli"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // By reference, since argv must point into the strings that words owns; pointers into a copy
    // would dangle after each turn. For the same reason words must not grow from here until the
    // parser has returned.
    for (std::string& w : words)
        argv.push_back(w.data());
    // argv[argc] is null for a real main as well. The count passed below comes from words, so this
    // entry is not counted as an argument.
    argv.push_back(nullptr);
    Parsed p;
    // GoogleTest allows one capture per stream at a time, so both captures are ended below before
    // returning; one left open would abort the next call of parse.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.status = vireloop::cli::parseArguments(static_cast<int>(words.size()), argv.data(), p.options);
    p.err = testing::internal::GetCapturedStderr();
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

// The brackets keep empty arguments and the borders between words visible in a failure's trace:
// {"-o", "", "a.gif"} becomes [-o][][a.gif].
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args)
        s += "[" + a + "]";
    return s;
}

// The fields both tables of spellings compare: inputs, output and what
// the conversion does.
void expectSameConversionFields(const Options& o, const Options& e) {
    // EXPECT rather than ASSERT, so one wrong field does not hide the others. Fields that are not
    // listed here are left to the caller to compare.
    EXPECT_EQ(o.inputs, e.inputs);
    EXPECT_EQ(o.output, e.output);
    EXPECT_EQ(o.method, e.method);
    EXPECT_EQ(o.iterations, e.iterations);
    EXPECT_EQ(o.keepPalette, e.keepPalette);
    EXPECT_EQ(o.maxMemory, e.maxMemory);
    EXPECT_EQ(o.threads, e.threads);
    EXPECT_EQ(o.verify, e.verify);
    EXPECT_EQ(o.info, e.info);
}

TEST(CliOptions, ACommandLineSetsTheFieldsItNames) {
    Options every;
    every.inputs = {"a.gif", "b.gif"};
    every.method = vireloop::MethodZopfli;
    every.iterations = 40;
    every.keepPalette = true;
    // The value of "2G", 2147483648. The 64-bit type is needed because 2 << 30 does not fit a
    // 32-bit int.
    every.maxMemory = uint64_t{2} << 30;
    every.threads = 3;
    every.verify = false;
    every.info = true;
    every.quiet = true;
    // Expected from a line that repeats itself: the later --method replaces 7zip with zlib, and
    // --verify undoes --no-verify, so verify stays at its default here. "07" is read as decimal 7.
    Options lastWins;
    lastWins.inputs = {"-"};
    lastWins.output = "x.png";
    lastWins.method = vireloop::MethodZlib;
    lastWins.iterations = 7;
    // "64k" counts in units of 1024, giving 65536 bytes.
    lastWins.maxMemory = 64 << 10;
    Options plain;
    plain.inputs = {"a.gif"};
    // After "--" even words that look like options are inputs: -q leaves quiet at its default and
    // --help does not end the parse.
    Options afterDashes;
    afterDashes.inputs = {"-q", "--help", "c.gif"};
    const struct {
        std::vector<std::string> args;
        Options expected;
    } cases[] = {
        {{"a.gif"}, plain},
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
        // An accepted command line prints nothing on either stream.
        EXPECT_EQ(p.out + p.err, "");
        const Options& o = p.options;
        const Options& e = c.expected;
        expectSameConversionFields(o, e);
        EXPECT_EQ(o.quiet, e.quiet);
    }
}

// The spellings of GNU tools: values joined with '=' or to the letter,
// bundled letters, unambiguous prefixes of long names, options after the
// files and "--". Each line is the command line and what it changes from
// the defaults.
TEST(CliOptions, GnuSpellingsSetTheSameFields) {
    using Change = std::function<void(Options&)>;
    // The entries of the table capture this by reference, so it has to be declared before them and
    // live as long as they are called.
    const Change oneInput = [](Options& e) { e.inputs = {"a.gif"}; };
    // Where options contradict each other the later one holds, also inside a bundle: -fn ends as
    // Skip, --no-clobber --force as Replace, and -i3 --iter=4 as 4. A prefix has to be long enough
    // to single out one name: --no-c is taken here, while the table of mistakes below has --no
    // refused as ambiguous.
    const struct {
        std::vector<std::string> args;
        Change change;
    } cases[] = {
        {{"--method=zlib", "a.gif"}, [&](Options& e) { oneInput(e); e.method = vireloop::MethodZlib; }},
        {{"-mzlib", "a.gif"}, [&](Options& e) { oneInput(e); e.method = vireloop::MethodZlib; }},
        {{"--meth=zopfli", "a.gif"}, [&](Options& e) { oneInput(e); e.method = vireloop::MethodZopfli; }},
        {{"-i3", "--iter=4", "a.gif"}, [&](Options& e) { oneInput(e); e.iterations = 4; }},
        {{"-qf", "a.gif"}, [&](Options& e) { oneInput(e); e.quiet = true; e.overwrite = Overwrite::Replace; }},
        {{"a.gif", "-fn"}, [&](Options& e) { oneInput(e); e.overwrite = Overwrite::Skip; }},
        {{"--no-clobber", "--force", "a.gif"}, [&](Options& e) { oneInput(e); e.overwrite = Overwrite::Replace; }},
        {{"--no-c", "a.gif"}, [&](Options& e) { oneInput(e); e.overwrite = Overwrite::Skip; }},
        {{"-ox.png", "a.gif"}, [&](Options& e) { oneInput(e); e.output = "x.png"; }},
        {{"--output=-", "-"}, [](Options& e) { e.inputs = {"-"}; e.output = "-"; }},
        {{"-d", "out", "a.gif", "b.gif"}, [](Options& e) { e.inputs = {"a.gif", "b.gif"}; e.outputDir = "out"; }},
        {{"--output-dir=out/", "a.gif"}, [&](Options& e) { oneInput(e); e.outputDir = "out/"; }},
        {{"--if-smaller", "-v", "a.gif"}, [&](Options& e) { oneInput(e); e.ifSmaller = e.verbose = true; }},
        {{"--verbose", "--max-mem=1M", "a.gif"}, [&](Options& e) { oneInput(e); e.verbose = true; e.maxMemory = 1 << 20; }},
        {{"--info", "--json", "-", "a.gif"}, [](Options& e) { e.inputs = {"-", "a.gif"}; e.info = e.json = true; }},
        {{"--thr=2", "--keep", "--no-v", "a.gif"},
         [&](Options& e) { oneInput(e); e.threads = 2; e.keepPalette = true; e.verify = false; }},
        {{"-q", "--", "-f", "--x.gif"}, [](Options& e) { e.inputs = {"-f", "--x.gif"}; e.quiet = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, -1) << p.err;
        EXPECT_EQ(p.out + p.err, "");
        // Starts from the defaults, so a field that the entry does not change is expected to be
        // untouched by the parser too.
        Options e;
        c.change(e);
        const Options& o = p.options;
        EXPECT_EQ(o.outputDir, e.outputDir);
        expectSameConversionFields(o, e);
        EXPECT_EQ(o.json, e.json);
        EXPECT_EQ(o.quiet, e.quiet);
        EXPECT_EQ(o.verbose, e.verbose);
        EXPECT_EQ(o.ifSmaller, e.ifSmaller);
        EXPECT_EQ(o.overwrite, e.overwrite);
    }
}

// Every line of the help fits 80 columns; it names every method, shows
// examples and the exit statuses.
// The request every input is converted with: an empty command line asks
// what a conversion told nothing does, and each option reaches its field.
TEST(CliOptions, TheRequestCarriesWhatTheOptionsAsk) {
    // The library's own defaults are the reference, so the tool's defaults cannot drift from them
    // unnoticed in the fields compared.
    const vireloop::ConversionRequest core;
    const vireloop::ConversionRequest plain = conversionRequest(parse({"a.gif"}).options);
    EXPECT_EQ(plain.method, core.method);
    EXPECT_EQ(plain.iterations, core.iterations);
    EXPECT_EQ(plain.keepPalette, core.keepPalette);
    EXPECT_EQ(plain.levers.filters, core.levers.filters);
    EXPECT_EQ(plain.levers.rankFinalists, core.levers.rankFinalists);
    EXPECT_EQ(plain.mergeFrames, core.mergeFrames);
    EXPECT_EQ(plain.verify, core.verify);
    EXPECT_EQ(plain.memoryBudget, core.memoryBudget);

    const Parsed asked = parse({"-m", "zopfli", "-i", "40", "--keep-palette", "-O", "2", "--merge-frames",
                                "--no-verify", "--max-memory", "64M", "--threads", "3", "--strip", "a.gif"});
    // Stops here on failure, since the options of a parse that ended early say nothing about the
    // request.
    ASSERT_EQ(asked.status, -1) << asked.err;
    const vireloop::ConversionRequest r = conversionRequest(asked.options);
    EXPECT_EQ(r.method, vireloop::MethodZopfli);
    EXPECT_EQ(r.iterations, 40);
    EXPECT_TRUE(r.keepPalette);
    // Compared with what leversOf gives for level 2 instead of fixed values, so the levels can be
    // tuned without touching this test.
    EXPECT_EQ(r.levers.filters, vireloop::leversOf(2).filters);
    EXPECT_EQ(r.levers.rankFinalists, vireloop::leversOf(2).rankFinalists);
    EXPECT_TRUE(r.mergeFrames);
    EXPECT_FALSE(r.verify);
    EXPECT_EQ(r.memoryBudget, uint64_t{64} << 20);
    EXPECT_EQ(r.threads, 3u);
    EXPECT_TRUE(r.stripMetadata);
    // Shows that the true above comes from --strip and not from a default.
    EXPECT_FALSE(plain.stripMetadata);
}

TEST(CliOptions, TheHelpFitsEightyColumns) {
    const Parsed p = parse({"--help"});
    ASSERT_EQ(p.status, 0);
    size_t start = 0, lines = 0;
    // Here end is the newline that closes the line beginning at start, so end - start is the
    // line's length without it. For "ab\ncd\n" start goes 0, 3, 6 and lines reaches 2.
    for (size_t end; (end = p.out.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        EXPECT_LE(end - start, 80u) << p.out.substr(start, end - start);
    // Text after the last newline would leave start short of the size, and the loop would not have
    // measured it.
    EXPECT_EQ(start, p.out.size()) << "the help ends with a newline";
    // An empty help would pass the checks above, with start and size both 0.
    EXPECT_GT(lines, 20u);
    for (const char* text : {"zlib ", "7zip ", "zopfli ", "Examples:", "Exit status: 0", " 1 any file failed",
                             " 2 a usage", "128 + the signal"})
        EXPECT_NE(p.out.find(text), std::string::npos) << text;
}

// Each option line of the help ("  -o, --output=FILE") names spellings the
// parser takes, with a value exactly where the help shows one: the help and
// the parser agree.
TEST(CliOptions, EveryOptionOfTheHelpParsesAsShown) {
    // A value the parser accepts for each placeholder of the help. The lookup below uses at(),
    // which throws on an unknown key, so a new placeholder in the help fails this test until it
    // gets an entry here.
    const std::map<std::string, std::string> values = {
        {"FILE", "x.png"}, {"DIR", "out"}, {"METHOD", "zlib"}, {"N", "3"}, {"LEVEL", "2"}, {"SIZE", "64M"}};
    const std::string help = parse({"--help"}).out;
    std::istringstream lines(help);
    size_t seen = 0;
    for (std::string line; std::getline(lines, line);) {
        // Keeps the two layouts of an option line: two spaces before a letter, or six before a
        // long name that has no letter. rfind with position 0 tests for a prefix.
        if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0)
            continue;
        // Reads just the first 25 characters, so that words of the description are not taken for
        // spellings. "  -o, --output=FILE" takes 19 of them.
        std::istringstream words(line.substr(0, 25));
        std::string letter, name, value;
        for (std::string w; words >> w;)
            (w.rfind("--", 0) == 0 ? name : letter) = w;
        if (!letter.empty() && letter.back() == ',')
            letter.pop_back();
        // "--output=FILE" splits into the name --output and, through the table, the value x.png.
        if (const size_t equals = name.find('='); equals != std::string::npos) {
            value = values.at(name.substr(equals + 1));
            name.resize(equals);
        }
        // Decided by the long name, so the letter on the same line is expected to end the parse as
        // well.
        const bool ends = name == "--help" || name == "--version";
        for (const std::string& spelling : {letter, name}) {
            if (spelling.empty())
                continue;
            std::vector<std::string> args{spelling};
            // The value goes in as a word of its own, after the letter and the long name alike. If
            // the help failed to show a value the parser wants, a.gif would be consumed as that
            // value and the status would not be -1.
            if (!value.empty())
                args.push_back(value);
            // --json without --info is refused as a usage error.
            if (spelling == "--json")
                args.push_back("--info");
            // A command line without an input ends with 2, which would hide whether the option
            // itself was accepted.
            args.push_back("a.gif");
            const Parsed p = parse(args);
            EXPECT_EQ(p.status, ends ? 0 : -1) << joined(args) << ": " << p.err;
            ++seen;
        }
    }
    // Counts spellings, so an option with a letter and a long name adds two. Without this floor
    // the test would pass if the filter above matched no line at all.
    EXPECT_GE(seen, 20u); // every long name at least
}

// Help and version end the parse with 0 on stdout; a mistake ends it with 2
// and says which one on stderr, whatever follows it.
TEST(CliOptions, HelpVersionAndMistakesEndTheParse) {
    // The numbers sit just past a limit: 2147483648 is 2^31, one more than a 32-bit int holds, and
    // 17179869184G is 2^34 times 2^30, or 2^64, which would wrap to 0 in 64 bits. The order of
    // words matters too: --help before --bogus ends with 0, while -x before --help ends with 2,
    // because the first word that ends the parse decides.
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
        {{"--ver", "a.gif"}, 2, "", "ambiguous option --ver"}, // --verbose, --verify, --version
        {{"--no", "a.gif"}, 2, "", "ambiguous option --no"},
        {{"--bogus=1", "a.gif"}, 2, "", "unknown or ambiguous option --bogus"},
        {{"--force=yes", "a.gif"}, 2, "", "--force takes no value"},
        {{"a.gif", "-m"}, 2, "", "-m needs a value"},
        {{"--method"}, 2, "", "--method needs a value"},
        {{"-o", "x.png", "-d", "out", "a.gif"}, 2, "", "-o and -d exclude each other"},
        {{"-d", "", "a.gif"}, 2, "", "--output-dir needs a folder name"},
        {{"-"}, 2, "", "standard input (\"-\") needs -o"},
        {{"-o", "x.png", "-", "-"}, 2, "", "-o takes a single input"},
        {{"-d", "out", "-", "-"}, 2, "", "can be read only once"},
        {{"--json", "a.gif"}, 2, "", "--json goes with --info"},
        {{"--in-place", "-o", "x.png", "a.png"}, 2, "", "--in-place and -o exclude each other"},
        {{"-o", "-", "--in-place", "a.png"}, 2, "", "--in-place and -o - exclude each other"},
        {{"--in-place", "-d", "out", "a.png"}, 2, "", "--in-place and -d exclude each other"},
        {{"--in-place", "--no-verify", "a.png"}, 2, "", "--in-place always verifies"},
        {{"--in-place", "--info", "a.png"}, 2, "", "--in-place and --info exclude each other"},
        {{"--in-place", "a.png", "-"}, 2, "", "standard input (\"-\") cannot be replaced"},
        {{"-V", "--bogus"}, 0, "vireloop-cli " VIRELOOP_VERSION "\nzlib ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, c.status);
        // Matches the start of stdout, as the rest of the help or version text is not pinned here.
        // An empty expectation matches anything, so the silence of a stream is left to the last
        // check.
        EXPECT_EQ(p.out.rfind(c.out, 0), 0u) << p.out;
        EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
        // One stream speaks and the other stays empty: stderr after a status of 0, stdout after a
        // mistake.
        EXPECT_EQ(c.status == 0 ? p.err : p.out, "");
    }
}

} // namespace
