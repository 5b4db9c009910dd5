// The passes over the GIF. The first counts the images, gathers their
// colours and the levers' facts and fixes the output format; each later one
// decodes and paints every image again and hands each composed frame to the
// work of the pass, checking that the input is still the file first read.
#include "convert/gif_passes.h"

#include <algorithm>
#include <span>
#include <vector>

#include "convert/conversion_memory.h"
#include "convert/conversion_state.h"
#include "convert/output_verification.h"
#include "gif/lzw_decoder.h"

namespace vireloop::driver {

namespace {

bool stopRequested(const Conversion& c) { return cancelRequested(c.request.cancel); }

// Indices an image can use: its own size, within the decode buffer.
size_t imageCapacity(const Conversion& c, const ImageDescriptor& image) {
    return std::min(c.decodeCapacity, static_cast<size_t>(image.width) * image.height);
}

// One step of the block loop of either pass: reads extensions until the next
// image descriptor (true, with the image's colour table) or the end of the
// block stream (false with ErrorCode::None), or a failure.
struct BlockWalk {
    GraphicControl control;
    ImageDescriptor image;
    ColorTable table;
};

bool nextImage(Conversion& c, Pass pass, BlockWalk& w, uint32_t frameIndex, ErrorCode& failure) {
    failure = ErrorCode::None;
    for (;;) {
        if (stopRequested(c)) {
            failure = ErrorCode::Cancelled;
            return false;
        }
        BlockKind kind = BlockKind::End;
        failure = nextBlock(c.in, kind);
        if (failure != ErrorCode::None || kind == BlockKind::End)
            return false;
        if (kind == BlockKind::Extension) {
            std::span<uint16_t> delays;
            if (pass == Pass::Second)
                delays = {c.frameDelays.data(), c.frameCount};
            else
                delays = c.firstLevers.gifDelays; // merging: the delay of the image that follows
            failure = readExtension(c.in, {pass, frameIndex, w.control, c.loopCount, delays});
            if (failure != ErrorCode::None)
                return false;
            continue;
        }
        failure = readImageDescriptor(c.in, c.screen, w.image, w.table);
        return failure == ErrorCode::None;
    }
}

// The images of a pass that wants only the delays: their data are skipped.
ErrorCode walkDelays(Conversion& c) {
    BlockWalk w;
    uint32_t i = 0;
    ErrorCode failure;
    while (nextImage(c, Pass::Second, w, i, failure)) {
        if (i >= c.frameCount) // more images than in the first pass
            return ErrorCode::InputChanged;
        decodeLzw(c.in, nullptr, 0);
        ++i;
    }
    if (failure == ErrorCode::None && i != c.frameCount)
        return ErrorCode::InputChanged;
    return failure;
}

// Decodes and paints every image onto the canvas; after each, handOver(image,
// starts, o, changed) passes the canvas on: starts says whether the image
// begins output frame o (when identical images merge, one that does not
// shows frame o - 1 again), and changed holds the area of the previous
// image's disposal in [1], for handOver to fill [0].
template <typename HandOver>
ErrorCode composeImages(Conversion& c, HandOver handOver) {
    BlockWalk w;
    GraphicControl& control = w.control;
    const ImageDescriptor& image = w.image;
    const ColorTable& table = w.table;
    IndexMap map;
    FrameRect changed[2] = {};
    uint32_t i = 0;
    uint32_t o = 0; // output frames begun (fewer than images when identical ones merge)
    ErrorCode failure;
    while (nextImage(c, Pass::Second, w, i, failure)) {
        if (i >= c.frameCount) // more images than in the first pass
            return ErrorCode::InputChanged;
        if (c.format.colorType != ColorType::Rgb)
            buildIndexMap(c.format, c.paletteLookup, table, control.transparent, control.transparentIndex, map);
        const Disposal disposal = control.seenSinceImage ? control.disposal : Disposal::Unspecified;
        if (disposal == Disposal::Previous) // only a restoring disposal reads the saved canvas
            saveImageArea(c.canvas, image);
        const size_t decoded = decodeLzw(c.in, c.decodeBuffer.get(), imageCapacity(c, image));
        const DecodedImage d{image, c.decodeBuffer.get(), decoded, &table, control.transparent, control.transparentIndex,
                             disposal};
        paintImage(c.canvas, d, map, c.format);
        // An image merged into the frame before it shows that frame again.
        const bool starts = !mergingFrames(c) || c.firstLevers.startsFrame[i] != 0;
        if (ErrorCode f = handOver(image, starts, o, changed); f != ErrorCode::None)
            return f;
        o += starts ? 1 : 0;
        changed[1] = FrameRect{0, 0, 0, 0};
        if (i + 1 < c.frameCount && (disposal == Disposal::Background || disposal == Disposal::Previous)) {
            applyDisposal(c.canvas, disposal, image, c.format);
            changed[1] = changed[0];
        }
        control.seenSinceImage = false;
        control.disposal = Disposal::Unspecified;
        ++i;
    }
    // A file that lost images since the first pass (cut inside an image's
    // data, where the pass ends without a failure) would otherwise give an
    // APNG with fewer frames than its acTL chunk announces.
    if (failure == ErrorCode::None && i != c.frameCount)
        return ErrorCode::InputChanged;
    return failure;
}

// A pass that composes the frames: from the start of the file so that the
// checksum covers the header too, handing each frame to use through the
// feed (decoded ahead on a thread of its own, or at once).
template <typename Walk, typename Use>
ErrorCode composingPass(Conversion& c, Walk walk, Use use) {
    const FrameFeed::Outcome outcome = c.feed.run(
        [&c, &walk] {
            ErrorCode f = rewindToBlocks(c.in, c.screen);
            if (f == ErrorCode::None)
                f = walk();
            return passResult(c, f);
        },
        [&use](const FedFrame& frame) { return use(frame); }, c.decodeAhead);
    // A frame that failed ends the pass there, however far ahead the
    // decoding had gone.
    if (outcome.consumed != ErrorCode::None)
        return passResult(c, outcome.consumed);
    return outcome.produced;
}

} // namespace

// Opens the input, reads the header, runs the first pass and decides the format.
ErrorCode readAnimation(Conversion& c) {
    c.inputError = openGifInput(c.in, c.source);
    if (!c.inputError.ok())
        return c.inputError.code;
    if (ErrorCode f = readScreen(c.in, c.screen); f != ErrorCode::None)
        return f;
    // A PNG has at least one pixel: a screen without any cannot be converted.
    if (c.screen.width == 0 || c.screen.height == 0)
        return ErrorCode::EmptyScreen;
    if (ErrorCode f = reserveFirstPass(c); f != ErrorCode::None)
        return f;
    resetColorFacts(c.analyzer, c.request.keepPalette);
    if (ErrorCode f = allocateDecodeBuffer(c); f != ErrorCode::None)
        return f;
    startFirstPassLevers(c.firstLevers, c.analyzer, c.screen.width, c.screen.height);
    if (ErrorCode f = firstPass(c); f != ErrorCode::None)
        return f;
    // A PNG without image data is not a valid file: refuse instead.
    if (c.frameCount == 0)
        return ErrorCode::NoImage;
    c.firstPassEnd = inputOffset(c.in);
    c.firstPassChecksum = inputChecksum(c.in);
    c.format = decideFormatWithLevers(c.firstLevers, c.analyzer);
    buildPaletteLookup(c.format, c.paletteLookup);
    std::vector<uint64_t>().swap(c.analyzer.opaqueColors); // only the decision needed it
    return ErrorCode::None;
}

// First pass: frame count, loop count and the colours of every image.
ErrorCode firstPass(Conversion& c) {
    BlockWalk w;
    ErrorCode failure;
    while (nextImage(c, Pass::First, w, c.frameCount, failure)) {
        const size_t counted = decodeLzw(c.in, c.decodeBuffer.get(), imageCapacity(c, w.image));
        const bool first = c.frameCount == 0;
        const Disposal disposal = w.control.seenSinceImage ? w.control.disposal : Disposal::Unspecified;
        const DecodedImage d{w.image, c.decodeBuffer.get(), counted, &w.table, w.control.transparent,
                             w.control.transparentIndex, disposal};
        addFrame(c.analyzer, d, first, c.screen.globalTableSize);
        // The data ended inside this image: it converts with what was decoded.
        if (c.in.atEnd && !c.in.readError && c.cutShortFrame == 0)
            c.cutShortFrame = c.frameCount + 1;
        if (c.frames != nullptr)
            c.frames->push_back(GifInfo::Frame{w.image.left, w.image.top, w.image.width, w.image.height,
                                               static_cast<uint8_t>(disposal)});
        noteCoverage(c.analyzer, d, first, c.screen.width, c.screen.height);
        noteImage(c.firstLevers, c.analyzer, d, c.frameCount);
        w.control.seenSinceImage = false;
        w.control.disposal = Disposal::Unspecified;
        if (c.frameCount == UINT32_MAX)
            return ErrorCode::NoMemory;
        ++c.frameCount;
#ifdef VIRELOOP_TEST_HOOKS
        if (c.request.firstPassImage)
            c.request.firstPassImage(c.frameCount - 1);
#endif
    }
    return failure;
}

// The result of a pass that walked the images with result f. The input must
// be the file the first pass read: the same size and modification time, and
// the same bytes up to the same point.
ErrorCode passResult(Conversion& c, ErrorCode f) {
    if (f == ErrorCode::Cancelled)
        return f;
    // A changed file explains whatever else went wrong.
    if (!inputUnchanged(c.in))
        return ErrorCode::InputChanged;
    if (f == ErrorCode::None && (inputOffset(c.in) != c.firstPassEnd || inputChecksum(c.in) != c.firstPassChecksum))
        return ErrorCode::InputChanged;
    return f;
}

// The delays of every image, from one more pass that skips their data.
ErrorCode delaysPass(Conversion& c) {
    ErrorCode f = rewindToBlocks(c.in, c.screen);
    if (f == ErrorCode::None)
        f = walkDelays(c);
    return passResult(c, f);
}

// Hands every frame that an image begins to the APNG side, with the areas
// where the canvas changed: where this image painted and where the previous
// one was disposed. An image merged into the frame before has nothing to
// encode.
ErrorCode encodePass(Conversion& c) {
    auto walk = [&c] {
        return composeImages(c, [&c](const ImageDescriptor& image, bool starts, uint32_t o, FrameRect* changed) {
            changed[0] = visibleRect(c.canvas, image);
            return starts ? c.feed.push(c.canvas.pixels, o, changed, 2, false) : ErrorCode::None;
        });
    };
    return composingPass(c, walk, [&c](const FedFrame& frame) {
        return optimiseFrame(*c.apng, frame.canvas, frame.index, frame.changed, frame.changedCount);
    });
}

// Compares every composed canvas with the frame read back from the output:
// the next one, or for an image merged into the frame before, the last one
// again.
ErrorCode verifyPass(Conversion& c) {
    auto walk = [&c] {
        return composeImages(c, [&c](const ImageDescriptor&, bool starts, uint32_t o, FrameRect* changed) {
            return c.feed.push(c.canvas.pixels, starts ? o : o - 1, changed, 2, !starts);
        });
    };
    return composingPass(c, walk, [&c](const FedFrame& frame) {
        return frame.repeats ? verifyRepeatedFrame(c, frame.canvas, frame.index)
                             : verifyFrame(c, frame.canvas, frame.index);
    });
}

} // namespace vireloop::driver
