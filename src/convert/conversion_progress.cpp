// Progress through the encoding passes: each output made takes its share
// of the encoding's part of the range, after the first pass's.
#include "convert/conversion_progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "convert/conversion_state.h"
#include "convert/progress_scale.h"

namespace vireloop::driver {

namespace {

std::string percentText(int64_t position, int64_t range) {
    char text[32];
    std::snprintf(text, sizeof text, "%d %%", static_cast<int>(100 * position / range));
    return text;
}

} // namespace

// A frame counts as done once its chunks have been written.
void reportFrameWritten(Conversion& c, uint32_t framesWritten) {
    const int64_t n = c.frameCount;
    // Merged frames stand for all the images they join; each output made
    // takes its share of the encoding's part of the range.
    const int64_t frames = std::max<int64_t>(outputFrameCount(c), 1);
    const int64_t work = c.workDone * frames + c.workNow * static_cast<int64_t>(framesWritten);
    const int64_t p = progressWritingUnits * n * work / (c.workTotal * frames) + progressFirstPassUnits * n;
    c.sink->setPosition(p);
    c.sink->setText(percentText(p, progressUnitsPerFrame * n));
}

} // namespace vireloop::driver
