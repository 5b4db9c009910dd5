// The input of a conversion: an animation that the driver reads through
// this interface alone, whatever container holds it. The kind is chosen by
// the first bytes of the input (openAnimationInput), never by its name.
//
// The contract, in the order the driver uses it:
// - Opened: the canvas size is known (width, height > 0).
// - firstPass(plan) reads the whole input once. After it: frameCount (at
//   least 1: an input without a frame fails the pass), numPlays, the delay of
//   every frame (frameDelays) and of every output frame (outputDelays:
//   fewer than the frames when frame merging joined identical ones), the
//   facts of the output format rule (formatFacts), cutShortFrame. It may be
//   run again with another plan (another level's levers): then the input
//   must still be what the first run read, with as many frames, or it fails
//   with ErrorCode::InputChanged. Its memory, firstPassBytes(plan), is
//   reserved by the driver before it runs.
// - useFormat(format), once the rule has decided (and again whenever the
//   driver goes back to another output's format): what the first pass kept
//   only for the rule is given back, and the later passes compose in format.
// - allocateCanvases(format) before the passes that compose; their memory,
//   laterPassBytes(format), is reserved by the driver first.
// - composeFrames(feed, withRepeats) reads the input again from its start
//   and composes every frame as a viewer shows it, in the format of
//   useFormat, on a canvas cleared to the format's key; it hands each frame
//   to feed.push with its output frame's index and the rectangles in which
//   it may differ from the frame before (those outside them are unchanged).
//   A frame that frame merging joined to the one before is handed over only
//   withRepeats, flagged as a repeat of that earlier output frame. The pass
//   may run on a thread of its own (FrameFeed): it touches nothing of the
//   driver but feed. Its result already went through passResult.
// - passResult(f): the result of a pass that ended with f, made
//   ErrorCode::InputChanged when the input is no longer what the first pass
//   read (another program rewrote the file): a changed input explains any
//   other failure.
// - After the first pass, what the output takes of the input beyond its
//   frames: copiedChunks(strip) (ancillary chunks written unchanged; strip
//   leaves out those that do not change the pixels shown), warnings()
//   (what was dropped instead), hiddenDefaultImage() (the input starts with
//   an image outside the animation, which composeDefaultImage(use) composes
//   in the format of useFormat and hands to use, reading no further), and
//   describe(info) (the container's own fields, for --info).
// - lastError() is the last failure with the input's own sentence (none
//   when the code says all), which the driver's report gives word for word.
// - identity() is the file read (none for bytes in memory), which the
//   output must never replace.
// - close() lets go of the file once the driver needs nothing more of it;
//   the destructor closes too.
// - releaseWorkBuffers and allocateWorkBuffers give back and take again
//   what every pass decodes into, while the driver waits for memory.
// Each pass polls the stop request and fails with ErrorCode::Cancelled.
// The input holds no state outside the object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/color_facts.h"
#include "common/copied_chunk.h"
#include "common/core_error.h"
#include "common/vireloop_types.h"
#include "convert/conversion.h"
#include "convert/output_format_rule.h"
#include "gif/byte_source.h"

namespace vireloop {

class FrameFeed;

// What the first pass is asked for beyond counting frames and colours.
struct FirstPassPlan {
    Levers levers;
    bool mergeFrames = false;
    bool keepPalette = false;
    // Filled with every frame's rectangle and disposal when set (--info).
    std::vector<GifInfo::Frame>* frames = nullptr;
#ifdef VIRELOOP_TEST_HOOKS
    // Test builds only: called after each frame of the first pass with its
    // index (from 0).
    std::function<void(uint32_t)> afterFrame = nullptr;
#endif
};

// The facts the output format rule reads, as the first pass left them.
// They refer to the input's own storage: read before useFormat.
struct FormatFacts {
    const ColorFacts* colors = nullptr;
    ShownFacts shown;
};

class AnimationInput {
public:
    virtual ~AnimationInput() = default;

    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;

    virtual uint64_t firstPassBytes(const FirstPassPlan& plan) const = 0;
    virtual ErrorCode firstPass(const FirstPassPlan& plan) = 0;
    virtual uint32_t frameCount() const = 0;
    virtual uint32_t numPlays() const = 0; // 0: endless
    virtual const std::vector<FrameDelay>& frameDelays() const = 0;
    virtual const std::vector<FrameDelay>& outputDelays() const = 0;
    // The frame (from 1) in which the input's data end early, converted
    // with what is there; 0 when none does.
    virtual uint32_t cutShortFrame() const = 0;
    virtual FormatFacts formatFacts() const = 0;
    virtual void useFormat(const OutputFormat& format) = 0;

    virtual uint64_t laterPassBytes(const OutputFormat& format) const = 0;
    virtual ErrorCode allocateCanvases(const OutputFormat& format) = 0;
    virtual void releaseCanvases() = 0;
    virtual void releaseWorkBuffers() = 0;
    virtual ErrorCode allocateWorkBuffers() = 0;
    virtual ErrorCode composeFrames(FrameFeed& feed, bool withRepeats) = 0;
    virtual ErrorCode passResult(ErrorCode f) = 0;

    virtual std::vector<CopiedChunk> copiedChunks(bool strip) const = 0;
    virtual std::vector<std::string> warnings() const = 0;
    virtual bool hiddenDefaultImage() const = 0;
    virtual ErrorCode composeDefaultImage(const std::function<ErrorCode(const uint8_t* image)>& use) = 0;
    virtual void describe(GifInfo& info) const = 0;
    // The input's kind as a user names it: "GIF", "PNG".
    virtual const char* kindName() const = 0;
    virtual CoreError lastError() const = 0;

    virtual FileIdentity identity() const = 0;
    virtual void close() = 0;
};

// Opens the input of source, of the kind its first bytes say, and reads
// its header. Fails as the GIF side fails on an input that is neither GIF
// nor PNG (too short, or a wrong signature), and with the input's own
// failures (cannot be opened, an empty canvas, a canvas too large for any
// buffer, and for a PNG the reader's sentence as the detail).
std::unique_ptr<AnimationInput> openAnimationInput(const ByteSource& source, CancelFlag cancel, CoreError& error);

} // namespace vireloop
