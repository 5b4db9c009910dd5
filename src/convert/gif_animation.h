// A GIF (GIF87a / GIF89a) as an animation input. The first pass counts the
// images, gathers their colours, delays and the levers' facts (frame
// merging, the composed frames, neighbouring colours); each later pass
// decodes and paints every image again onto a canvas in the output format,
// checking that the input is still the file first read.
#pragma once

#include <memory>

#include "common/core_error.h"
#include "convert/animation_input.h"

namespace vireloop {

// Opens a GIF of source and reads its header: the logical screen (which
// must not be empty) and the global table. cancel is polled by every pass.
std::unique_ptr<AnimationInput> openGifAnimation(const ByteSource& source, CancelFlag cancel, CoreError& error);

} // namespace vireloop
