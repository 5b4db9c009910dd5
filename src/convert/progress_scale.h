// The scale a conversion reports its progress on (ProgressSink): the range is
// progressUnitsPerFrame units for every frame of the input. Reading the
// input (the first pass) takes the first progressFirstPassUnits of them,
// writing the output the next progressWritingUnits, and what follows
// (verifying and putting the file in place) the rest. A front end that shows
// a file before its conversion has said its range uses the range of one frame.
#pragma once

#include <cstdint>

namespace vireloop {

constexpr int64_t progressUnitsPerFrame = 48;
constexpr int64_t progressFirstPassUnits = 1;
constexpr int64_t progressWritingUnits = 46;
static_assert(progressFirstPassUnits + progressWritingUnits < progressUnitsPerFrame,
              "the end of a conversion has units of its own");

} // namespace vireloop
