// The passes over the GIF: the first, which counts the images and gathers
// their colours, and those after it, which compose every frame again for
// the encoder or for the verification.
#pragma once

#include "common/core_error.h"

namespace vireloop::driver {

struct Conversion;

// Opens the input, reads the header, runs the first pass and decides the format.
ErrorCode readAnimation(Conversion& c);
ErrorCode firstPass(Conversion& c);
ErrorCode passResult(Conversion& c, ErrorCode f);
// The passes after the first: each reads the GIF again for one purpose.
ErrorCode delaysPass(Conversion& c);
ErrorCode encodePass(Conversion& c);
ErrorCode verifyPass(Conversion& c);

} // namespace vireloop::driver
