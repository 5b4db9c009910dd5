// A PNG or APNG as an animation input: the driver's interface over the PNG
// side's reading of an animation. A still PNG is one frame; a default image
// outside the animation is not a frame; frames are never merged. Failures
// come in the core's words: those of open with the reader's sentence as
// their detail; those of a pass as their code, the sentence kept by the
// input (lastError) for a driver that reports it.
#pragma once

#include <memory>

#include "common/core_error.h"
#include "convert/animation_input.h"

namespace vireloop {

// Opens a PNG of source (a file or bytes in memory) and reads it up to its
// first image data. cancel is polled before every frame of every pass.
std::unique_ptr<AnimationInput> openPngAnimation(const ByteSource& source, CancelFlag cancel, CoreError& error);

} // namespace vireloop
