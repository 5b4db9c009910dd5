// The passes over the input, as the driver runs them through AnimationInput:
// the first, which fixes the output format, and those after it, which
// compose every frame again for the encoder or for the verification.
#pragma once

#include <vector>

#include "common/core_error.h"
#include "common/vireloop_types.h"
#include "convert/conversion.h"

namespace vireloop::driver {

struct Conversion;

// What the first pass is asked for with these levers.
void planFirstPass(Conversion& c, const Levers& levers);
// Opens the input (of the kind its first bytes say), runs the first pass as
// planned and decides the format; frames, when set, is filled with every
// frame's rectangle and disposal.
ErrorCode readAnimation(Conversion& c, std::vector<GifInfo::Frame>* frames = nullptr);
// The first pass once more, for another level's levers: the format that
// level decides. The input must still be the file read the first time.
ErrorCode repeatFirstPass(Conversion& c, const Levers& levers);
// The output format by the rule, from the first pass's facts; the input
// composes in it from then on. Fails with the rule's refusal when no output
// format holds the animation.
ErrorCode decideFormat(Conversion& c);
// The passes after the first: each reads the input again for one purpose.
ErrorCode encodePass(Conversion& c);
ErrorCode verifyPass(Conversion& c);

} // namespace vireloop::driver
