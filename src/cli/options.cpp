/*
 * Turns the command line into an Options record and produces the help and version texts.
 * getopt_long splits argv into option codes, applyOption checks each value and stores it, and
 * parseArguments then collects the inputs and tests the combinations that no single option can
 * judge. Throughout, -1 means go on, while 0 or more is the exit status to end with: 0 after help
 * or version, 2 for a usage error. Options are applied as they are met, so a record may be partly
 * filled when an error is returned.
 */
#include "cli/options.h"

#include <algorithm>
#include <cstdio>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "apng/compression_methods.h"
#include "vireloop/version.h"

#ifndef VIRELOOP_ZOPFLI_VERSION
// Must be a string literal, because printVersion joins it to its neighbours at compile time.
#define VIRELOOP_ZOPFLI_VERSION "unknown"
#endif

namespace vireloop::cli {

namespace {

// A printf format, unlike the tail: its one %s takes the default method's name, and a literal
// percent sign would have to be doubled. It has to stay an array, since buildHelp sizes its buffer
// with sizeof.
const char usageHead[] =
    "Usage: vireloop-cli [OPTION]... INPUT.gif...\n"
    "Converts animated GIF files to animated PNG (APNG) files, losslessly.\n"
    "Each output is written beside its input with the extension \".png\"; an\n"
    "existing file is not replaced unless -f is given. A batch in which two\n"
    "inputs would write the same output, or an output is another input, is\n"
    "refused before anything is converted. INPUT \"-\" is standard input.\n"
    "\n"
    "Options:\n"
    "  -o, --output=FILE      output file (one input only); \"-\" is standard\n"
    "                         output, which must not be a terminal\n"
    "  -d, --output-dir=DIR   outputs in DIR (created when missing)\n"
    "  -f, --force            replace existing outputs\n"
    "  -n, --no-clobber       skip inputs whose output exists (counted as done)\n"
    "      --if-smaller       write the APNG only when it is smaller than the GIF\n"
    "  -m, --method=METHOD    final compression (default %s):\n";

// Appended as it stands and never used as a format, so a percent sign needs no doubling here.
const char usageTail[] =
    "  -O, --optimize=LEVEL   how hard to work for a smaller file (default 1):\n"
    "                         1 the standard layout;\n"
    "                         2 palette order, PNG filters, a better choice of\n"
    "                           each frame's encoding and the smallest of\n"
    "                           several streams, about 3 x the time of 1;\n"
    "                         3 also every candidate ranked and Zopfli passes,\n"
    "                           about 30 x\n"
    "      --merge-frames     join identical consecutive frames, adding their\n"
    "                         delays: fewer frames, the same timeline\n"
    "      --keep-palette     keep the GIF's palette order instead of sorting it\n"
    "      --max-memory=SIZE  memory for the whole run (e.g. 512M, 2G): files\n"
    "                         wait for room, and one needing more is refused;\n"
    "                         default: half of the physical memory, within the\n"
    "                         process's limits\n"
    "      --threads=N        threads to use, also for converting several files\n"
    "                         side by side; default: every core it may run on,\n"
    "                         and at most 4 per such core. The output does not\n"
    "                         depend on it\n"
    "      --verify           read each output back, decode every frame and\n"
    "                         compare it with the GIF's before it replaces\n"
    "                         anything (the default); an output to a device or\n"
    "                         a pipe (/dev/null) is not verified\n"
    "      --no-verify        write without that check\n"
    "      --info             print what the GIF holds and the output format;\n"
    "                         write nothing\n"
    "      --json             with --info: JSON, an array for several inputs\n"
    "  -q, --quiet            print errors only\n"
    "  -v, --verbose          print each frame's choice, bytes and time\n"
    "  -h, --help             print this help\n"
    "  -V, --version          print the version and those of the libraries\n"
    "\n"
    "Examples:\n"
    "  vireloop-cli anim.gif              write anim.png beside anim.gif\n"
    "  vireloop-cli -m zopfli -d out/ *.gif\n"
    "                                     the smallest files, all in out/\n"
    "  curl -s URL | vireloop-cli -o - - > anim.png\n"
    "                                     from a pipe to a pipe\n"
    "\n"
    "Exit status: 0 all converted (or skipped), 1 any file failed, 2 a usage\n"
    "error, 128 + the signal's number when a signal stopped the run.\n";

// An option's entry in the help: the option, then its text from column 25,
// wrapped at 78 columns.
std::string optionHelp(const std::string& option, const std::string& text) {
    const size_t column = 25, width = 78;
    // "  -i, --iterations=N" has 20 characters and gets 5 blanks; an option of 25 or more gets a
    // single blank, and its text starts further right.
    std::string out = option + std::string(option.size() < column ? column - option.size() : 1, ' ');
    size_t lineLength = out.size();
    bool lineEmpty = true;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const size_t wordLength = end - at;
        // The 1 is the blank before the word: on a line of 70 characters a word of 7 ends exactly
        // at 78 and stays, one of 8 wraps. The first word is exempt, so the option never stands
        // alone on its line.
        if (!lineEmpty && lineLength + 1 + wordLength > width) {
            out += "\n" + std::string(column, ' ');
            lineLength = column;
        } else if (!lineEmpty) {
            out += ' ';
            ++lineLength;
        }
        out.append(text, at, wordLength);
        lineLength += wordLength;
        lineEmpty = false;
        // Steps over the blank; after the last word this lands past the end of the text and stops
        // the loop.
        at = end + 1;
    }
    return out + "\n";
}

// The methods and their counts come from the core's method table.
std::string buildHelp() {
    // sizeof already counts the terminator and the two characters of %s, so a method name of up to
    // 18 characters fits; snprintf would cut a longer text.
    char head[sizeof usageHead + 16];
    std::snprintf(head, sizeof head, usageHead, methodInfo(defaultMethod).name);
    std::string text = head;
    for (const CompressionMethodInfo& m : compressionMethods) {
        char line[128];
        // The blanks match the column that optionHelp uses. The whole line, newline included, has
        // to stay within 127 characters to escape being cut.
        std::snprintf(line, sizeof line, "                         %-7s %s\n", m.name, m.summary);
        text += line;
    }
    return text + optionHelp("  -i, --iterations=N", iterationCountsText()) + usageTail;
}

void printVersion() {
    std::printf("vireloop-cli " VIRELOOP_VERSION "\n"
                "zlib %s\n"
                "libdeflate %s\n"
                "Zopfli " VIRELOOP_ZOPFLI_VERSION "\n",
                zlibVersion(), libdeflateVersion());
}

// Plain decimal digits only (no blank, no sign), up to limit; advances text.
bool parseDigits(const char*& text, uint64_t limit, uint64_t& out) {
    if (*text < '0' || *text > '9')
        return false;
    uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const unsigned digit = static_cast<unsigned>(*text - '0');
        // Tests before multiplying, so v can neither wrap nor pass limit. With limit 2147483647
        // and v at 214748364, a next digit 7 gives a bound of 214748364 and passes, while 8 gives
        // 214748363 and is refused. The subtraction needs a limit of at least 9.
        if (v > (limit - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    // Written only on success; after a refusal out keeps its value, though text may already have
    // moved.
    out = v;
    return true;
}

bool parseCount(const char* text, int32_t& out) {
    uint64_t v = 0;
    // The limit makes the cast to int32_t below lossless. Requiring the end of the string refuses
    // "4x", and the last test refuses 0.
    if (!parseDigits(text, INT32_MAX, v) || *text != '\0' || v < 1)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parseSize(const char* text, uint64_t& out) {
    const char* end = text;
    uint64_t v = 0;
    if (!parseDigits(end, UINT64_MAX, v))
        return false;
    // At most one suffix letter is consumed, in powers of 1024: "512M" becomes 512 * 1048576 =
    // 536870912, while "512MB" fails because the B is left over.
    uint64_t scale = 1;
    if (*end == 'K' || *end == 'k') scale = uint64_t{1} << 10, ++end;
    else if (*end == 'M' || *end == 'm') scale = uint64_t{1} << 20, ++end;
    else if (*end == 'G' || *end == 'g') scale = uint64_t{1} << 30, ++end;
    // Dividing instead of multiplying finds the overflow beforehand: with G the largest count
    // accepted is 17179869183.
    if (*end != '\0' || v == 0 || v > UINT64_MAX / scale)
        return false;
    out = v * scale;
    return true;
}

// Long options without a short one.
enum LongOnly : int {
    // Numbering starts above every character code, so these values cannot clash with the short
    // option letters in applyOption's switch.
    OptKeepPalette = 256,
    OptMaxMemory,
    OptThreads,
    OptVerify,
    OptNoVerify,
    OptInfo,
    OptJson,
    OptIfSmaller,
    OptMergeFrames,
};

// With a null flag, getopt_long returns the last field, so a long option that shares a letter with
// a short one reaches the same case. It also accepts unambiguous abbreviations, so a new name can
// make a shorter form ambiguous: "--ver" already fits verify, verbose and version. The all-zero
// row ends the table.
const option longOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, 'd'},
    {"force", no_argument, nullptr, 'f'},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"if-smaller", no_argument, nullptr, OptIfSmaller},
    {"method", required_argument, nullptr, 'm'},
    {"iterations", required_argument, nullptr, 'i'},
    {"optimize", required_argument, nullptr, 'O'},
    {"merge-frames", no_argument, nullptr, OptMergeFrames},
    {"keep-palette", no_argument, nullptr, OptKeepPalette},
    {"max-memory", required_argument, nullptr, OptMaxMemory},
    {"threads", required_argument, nullptr, OptThreads},
    {"verify", no_argument, nullptr, OptVerify},
    {"no-verify", no_argument, nullptr, OptNoVerify},
    {"info", no_argument, nullptr, OptInfo},
    {"json", no_argument, nullptr, OptJson},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' makes a missing value ':' instead of '?'; getopt's own
// messages are off, the tool says what is wrong in its words.
const char shortOptions[] = ":o:d:fnm:i:O:qvhV";

// The word getopt_long stopped at when it is a long option ("--threads=x"),
// else an empty string.
std::string longWord(int argc, char** argv) {
    // getopt_long has moved optind past a long option when it returns, hence the step back. The
    // bounds keep the lookup off the program name and inside argv.
    const int at = optind - 1;
    if (at >= 1 && at < argc && argv[at][0] == '-' && argv[at][1] == '-')
        return argv[at];
    return "";
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "vireloop-cli: %s\n", message.c_str());
    return 2;
}

// Applies one parsed option; -1 to go on, else the exit status.
int applyOption(int code, const char* value, int argc, char** argv, Options& o) {
    // value is null for options that take no argument, so only cases whose table entry says
    // required_argument may read it. A repeated option overwrites the earlier setting: of -f and
    // -n, or --verify and --no-verify, the last one counts.
    switch (code) {
    case 'h':
        std::fputs(helpText(), stdout);
        return 0;
    case 'V':
        printVersion();
        return 0;
    case 'o':
        if (*value == '\0') // an unset shell variable, most likely
            return usageError("--output needs a file name, not an empty one");
        o.output = value;
        return -1;
    case 'd':
        if (*value == '\0')
            return usageError("--output-dir needs a folder name, not an empty one");
        o.outputDir = value;
        return -1;
    case 'f': o.overwrite = Overwrite::Replace; return -1;
    case 'n': o.overwrite = Overwrite::Skip; return -1;
    case OptIfSmaller: o.ifSmaller = true; return -1;
    case 'm':
        if (const CompressionMethodInfo* m = findMethod(value)) {
            o.method = m->id;
            return -1;
        }
        return usageError(std::string("unknown method \"") + value + "\" (" + methodNames(", ", " or ") + ")");
    case 'i':
        if (!parseCount(value, o.iterations))
            return usageError("--iterations needs a whole number from 1 to 2147483647");
        return -1;
    case OptMaxMemory:
        if (!parseSize(value, o.maxMemory))
            return usageError("--max-memory needs a size such as 512M or 2G");
        return -1;
    case OptThreads: {
        int32_t n = 0;
        if (!parseCount(value, n))
            return usageError("--threads needs a whole number from 1 to 2147483647");
        o.threads = static_cast<unsigned>(n);
        return -1;
    }
    case 'O':
        // An empty value fails the first test, as its terminator sorts below '1', so value[1] is
        // read only when a character precedes it. "12" is refused by the last test.
        if (value[0] < '1' || value[0] > '3' || value[1] != '\0')
            return usageError("--optimize needs a level: 1, 2 or 3");
        o.level = value[0] - '0';
        return -1;
    case OptMergeFrames: o.mergeFrames = true; return -1;
    case OptKeepPalette: o.keepPalette = 1; return -1;
    case OptVerify: o.verify = true; return -1;
    case OptNoVerify: o.verify = false; return -1;
    case OptInfo: o.info = true; return -1;
    case OptJson: o.json = true; return -1;
    case 'q': o.quiet = true; return -1;
    case 'v': o.verbose = true; return -1;
    case ':': {
        // A long option is quoted as typed; for a short one longWord is empty and the letter comes
        // from optopt.
        const std::string word = longWord(argc, argv);
        return usageError((word.empty() ? std::string("-") + static_cast<char>(optopt) : word) + " needs a value");
    }
    default: {
        // A long option stands in argv: unknown, ambiguous, or given a value
        // it does not take (then optopt holds its code). An unknown short
        // option has its letter in optopt.
        const std::string word = longWord(argc, argv);
        const size_t equals = word.find('=');
        // "--quiet=1" arrives with optopt 'q' and is told that it takes no value; "--foo=1" leaves
        // optopt at 0 and falls through to the unknown message, which drops "=1".
        if (!word.empty() && equals != std::string::npos && optopt != 0)
            return usageError(word.substr(0, equals) + " takes no value");
        if (!word.empty())
            return usageError("unknown or ambiguous option " + word.substr(0, equals) + " (see --help)");
        return usageError(std::string("unknown option -") + static_cast<char>(optopt) + " (see --help)");
    }
    }
}

} // namespace

