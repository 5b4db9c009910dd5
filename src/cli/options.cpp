#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "apng/compression_methods.h"
#include "apng/worker_pool.h"
#include "cli/standard_streams.h"
#include "common/thread_cap.h"
#include "vireloop/version.h"

#ifndef VIRELOOP_ZOPFLI_VERSION
// Must be a string literal, because printVersion joins it to its neighbours at compile time.
#define VIRELOOP_ZOPFLI_VERSION "unknown"
#endif

namespace vireloop::cli {

namespace {

const char usageHead[] =
    "Usage: vireloop-cli [OPTION]... INPUT...\n"
    "Converts animated GIF files to animated PNG (APNG) files, losslessly, and\n"
    "makes PNG and APNG files smaller without changing a pixel or a frame.\n"
    "A GIF's output is written beside it with the extension \".png\"; an existing\n"
    "file is not replaced unless -f is given. A PNG input (told by its first\n"
    "bytes, not its name) is never replaced unless asked: give -o, -d or\n"
    "--in-place. A batch in which two inputs would write the same output, or an\n"
    "output is an input, is refused before anything is converted. INPUT \"-\" is\n"
    "standard input.\n"
    "\n"
    "Options:\n";

const char usageTail[] =
    "\n"
    "Examples:\n"
    "  vireloop-cli anim.gif              write anim.png beside anim.gif\n"
    "  vireloop-cli -m zopfli -d out/ *.gif\n"
    "                                     the smallest files, all in out/\n"
    "  curl -s URL | vireloop-cli -o - - > anim.png\n"
    "                                     from a pipe to a pipe\n"
    "  vireloop-cli --in-place *.png      each PNG replaced when made smaller\n"
    "\n"
    "Exit status: 0 all converted (or skipped), 1 any file failed, 2 a usage\n"
    "error, 128 + the signal's number when a signal stopped the run.\n";

// The help's option lines: the option from column 3, its text from column
// 26; a text made from the core's tables is wrapped to end by column 78.
constexpr size_t helpColumn = 25, helpWidth = 78;

// text as lines of at most width columns, broken at blanks.
std::string wrapped(const std::string& text, size_t width) {
    std::string out;
    size_t lineLength = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const size_t wordLength = end - at;
        if (lineLength > 0 && lineLength + 1 + wordLength > width) {
            out += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            out += ' ';
            ++lineLength;
        }
        out.append(text, at, wordLength);
        lineLength += wordLength;
        at = end + 1;
    }
    return out;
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

// --in-place replaces each input by its own output: nothing else may name
// one, and the replacement is always verified.
int refuseInPlaceConflicts(const Options& o) {
    if (!o.inPlace)
        return -1;
    if (o.output == standardStream)
        return usageError("--in-place and -o - exclude each other: --in-place replaces the input file");
    if (!o.output.empty())
        return usageError("--in-place and -o exclude each other: --in-place writes each output over its input");
    if (!o.outputDir.empty())
        return usageError("--in-place and -d exclude each other: --in-place writes each output over its input");
    if (o.info)
        return usageError("--in-place and --info exclude each other: --info writes nothing");
    if (!o.verify)
        return usageError("--in-place always verifies the output before it replaces the input; drop --no-verify");
    for (const std::string& input : o.inputs)
        if (input == standardStream)
            return usageError("--in-place needs files: standard input (\"-\") cannot be replaced");
    return -1;
}

// The method lines of --method's help, from the core's method table.
std::string methodHelp() {
    std::string text = std::string("final compression (default ") + methodInfo(defaultMethod).name + "):";
    for (const CompressionMethodInfo& m : compressionMethods) {
        char line[128];
        std::snprintf(line, sizeof line, "\n%-7s %s", m.name, m.summary);
        text += line;
    }
    return text;
}

// --iterations' help names the methods that take a count, from the table.
std::string iterationsHelp() { return wrapped(iterationCountsText(), helpWidth - helpColumn); }

// One option of the command line. getopt_long's table, the short options,
// the parse and the help's option lines are all made from these entries.
struct OptionEntry {
    const char* name;     // the long name
    char letter;          // the short one, or 0
    const char* argument; // the value's name in the help ("FILE"), or null for an option without one
    const char* help;     // the help's text, '\n' between its lines; null when helpFrom makes it
    // Applies the option with its value (null without one): -1 to go on,
    // else the exit status.
    int (*apply)(const char* value, Options& o);
    std::string (*helpFrom)() = nullptr; // the help's text, made from the core's tables
};

const OptionEntry optionTable[] = {
    {"output", 'o', "FILE", "output file (one input only); \"-\" is standard\noutput, which must not be a terminal",
     [](const char* value, Options& o) {
         if (*value == '\0') // an unset shell variable, most likely
             return usageError("--output needs a file name, not an empty one");
         o.output = value;
         return -1;
     }},
    {"output-dir", 'd', "DIR", "outputs in DIR (created when missing)",
     [](const char* value, Options& o) {
         if (*value == '\0')
             return usageError("--output-dir needs a folder name, not an empty one");
         o.outputDir = value;
         return -1;
     }},
    {"force", 'f', nullptr, "replace existing outputs",
     [](const char*, Options& o) { o.overwrite = Overwrite::Replace; return -1; }},
    {"no-clobber", 'n', nullptr, "skip inputs whose output exists (counted as done)",
     [](const char*, Options& o) { o.overwrite = Overwrite::Skip; return -1; }},
    {"if-smaller", 0, nullptr, "write the APNG only when it is smaller than the\ninput",
     [](const char*, Options& o) { o.ifSmaller = true; return -1; }},
    {"in-place", 0, nullptr,
     "replace each PNG input by its output once that is\n"
     "complete, verified and smaller, keeping the file's\n"
     "mode, owner and times; otherwise it stays as it is.\n"
     "Not for GIF inputs, nor with -o or -d",
     [](const char*, Options& o) { o.inPlace = true; return -1; }},
    {"strip", 0, nullptr,
     "drop the text and metadata chunks of a PNG input\n"
     "(tEXt, zTXt, iTXt, eXIf, tIME, pHYs); the colour\n"
     "chunks (gAMA, cHRM, sRGB, iCCP, cICP), which change\n"
     "the pixels shown, are always kept",
     [](const char*, Options& o) { o.stripMetadata = true; return -1; }},
    {"method", 'm', "METHOD", nullptr,
     [](const char* value, Options& o) {
         if (const CompressionMethodInfo* m = findMethod(value)) {
             o.method = m->id;
             return -1;
         }
         return usageError(std::string("unknown method \"") + value + "\" (" + methodNames(", ", " or ") + ")");
     },
     methodHelp},
    {"iterations", 'i', "N", nullptr,
     [](const char* value, Options& o) {
         if (!parseCount(value, o.iterations))
             return usageError("--iterations needs a whole number from 1 to 2147483647");
         return -1;
     },
     iterationsHelp},
    {"optimize", 'O', "LEVEL",
     "how hard to work for a smaller file (default 1):\n"
     "1 the standard layout;\n"
     "2 palette order, PNG filters, a better choice of\n"
     "  each frame's encoding and the smallest of\n"
     "  several streams, about 3 x the time of 1;\n"
     "3 also every candidate ranked and Zopfli passes,\n"
     "  about 30 x",
     [](const char* value, Options& o) {
         if (value[0] < '1' || value[0] > '3' || value[1] != '\0')
             return usageError("--optimize needs a level: 1, 2 or 3");
         o.level = value[0] - '0';
         return -1;
     }},
    {"merge-frames", 0, nullptr, "join identical consecutive frames, adding their\ndelays: fewer frames, the same timeline",
     [](const char*, Options& o) { o.mergeFrames = true; return -1; }},
    {"keep-palette", 0, nullptr, "keep the GIF's palette order instead of sorting it",
     [](const char*, Options& o) { o.keepPalette = true; return -1; }},
    {"max-memory", 0, "SIZE",
     "memory for the whole run (e.g. 512M, 2G): files\n"
     "wait for room, and one needing more is refused;\n"
     "default: half of the physical memory, within the\n"
     "process's limits",
     [](const char* value, Options& o) {
         if (!parseSize(value, o.maxMemory))
             return usageError("--max-memory needs a size such as 512M or 2G");
         return -1;
     }},
    {"threads", 0, "N",
     "threads to use, also for converting several files\n"
     "side by side; default: every core it may run on,\n"
     "and at most 4 per such core. The output does not\n"
     "depend on it",
     [](const char* value, Options& o) {
         int32_t n = 0;
         if (!parseCount(value, n))
             return usageError("--threads needs a whole number from 1 to 2147483647");
         o.threads = static_cast<unsigned>(n);
         return -1;
     }},
    {"verify", 0, nullptr,
     "read each output back, decode every frame and\n"
     "compare it with the GIF's before it replaces\n"
     "anything (the default); an output to a device or\n"
     "a pipe (/dev/null) is not verified",
     [](const char*, Options& o) { o.verify = true; return -1; }},
    {"no-verify", 0, nullptr, "write without that check",
     [](const char*, Options& o) { o.verify = false; return -1; }},
    {"info", 0, nullptr, "print what the GIF holds and the output format;\nwrite nothing",
     [](const char*, Options& o) { o.info = true; return -1; }},
    {"json", 0, nullptr, "with --info: JSON, an array for several inputs",
     [](const char*, Options& o) { o.json = true; return -1; }},
    {"quiet", 'q', nullptr, "print errors only",
     [](const char*, Options& o) { o.quiet = true; return -1; }},
    {"verbose", 'v', nullptr, "print each frame's choice, bytes and time",
     [](const char*, Options& o) { o.verbose = true; return -1; }},
    {"help", 'h', nullptr, "print this help",
     [](const char*, Options&) {
         // Longer than a stream buffer: a failed write is noted with its
         // reason here, which a later flush no longer knows.
         if (std::fputs(helpText(), stdout) == EOF)
             noteStandardOutputError(errno);
         return 0;
     }},
    {"version", 'V', nullptr, "print the version and those of the libraries",
     [](const char*, Options&) {
         printVersion();
         return 0;
     }},
};

constexpr size_t optionCount = sizeof optionTable / sizeof optionTable[0];

// getopt_long's code of an entry: its letter, or a number past every
// character for a long-only option.
int codeOf(size_t entry) {
    return optionTable[entry].letter != 0 ? optionTable[entry].letter : 256 + static_cast<int>(entry);
}

// getopt_long's array of long options, ended by a zero entry.
const option* longOptions() {
    static const std::vector<option> table = [] {
        std::vector<option> t;
        for (size_t i = 0; i < optionCount; ++i)
            t.push_back({optionTable[i].name, optionTable[i].argument != nullptr ? required_argument : no_argument,
                         nullptr, codeOf(i)});
        t.push_back({nullptr, 0, nullptr, 0});
        return t;
    }();
    return table.data();
}

// The short options. The leading ':' makes a missing value ':' instead of
// '?'; getopt's own messages are off, the tool says what is wrong in its
// words.
const char* shortOptions() {
    static const std::string letters = [] {
        std::string l = ":";
        for (const OptionEntry& e : optionTable)
            if (e.letter != 0) {
                l += e.letter;
                if (e.argument != nullptr)
                    l += ':';
            }
        return l;
    }();
    return letters.c_str();
}

// An entry's lines of the help: "  -o, --output=FILE" (or "      --info"),
// then its text from helpColumn, each further line of it indented as far.
std::string optionHelp(const OptionEntry& e) {
    std::string column = e.letter != 0 ? std::string("  -") + e.letter + ", " : std::string(6, ' ');
    column += std::string("--") + e.name;
    if (e.argument != nullptr)
        column += std::string("=") + e.argument;
    column.append(column.size() < helpColumn ? helpColumn - column.size() : 1, ' ');
    const std::string text = e.helpFrom != nullptr ? e.helpFrom() : e.help;
    std::string out = column;
    for (const char c : text)
        out += c == '\n' ? "\n" + std::string(helpColumn, ' ') : std::string(1, c);
    return out + "\n";
}

std::string buildHelp() {
    std::string text = usageHead;
    for (const OptionEntry& e : optionTable)
        text += optionHelp(e);
    return text + usageTail;
}

// Applies one parsed option; -1 to go on, else the exit status.
int applyOption(int code, const char* value, int argc, char** argv, Options& o) {
    for (size_t i = 0; i < optionCount; ++i)
        if (codeOf(i) == code)
            return optionTable[i].apply(value, o);
    if (code == ':') {
        const std::string word = longWord(argc, argv);
        return usageError((word.empty() ? std::string("-") + static_cast<char>(optopt) : word) + " needs a value");
    }
    // A long option stands in argv: unknown, ambiguous, or given a value it
    // does not take (then optopt holds its code). An unknown short option
    // has its letter in optopt.
    const std::string word = longWord(argc, argv);
    const size_t equals = word.find('=');
    if (!word.empty() && equals != std::string::npos && optopt != 0)
        return usageError(word.substr(0, equals) + " takes no value");
    if (!word.empty())
        return usageError("unknown or ambiguous option " + word.substr(0, equals) + " (see --help)");
    return usageError(std::string("unknown option -") + static_cast<char>(optopt) + " (see --help)");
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
        optopt = 0;
        const int code = getopt_long(argc, argv, shortOptions(), longOptions(), nullptr);
        if (code == -1)
            break;
        if (int rc = applyOption(code, optarg, argc, argv, o); rc >= 0)
            return rc;
    }
    for (int i = optind; i < argc; ++i)
        o.inputs.emplace_back(argv[i]);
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
    if (int rc = refuseInPlaceConflicts(o); rc >= 0)
        return rc;
    bool fromStdin = false;
    for (const std::string& input : o.inputs)
        if (input == standardStream) {
            if (fromStdin)
                return usageError("standard input (\"-\") can be read only once");
            fromStdin = true;
        }
    if (fromStdin && !o.info && o.output.empty())
        return usageError("standard input (\"-\") needs -o FILE (or -o - for standard output)");
    if (o.output == standardStream && isatty(STDOUT_FILENO))
        return usageError("not writing an APNG to a terminal: redirect standard output, or name a file");
    return -1;
}

ConversionRequest conversionRequest(const Options& o) {
    ConversionRequest request;
    request.method = o.method;
    request.iterations = o.iterations;
    request.keepPalette = o.keepPalette;
    request.levers = leversOf(o.level);
    request.mergeFrames = o.mergeFrames;
    request.verify = o.verify;
    request.threads = threadsForRun(o.threads, availableCores());
    request.memoryBudget = o.maxMemory;
    request.stripMetadata = o.stripMetadata;
    return request;
}

} // namespace vireloop::cli
