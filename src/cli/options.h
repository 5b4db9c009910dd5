// The command line of vireloop-cli: what it asks for, and the parser that
// reads it, prints help, version and usage errors, and says whether to go on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/conversion.h"

namespace vireloop::cli {

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    CompressionMethod method = Method7zip;
    int32_t iterations = 15;
    int32_t keepPalette = 0;
    uint64_t maxMemory = 0;
    unsigned threads = 0; // 0: all cores
    bool verify = true;
    bool info = false;
    bool quiet = false;
};

// Reads argv[1..argc) into o. Returns -1 to go on, else the exit status:
// 0 after --help or --version (printed on stdout), 2 after a usage error
// (said on stderr).
int parseArguments(int argc, char** argv, Options& o);

} // namespace vireloop::cli