const char* helpText() {
    // Built at the first call and kept until the program exits, so the returned pointer stays
    // valid for callers that hold it.
    static const std::string text = buildHelp();
    return text.c_str();
}

int parseArguments(int argc, char** argv, Options& o) {
    // getopt keeps its place in globals: 0 starts GNU getopt afresh, so the
    // parser may run more than once in a process.
    optind = 0;
    opterr = 0;
    for (;;) {
        // Cleared before each call because applyOption reads a nonzero optopt as a sign that the
        // option was recognised; a value left from an earlier one would mislead it.
        optopt = 0;
        const int code = getopt_long(argc, argv, shortOptions, longOptions, nullptr);
        if (code == -1)
            break;
        if (int rc = applyOption(code, optarg, argc, argv, o); rc >= 0)
            return rc;
    }
    // GNU getopt moves operands behind the options by default, so "a.gif -q b.gif" yields both
    // files here. Whatever follows "--" is an input too, even with a leading dash, and so is a
    // lone "-".
    for (int i = optind; i < argc; ++i)
        o.inputs.emplace_back(argv[i]);
    // Comes after the loop, so --help and --version have already returned and need no input.
    if (o.inputs.empty()) {
        std::fputs(helpText(), stderr);
        return 2;
    }
    if (!o.output.empty() && o.inputs.size() > 1)
        return usageError("-o takes a single input");
    if (!o.output.empty() && !o.outputDir.empty())
        return usageError("-o and -d exclude each other: -o names the file, -d its folder");
    if (o.json && !o.info)
        return usageError("--json goes with --info");
    bool fromStdin = false;
    // A second "-" would find the stream already drained. This applies to --info as well, and it
    // runs before the next check, so "- -" gets the message about reading once.
    for (const std::string& input : o.inputs)
        if (input == standardStream) {
            if (fromStdin)
                return usageError("standard input (\"-\") can be read only once");
            fromStdin = true;
        }
    // "-" offers no file name to derive an output from, so -d alone is not enough; --info writes
    // no file and is exempt.
    if (fromStdin && !o.info && o.output.empty())
        return usageError("standard input (\"-\") needs -o FILE (or -o - for standard output)");
    if (o.output == standardStream && isatty(STDOUT_FILENO))
        return usageError("not writing an APNG to a terminal: redirect standard output, or name a file");
    return -1;
}

} // namespace vireloop::cli
