#include "cli/options.h"

#include <cstdio>

#include "vireloop/version.h"

namespace vireloop::cli {

namespace {

const char usageText[] =
    "Usage: vireloop-cli [options] INPUT.gif...\n"
    "Converts animated GIF files to animated PNG (APNG) files, losslessly.\n"
    "Each output is written beside its input with the extension \".png\".\n"
    "A batch in which two inputs would write the same output, or an output is\n"
    "another input, is refused before anything is converted.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE      output file (only with a single input)\n"
    "  -m, --method METHOD    final compression: zlib, 7zip (default) or zopfli\n"
    "  -i, --iterations N     passes of 7zip (at most 100 are used) or iterations\n"
    "                         of zopfli; default 15\n"
    "      --keep-palette     keep the GIF's palette order instead of sorting it by use\n"
    "      --max-memory SIZE  memory for the whole run (e.g. 512M, 2G): files wait for\n"
    "                         room, and one needing more is refused; default: half\n"
    "                         of the physical memory, within the process's limits\n"
    "      --threads N        threads to use, also for converting several files side\n"
    "                         by side; default: every core it may run on, and at\n"
    "                         most 4 per such core. The output does not depend on it\n"
    "      --verify           read each output back, decode every frame and compare it\n"
    "                         with the GIF's before it replaces anything (the default);\n"
    "                         an output to a device or a pipe (/dev/null) is not verified\n"
    "      --no-verify        write without that check\n"
    "      --info             print what the GIF holds and the output format; write nothing\n"
    "  -q, --quiet            print errors only\n"
    "  -h, --help             print this help\n"
    "      --version          print the version\n";

// Plain decimal digits only (no blank, no sign), up to limit; advances text.
bool parseDigits(const char*& text, uint64_t limit, uint64_t& out) {
    if (*text < '0' || *text > '9')
        return false;
    uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const unsigned digit = static_cast<unsigned>(*text - '0');
        if (v > (limit - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

bool parseCount(const char* text, int32_t& out) {
    uint64_t v = 0;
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
    uint64_t scale = 1;
    if (*end == 'K' || *end == 'k') scale = uint64_t{1} << 10, ++end;
    else if (*end == 'M' || *end == 'm') scale = uint64_t{1} << 20, ++end;
    else if (*end == 'G' || *end == 'g') scale = uint64_t{1} << 30, ++end;
    if (*end != '\0' || v == 0 || v > UINT64_MAX / scale)
        return false;
    out = v * scale;
    return true;
}

} // namespace

int parseArguments(int argc, char** argv, Options& o) {
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vireloop-cli: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (onlyFiles || a.empty() || a[0] != '-' || a == "-") {
            o.inputs.push_back(a);
        } else if (a == "--") {
            onlyFiles = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(usageText, stdout);
            return 0;
        } else if (a == "--version") {
            std::puts("vireloop-cli " VIRELOOP_VERSION);
            return 0;
        } else if (a == "-o" || a == "--output") {
            const char* v = value("--output");
            if (v == nullptr) return 2;
            if (*v == '\0') { // an unset shell variable, most likely
                std::fprintf(stderr, "vireloop-cli: --output needs a file name, not an empty one\n");
                return 2;
            }
            o.output = v;
        } else if (a == "-m" || a == "--method") {
            const char* v = value("--method");
            if (v == nullptr) return 2;
            const std::string m = v;
            if (m == "zlib") o.method = MethodZlib;
            else if (m == "7zip") o.method = Method7zip;
            else if (m == "zopfli") o.method = MethodZopfli;
            else {
                std::fprintf(stderr, "vireloop-cli: unknown method \"%s\" (zlib, 7zip or zopfli)\n", v);
                return 2;
            }
        } else if (a == "-i" || a == "--iterations") {
            const char* v = value("--iterations");
            if (v == nullptr) return 2;
            if (!parseCount(v, o.iterations)) {
                std::fprintf(stderr, "vireloop-cli: --iterations needs a whole number from 1 to 2147483647\n");
                return 2;
            }
        } else if (a == "--max-memory") {
            const char* v = value("--max-memory");
            if (v == nullptr) return 2;
            if (!parseSize(v, o.maxMemory)) {
                std::fprintf(stderr, "vireloop-cli: --max-memory needs a size such as 512M or 2G\n");
                return 2;
            }
        } else if (a == "--threads") {
            const char* v = value("--threads");
            if (v == nullptr) return 2;
            int32_t n = 0;
            if (!parseCount(v, n)) {
                std::fprintf(stderr, "vireloop-cli: --threads needs a whole number from 1 to 2147483647\n");
                return 2;
            }
            o.threads = static_cast<unsigned>(n);
        } else if (a == "--keep-palette") {
            o.keepPalette = 1;
        } else if (a == "--verify" || a == "--no-verify") {
            o.verify = a == "--verify";
        } else if (a == "--info") {
            o.info = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else {
            std::fprintf(stderr, "vireloop-cli: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    if (o.inputs.empty()) {
        std::fputs(usageText, stderr);
        return 2;
    }
    if (!o.output.empty() && o.inputs.size() > 1) {
        std::fprintf(stderr, "vireloop-cli: -o takes a single input\n");
        return 2;
    }
    return -1;
}

} // namespace vireloop::cli
