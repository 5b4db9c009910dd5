// What the first pass does beyond counting colours when levers or frame
// merging ask for it: it composes the frames as they are shown (whether the
// cleared canvas ever shows, which consecutive frames are identical), counts
// neighbouring colours for the palette order, and then gives what it found
// to the output format rule (shownFactsOf). Nothing of it runs without a lever, and the
// rule then reads the colour facts alone.
#pragma once

#include <cstdint>
#include <vector>

#include "common/vireloop_types.h"
#include "convert/output_format_rule.h"
#include "gif/color_analysis.h"
#include "gif/first_pass_canvas.h"
#include "gif/palette_order.h"

namespace vireloop {

struct FirstPassLevers {
    Levers levers;
    bool mergeFrames = false;
    bool compose = false;    // the frames are composed in the first pass
    bool countPairs = false; // neighbouring colours are counted
    FirstPassCanvas shown;
    NeighbourPairs pairs;
    // Merging: where each image starts an output frame, and each output
    // frame's delay in hundredths of a second.
    std::vector<uint8_t> startsFrame;
    std::vector<uint16_t> mergedDelays;
};

// Fixes what the first pass does; keepPalette as the conversion's.
void planFirstPassLevers(FirstPassLevers& fl, const Levers& levers, bool mergeFrames, bool keepPalette);

// The memory the first pass's extra work holds for a screen of width x height.
uint64_t firstPassLeverBytes(const FirstPassLevers& fl, uint32_t width, uint32_t height);

// The memory merging holds per GIF image (where frames start, the merged
// delays).
constexpr uint64_t mergeBytesPerImage = 5;

// Before the first image (after resetColorFacts): allocates what the
// plan needs (std::bad_alloc when memory fails).
void startFirstPassLevers(FirstPassLevers& fl, ColorFacts& an, uint32_t width, uint32_t height);

// After addFrame, once per image of the first pass, with the image's
// disposal and its delay in hundredths of a second.
void noteImage(FirstPassLevers& fl, const ColorFacts& an, const DecodedImage& d, uint16_t delay);

// Once, after the first pass: what the levers composed, for the output
// format rule (pointing into fl).
ShownFacts shownFactsOf(const FirstPassLevers& fl);

// Once the format is decided: the first pass's buffers given back.
void releaseFirstPassLevers(FirstPassLevers& fl);

} // namespace vireloop
