// The passes over the GIF: the first, which counts the images and gathers
// their colours, and those after it, which compose every frame again for
// the encoder or for the verification.
#pragma once

#include "common/core_error.h"

namespace vireloop::driver {

// What a pass after the first does with the images.
enum class ImageWork {
    DelaysOnly, // skip the image data: only the delays are wanted
    Encode,     // hand every composed frame to the APNG side
    Verify,     // compare every composed frame with the one read back from the output
};

struct Conversion;

// Opens the input, reads the header, runs the first pass and decides the format.
ErrorCode readAnimation(Conversion& c);
ErrorCode firstPass(Conversion& c);
ErrorCode passResult(Conversion& c, ErrorCode f);
ErrorCode laterPass(Conversion& c, ImageWork work);

} // namespace vireloop::driver
