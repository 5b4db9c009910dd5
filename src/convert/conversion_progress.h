// Progress through the encoding passes, told to the sink.
#pragma once

#include <cstdint>

namespace vireloop::driver {

struct Conversion;

void reportFrameWritten(Conversion& c, uint32_t framesWritten);

} // namespace vireloop::driver
