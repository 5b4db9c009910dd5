// The outputs a conversion makes: its own levers', and for a level that may
// write no more than the levels below it, theirs too, the smallest kept.
#pragma once

#include <string>
#include <vector>

#include "common/vireloop_types.h"
#include "common/core_error.h"

namespace vireloop::driver {

// The outputs a conversion makes: its levers' own first and, for a level
// that may write no more than the levels below it, then each of theirs.
struct LevelOutput {
    Levers levers;
    int level = 0; // 0: levers of no level
};

struct Conversion;

std::vector<LevelOutput> outputsToMake(const Levers& asked);
ErrorCode encodeOutput(Conversion& c, const Levers& levers, const std::string& path, bool reportFrames);
ErrorCode makeSmallestOutput(Conversion& c, const std::vector<LevelOutput>& outputs);

} // namespace vireloop::driver
