#include "convert/first_pass_levers.h"

#include "apng/apng_types.h"
#include "convert/palette_trial.h"

namespace vireloop {

void planFirstPassLevers(FirstPassLevers& fl, const Levers& levers, bool mergeFrames, bool keepPalette) {
    fl.levers = levers;
    fl.mergeFrames = mergeFrames;
    fl.countPairs = levers.neighbourPalette && !keepPalette;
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

void startFirstPassLevers(FirstPassLevers& fl, ColorAnalyzer& an, uint32_t width, uint32_t height) {
    an.mergeDuplicates = fl.levers.exactTransparency;
    if (fl.compose)
        resetFirstPassCanvas(fl.shown, width, height, fl.mergeFrames, fl.countPairs);
    if (fl.countPairs)
        resetNeighbourPairs(fl.pairs);
    fl.gifDelays.clear();
    fl.startsFrame.clear();
    fl.mergedDelays.clear();
    if (fl.mergeFrames)
        fl.gifDelays.push_back(defaultFrameDelay);
}

void noteImage(FirstPassLevers& fl, const ColorAnalyzer& an, const ImageDescriptor& image, const uint8_t* indices,
               size_t decoded, const ColorTable& table, bool transparent, uint8_t transparentIndex,
               Disposal disposal, uint32_t imageIndex) {
    if (fl.countPairs && an.colorType == 3)
        countNeighbourPairs(fl.pairs, an, image, indices, decoded, table, transparent, transparentIndex);
    if (!fl.compose)
        return;
    const bool identical =
        composeImage(fl.shown, image, indices, decoded, table, transparent, transparentIndex, disposal);
    if (!fl.mergeFrames)
        return;
    // An identical frame adds its delay to the output frame before it, as
    // long as the sum fits the 16 bits of a delay.
    const uint16_t delay = fl.gifDelays[imageIndex];
    const bool joins = identical && !fl.mergedDelays.empty() && uint32_t{fl.mergedDelays.back()} + delay <= 65535;
    fl.startsFrame.push_back(joins ? 0 : 1);
    if (joins)
        fl.mergedDelays.back() = static_cast<uint16_t>(fl.mergedDelays.back() + delay);
    else
        fl.mergedDelays.push_back(delay);
    fl.gifDelays.push_back(defaultFrameDelay); // for the image that may follow
}

OutputFormat decideFormatWithLevers(FirstPassLevers& fl, ColorAnalyzer& an) {
    if (fl.levers.exactTransparency && fl.compose)
        an.transparencyCanShow = fl.shown.transparencyShows;
    OutputFormat format = decideFormat(an);
    if (fl.countPairs && format.colorType == 3 && optimisedPaletteApplies(an) && !fl.shown.firstFrame.empty()) {
        const OutputFormat ordered =
            orderedPaletteFormat(an, neighbourChain(an, fl.pairs, optimisedPaletteKey(an) >= 0));
        // The neighbour order is taken unless the order by use measures
        // clearly smaller: one frame's trial misjudges the whole animation
        // (on the benchmark corpus, taking the neighbour order whenever it
        // does not lose clearly saved 70 KB where the opposite rule lost).
        const int filters = fl.levers.filters;
        fl.trialByUse = paletteTrialSize(fl.shown.firstFrame, fl.shown.width, fl.shown.height, format, filters);
        fl.trialByNeighbours =
            paletteTrialSize(fl.shown.firstFrame, fl.shown.width, fl.shown.height, ordered, filters);
        if (!(fl.trialByUse < fl.trialByNeighbours - fl.trialByNeighbours / 64))
            format = ordered;
    }
    fl.shown = FirstPassCanvas{};
    fl.pairs = NeighbourPairs{};
    std::vector<uint16_t>().swap(fl.gifDelays);
    return format;
}

} // namespace vireloop
