// The command line of vireloop-cli: what it asks for, and the parser that
// reads it, prints help, version and usage errors, and says whether to go on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apng/compression_methods.h"
#include "convert/conversion.h"

namespace vireloop::cli {

// What a run does with an output that exists already.
enum class Overwrite {
    Refuse,  // the default: that file fails, the others go on
    Replace, // -f
    Skip,    // -n: the file is left alone and counts as done
};

struct Options {
    std::vector<std::string> inputs; // "-" stands for standard input
    std::string output;              // "-" stands for standard output
    std::string outputDir;           // -d: every output in this folder, under its own name
    CompressionMethod method = defaultMethod;
    int32_t iterations = defaultIterations(defaultMethod); // unless -i gives one
    bool keepPalette = false;
    int level = defaultLevel;   // -O
    bool mergeFrames = false;
    uint64_t maxMemory = 0;
    unsigned threads = 0; // 0: all cores
    bool verify = true;
    bool info = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool ifSmaller = false;
    bool inPlace = false;       // each PNG input replaced by its output, only when that is smaller
    bool stripMetadata = false; // --strip
    Overwrite overwrite = Overwrite::Refuse;
};

// The name that stands for standard input as an input, standard output as
// the output.
inline constexpr char standardStream[] = "-";

// Reads argv[1..argc) into o; may be called again in the same process.
// Returns -1 to go on, else the exit status: 0 after --help or --version
// (printed on stdout), 2 after a usage error (said on stderr).
int parseArguments(int argc, char** argv, Options& o);

// The help text, as --help prints it.
const char* helpText();

// The conversion of every input as the options ask it: method, count,
// palette, the levers of the level, frame merging, verification, the thread
// count (threadsForRun) and the memory limit. What depends on the file and
// the run (budget, pool, outputs) is the batch's to add.
ConversionRequest conversionRequest(const Options& o);

} // namespace vireloop::cli
