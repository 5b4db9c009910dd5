/*
 * Decides once which extra work the first pass does, then sizes, sets up, feeds and frees it by
 * the same flags. The plan comes first, then the start, one note per image, the facts for the
 * format rule, and the release.
 */
#include "convert/first_pass_levers.h"

#include "apng/apng_types.h"
#include "convert/palette_trial.h"

namespace vireloop {

void planFirstPassLevers(FirstPassLevers& fl, const Levers& levers, bool mergeFrames, bool keepPalette) {
    fl.levers = levers;
    fl.mergeFrames = mergeFrames;
    fl.countPairs = levers.neighbourPalette && !keepPalette;
    // Pair counting needs composing too: its facts are handed on only with the canvas's first
    // frame.
    fl.compose = levers.exactTransparency || mergeFrames || fl.countPairs;
}

uint64_t firstPassLeverBytes(const FirstPassLevers& fl, uint32_t width, uint32_t height) {
    uint64_t n = 0;
    if (fl.compose)
        n += firstPassCanvasBytes(width, height, fl.mergeFrames, fl.countPairs);
    if (fl.countPairs)
        n += neighbourPairBytes + paletteTrialBytes(width, height);
    return n;
}

void startFirstPassLevers(FirstPassLevers& fl, ColorFacts& an, uint32_t width, uint32_t height) {
    an.mergeDuplicates = fl.levers.exactTransparency;
    if (fl.compose)
        resetFirstPassCanvas(fl.shown, width, height, fl.mergeFrames, fl.countPairs);
    if (fl.countPairs)
        resetNeighbourPairs(fl.pairs);
    // The pass can run again, and entries left over would shift the per-image indices.
    fl.startsFrame.clear();
    fl.mergedDelays.clear();
}

void noteImage(FirstPassLevers& fl, const ColorFacts& an, const DecodedImage& d, uint16_t delay) {
    if (fl.countPairs && !an.paletteFull)
        countNeighbourPairs(fl.pairs, an, d);
    if (!fl.compose)
        return;
    const bool identical = composeImage(fl.shown, d);
    if (!fl.mergeFrames)
        return;
    // An identical frame adds its delay to the output frame before it, as
    // long as the sum fits the 16 bits of a delay.
    const bool joins = identical && !fl.mergedDelays.empty() && uint32_t{fl.mergedDelays.back()} + delay <= 65535;
    // Delays 10, 10 and 5, the second image identical to the first, give starts 1, 0, 1 and merged
    // delays 20, 5. After 65530, an identical image of 10 starts a new frame.
    fl.startsFrame.push_back(joins ? 0 : 1);
    if (joins)
        fl.mergedDelays.back() = static_cast<uint16_t>(fl.mergedDelays.back() + delay);
    else
        fl.mergedDelays.push_back(delay);
}

ShownFacts shownFactsOf(const FirstPassLevers& fl) {
    ShownFacts facts;
    // Composing done only for merging or pairs does not count here.
    facts.composed = fl.levers.exactTransparency && fl.compose;
    facts.transparencyShows = fl.shown.transparencyShows;
    if (fl.countPairs && !fl.shown.firstFrame.empty()) {
        facts.pairs = &fl.pairs;
        facts.firstFrame = &fl.shown.firstFrame;
        facts.width = fl.shown.width;
        facts.height = fl.shown.height;
        facts.filters = fl.levers.filters;
    }
    return facts;
}

// The frame starts stay, because later passes look them up for each image.
void releaseFirstPassLevers(FirstPassLevers& fl) {
    fl.shown = FirstPassCanvas{};
    fl.pairs = NeighbourPairs{};
}

} // namespace vireloop
