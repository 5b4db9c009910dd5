// The passes over the input. The first counts the frames, gathers their
// colours and the levers' facts, and the rule fixes the output format from
// them; each later one has the input compose every frame again and hands it
// to the work of the pass, through the feed (decoded ahead on a thread of
// its own, or at once).
#include "convert/animation_passes.h"

#include "convert/conversion_memory.h"
#include "convert/conversion_state.h"
#include "convert/output_format_rule.h"
#include "convert/output_verification.h"

namespace vireloop::driver {

namespace {

// What the first pass is asked for with these levers.
FirstPassPlan planOf(const Conversion& c, const Levers& levers) {
    FirstPassPlan plan;
    plan.levers = levers;
    plan.mergeFrames = c.request.mergeFrames;
    plan.keepPalette = c.request.keepPalette;
#ifdef VIRELOOP_TEST_HOOKS
    plan.afterFrame = c.request.firstPassImage;
#endif
    return plan;
}

void noteFirstPass(Conversion& c) {
    c.frameCount = c.input->frameCount();
    c.loopCount = c.input->numPlays();
    c.cutShortFrame = c.input->cutShortFrame();
}

// A pass that composes the frames, handing each frame to use.
template <typename Use>
ErrorCode composingPass(Conversion& c, bool withRepeats, Use use) {
    AnimationInput& input = *c.input;
    const FrameFeed::Outcome outcome =
        c.feed.run([&c, &input, withRepeats] { return input.composeFrames(c.feed, withRepeats); },
                   [&use](const FedFrame& frame) { return use(frame); }, c.decodeAhead);
    // A frame that failed ends the pass there, however far ahead the
    // decoding had gone.
    if (outcome.consumed != ErrorCode::None)
        return input.passResult(outcome.consumed);
    return outcome.produced;
}

} // namespace

ErrorCode readAnimation(Conversion& c, std::vector<GifInfo::Frame>* frames) {
    c.input = openAnimationInput(c.source, c.request.cancel, c.inputError);
    if (!c.input)
        return c.inputError.code;
    c.plan.frames = frames;
    if (ErrorCode f = reserveFirstPass(c); f != ErrorCode::None)
        return f;
    if (ErrorCode f = c.input->firstPass(c.plan); f != ErrorCode::None)
        return f;
    c.plan.frames = nullptr; // the frames are described once
    noteFirstPass(c);
    return decideFormat(c);
}

void planFirstPass(Conversion& c, const Levers& levers) { c.plan = planOf(c, levers); }

ErrorCode repeatFirstPass(Conversion& c, const Levers& levers) {
    planFirstPass(c, levers);
    if (ErrorCode f = reserveConversion(c, firstPassBytes(c)); f != ErrorCode::None)
        return f;
    if (ErrorCode f = c.input->firstPass(c.plan); f != ErrorCode::None)
        return f;
    noteFirstPass(c);
    return decideFormat(c);
}

ErrorCode decideFormat(Conversion& c) {
    const FormatFacts facts = c.input->formatFacts();
    const FormatChoice choice = chooseOutputFormat(*facts.colors, facts.shown);
    // A refused format must not be composed in: its defaults hold none of
    // the animation's pixels.
    if (choice.refusal != ErrorCode::None)
        return choice.refusal;
    c.format = choice.format;
    c.input->useFormat(c.format);
    return ErrorCode::None;
}

// Hands every frame that begins an output frame to the APNG side, with the
// areas where the canvas changed; a frame merged into the one before has
// nothing to encode.
ErrorCode encodePass(Conversion& c) {
    return composingPass(c, false, [&c](const FedFrame& frame) {
        return optimiseFrame(*c.apng, frame.canvas, frame.index, frame.changed, frame.changedCount);
    });
}

// Compares every composed frame with the frame read back from the output:
// the next one, or for a frame merged into the one before, the last one
// again.
ErrorCode verifyPass(Conversion& c) {
    return composingPass(c, true, [&c](const FedFrame& frame) {
        return frame.repeats ? verifyRepeatedFrame(c, frame.canvas, frame.index)
                             : verifyFrame(c, frame.canvas, frame.index);
    });
}

} // namespace vireloop::driver
