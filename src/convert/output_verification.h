// The written output read back and compared, frame by frame, with the GIF.
#pragma once

#include <cstdint>

#include "common/core_error.h"

namespace vireloop::driver {

struct Conversion;

ErrorCode verifyOutput(Conversion& c);
ErrorCode verifyFrame(Conversion& c, const uint8_t* canvas, uint32_t i);
ErrorCode verifyRepeatedFrame(Conversion& c, const uint8_t* canvas, uint32_t i);

} // namespace vireloop::driver
