// A PNG or APNG as the conversion reads an animation: its canvas, a first
// pass that gathers the colour facts the output format rule reads, the
// delays and frame fields, and passes that hand each frame as a viewer shows
// it, converted to the chosen output format, with the rectangles that may
// have changed since the frame before.
//
// Use:
//
//     PngAnimation a;
//     if (PngError e = a.open(PngSource::file(path), limits); !e.ok()) ...
//     ColorFacts facts;                    // keepPalette set by the caller
//     a.firstPass(facts);                  // frameCount, loopCount, delays
//     const OutputFormat f = ...rule(facts)...;
//     a.composePass(f, [&](const uint8_t* canvas, uint32_t index,
//                          const FrameRect* changed, int changedCount) {...});
//
// A still PNG (no acTL) is an animation of one frame, of delay 0 / 100 (the
// delay a still image has: it shows once and for as long as it is looked
// at). A default image outside the animation (IDAT before the first fcTL)
// is not one of the frames: the frames are the animation's, and
// defaultImageInAnimation() says that the input had such an image. A writer
// that keeps such an image asks for it: its colours then count in the facts
// (firstPass withDefaultImage), and a composing pass hands it, in the
// format, before the first frame.
//
// The canvas handed on has the output format's samples, every fully
// transparent pixel in the format's one canonical value: the key entry
// (Indexed), the key level or colour (Grey, Rgb), all zeros (GreyAlpha,
// Rgba). 16-bit samples are handed on whole to a 16-bit format, and to an
// 8-bit one as their high byte, exact when the first pass found every
// sample a multiple of 257 (else ColorFacts says needs16Bit).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/color_facts.h"
#include "common/neighbour_pairs.h"
#include "common/copied_chunk.h"
#include "common/vireloop_types.h"
#include "png/png_error.h"
#include "png/png_reader.h"

namespace vireloop {

// One frame of the animation as its fcTL gives it (a still image: the whole
// canvas, NONE and SOURCE).
struct PngFrameFacts {
    FrameRect rect;
    FrameDelay delay;
    PngDispose dispose = PngDispose::None; // as it acts (PREVIOUS on the first frame as BACKGROUND)
    PngBlend blend = PngBlend::Source;
};

class PngAnimation {
public:
    // The frame's canvas (width x height pixels of the output format's
    // bytesPerPixel, rows without gaps), its index from 0, and the
    // rectangles outside which it equals the frame before (for frame 0 the
    // whole canvas). Returning false stops the pass.
    using FrameSink =
        std::function<bool(const uint8_t* canvas, uint32_t index, const FrameRect* changed, int changedCount)>;

    // cancel is polled before every frame of every pass (Cancelled).
    PngError open(const PngSource& source, const PngLimits& limits = {}, CancelFlag cancel = nullptr);
    uint32_t width() const { return reader_.info().header.width; }
    uint32_t height() const { return reader_.info().header.height; }

    // Composes every frame once and fills facts (all of it but keepPalette,
    // which is the request's and kept), the frame fields and the chunks;
    // withDefaultImage: the colours of a default image outside the animation
    // count too.
    // firstShown, when given: the first frame as shown, one pixel per entry
    // (0 where it is fully transparent, else 0xFF000000 | red | green << 8 |
    // blue << 16), for measuring palette orders on it; pairs, when given:
    // how often the colour entries meet in the areas the frames change.
    PngError firstPass(ColorFacts& facts, bool withDefaultImage = false, std::vector<uint32_t>* firstShown = nullptr,
                       NeighbourPairs* pairs = nullptr);
    // After the first pass of an indexed input: the facts again with the
    // palette in the file's own order (as a request to keep it gives them).
    // False when that order does not hold (composing made a colour the
    // palette does not have) or the input is not indexed.
    bool factsInFileOrder(const ColorFacts& facts, ColorFacts& inFileOrder) const;
    // The animation's frames (the default image outside it not counted).
    uint32_t frameCount() const;
    // acTL num_plays, 0 meaning forever; 1 for a still image.
    uint32_t loopCount() const { return reader_.info().plays; }
    // After the first pass: each frame's delay as the file gives it.
    void delays(std::vector<FrameDelay>& out) const;
    const std::vector<PngFrameFacts>& frames() const { return frames_; }

    // The default image outside the animation (canvas-sized, in the
    // output format); returning false stops the pass.
    using ImageSink = std::function<bool(const uint8_t* image)>;

    // One pass over every frame, each converted to format, for sink; the
    // default image outside the animation to defaultImage first when given
    // (the first pass must have counted its colours). The input must read
    // as in the first pass (else InputChanged).
    PngError composePass(const OutputFormat& format, const FrameSink& sink, const ImageSink* defaultImage = nullptr);

    // The file's size and modification time are as when it was opened.
    bool unchanged() const { return reader_.inputUnchanged(); }
    FileIdentity identity() const { return reader_.inputIdentity(); }
    // Bytes this reading holds: the reader's (pngDecodeMemory and the kept
    // chunks), the output canvas and the frame fields (as many as the file
    // can hold, whatever acTL announces). Known after open; the caller's
    // ColorFacts are not counted. The output canvas has outputBytesPerPixel
    // bytes per pixel (those of the output format; 4 covers any 8-bit one).
    uint64_t memoryNeeded(uint32_t outputBytesPerPixel = 4) const;

    // Bytes of the kept chunks' data.
    uint64_t keptChunkBytes() const;
    // After the first pass: the chunks the output carries on. The colour
    // chunks always; with strip, nothing else (the chunks that leave the
    // pixels shown as they are: tEXt, zTXt, iTXt, eXIf, tIME, pHYs and the
    // unknown safe-to-copy ones).
    std::vector<CopiedChunk> copiedChunks(bool strip) const;
    // The reader's notes of chunks it dropped.
    const std::vector<std::string>& warnings() const { return reader_.info().warnings; }

    // The input as it is: for a description of it.
    const PngHeader& header() const { return reader_.info().header; }
    bool defaultImageInAnimation() const { return reader_.info().defaultImageInAnimation; }

private:
    PngError pass(const std::function<bool(const PngFrame&)>& visit);

    PngReader reader_;
    CancelFlag cancel_ = nullptr;
    std::vector<PngFrameFacts> frames_;
    bool firstPassDone_ = false;
    bool atFirstFrame_ = false; // opened, and no pass has read a frame yet
    std::vector<uint8_t> canvas_; // the output format's canvas of composePass
};

// The sample of a 16-bit one that 8 bits hold when it is a multiple of 257
// (its two bytes equal).
inline bool fitsEightBits(const uint8_t* sample16) { return sample16[0] == sample16[1]; }

} // namespace vireloop
