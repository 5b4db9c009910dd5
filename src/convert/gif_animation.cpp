// The GIF side of the conversion's input: the first pass over the block
// stream and the composing passes after it, behind AnimationInput.
#include "convert/gif_animation.h"

#include <algorithm>
#include <new>
#include <span>
#include <vector>

#include "convert/first_pass_levers.h"
#include "convert/frame_feed.h"
#include "gif/canvas.h"
#include "gif/color_analysis.h"
#include "gif/gif_input.h"
#include "gif/gif_reader.h"
#include "gif/lzw_decoder.h"

namespace vireloop {

namespace {

// Largest buffer size: every size handed to zlib and to the optimal encoder
// must fit a signed 32-bit count.
constexpr uint64_t maxBufferBytes = INT32_MAX;

uint8_t* allocateBytes(uint64_t n) {
    return new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(n, 1))];
}

// One step of the block loop of a pass: the graphic control state, kept
// across images, and the image that follows with its colour table.
struct BlockWalk {
    GraphicControl control;
    ImageDescriptor image;
    ColorTable table;
};

class GifAnimation final : public AnimationInput {
public:
    explicit GifAnimation(CancelFlag cancel) : cancel_(cancel) {}
    ~GifAnimation() override { closeGifInput(in_); }

    CoreError open(const ByteSource& source);

    uint32_t width() const override { return screen_.width; }
    uint32_t height() const override { return screen_.height; }

    uint64_t firstPassBytes(const FirstPassPlan& plan) const override;
    ErrorCode firstPass(const FirstPassPlan& plan) override;
    uint32_t frameCount() const override { return frameCount_; }
    uint32_t numPlays() const override { return loopCount_; }
    const std::vector<FrameDelay>& frameDelays() const override { return delays_; }
    const std::vector<FrameDelay>& outputDelays() const override {
        return levers_.mergeFrames ? mergedDelays_ : delays_;
    }
    uint32_t cutShortFrame() const override { return cutShortFrame_; }
    FormatFacts formatFacts() const override { return {&colors_, shownFactsOf(levers_)}; }
    void useFormat(const OutputFormat& format) override;

    uint64_t laterPassBytes(const OutputFormat& format) const override;
    ErrorCode allocateCanvases(const OutputFormat& format) override;
    void releaseCanvases() override;
    void releaseWorkBuffers() override;
    ErrorCode allocateWorkBuffers() override;
    ErrorCode composeFrames(FrameFeed& feed, bool withRepeats) override;
    ErrorCode passResult(ErrorCode f) override;

    // A GIF carries nothing but its frames into the output.
    std::vector<CopiedChunk> copiedChunks(bool) const override { return {}; }
    std::vector<std::string> warnings() const override { return {}; }
    bool hiddenDefaultImage() const override { return false; }
    ErrorCode composeDefaultImage(const std::function<ErrorCode(const uint8_t*)>&) override {
        return ErrorCode::Internal;
    }
    void describe(GifInfo&) const override {}
    const char* kindName() const override { return "GIF"; }
    // A GIF's failures say all in their code.
    CoreError lastError() const override { return {}; }

    FileIdentity identity() const override { return in_.identity; }
    void close() override { closeGifInput(in_); }

private:
    uint64_t decodeBufferBytes() const { return uint64_t{2} * screen_.width * screen_.height; }
    // Indices an image can use: its own size, within the decode buffer.
    size_t imageCapacity(const ImageDescriptor& image) const {
        return std::min(decodeCapacity_, static_cast<size_t>(image.width) * image.height);
    }
    bool nextImage(Pass pass, BlockWalk& w, uint32_t frameIndex, std::span<uint16_t> delays, ErrorCode& failure);
    ErrorCode walkFirstPass(const FirstPassPlan& plan, std::vector<uint16_t>& delays);
    template <typename HandOver>
    ErrorCode composeImages(HandOver handOver);

    CancelFlag cancel_ = nullptr;
    GifInput in_;
    GifScreen screen_;
    ColorFacts colors_;
    FirstPassLevers levers_;
    OutputFormat format_;
    PaletteLookup paletteLookup_;
    uint32_t frameCount_ = 0;
    uint16_t loopCount_ = 1;
    uint32_t cutShortFrame_ = 0;
    bool firstPassDone_ = false;
    // Where the first pass stopped and the checksum of every byte it read,
    // which each later pass must reproduce.
    uint64_t firstPassEnd_ = 0;
    uint32_t firstPassChecksum_ = 0;
    std::vector<FrameDelay> delays_, mergedDelays_;
    std::unique_ptr<uint8_t[]> decodeBuffer_;
    size_t decodeCapacity_ = 0;
    std::unique_ptr<uint8_t[]> canvasPixels_, savedCanvas_;
    Canvas canvas_;
};

CoreError GifAnimation::open(const ByteSource& source) {
    CoreError error = openGifInput(in_, source);
    if (!error.ok())
        return error;
    if (ErrorCode f = readScreen(in_, screen_); f != ErrorCode::None)
        return f;
    // A PNG has at least one pixel: a screen without any cannot be converted.
    if (screen_.width == 0 || screen_.height == 0)
        return ErrorCode::EmptyScreen;
    if (decodeBufferBytes() > maxBufferBytes)
        return ErrorCode::NoMemory;
    return {};
}

// What the first pass holds: the decode buffer, the colour analyser's
// table of opaque colours, a file input's buffer (bytes in memory are the
// caller's, read where they are) and the levers' work.
uint64_t GifAnimation::firstPassBytes(const FirstPassPlan& plan) const {
    FirstPassLevers planned;
    planFirstPassLevers(planned, plan.levers, plan.mergeFrames, plan.keepPalette);
    return decodeBufferBytes() + opaqueColorBytes + (in_.inMemory ? 0 : gifInputBufferSize) +
           firstPassLeverBytes(planned, screen_.width, screen_.height);
}

// Reads extensions until the next image descriptor (true, with the image's
// colour table) or the end of the block stream (false with
// ErrorCode::None), or a failure. A graphic control's delay goes to
// delays[frameIndex] where the span reaches.
bool GifAnimation::nextImage(Pass pass, BlockWalk& w, uint32_t frameIndex, std::span<uint16_t> delays,
                             ErrorCode& failure) {
    failure = ErrorCode::None;
    for (;;) {
        if (cancelRequested(cancel_)) {
            failure = ErrorCode::Cancelled;
            return false;
        }
        BlockKind kind = BlockKind::End;
        failure = nextBlock(in_, kind);
        if (failure != ErrorCode::None || kind == BlockKind::End)
            return false;
        if (kind == BlockKind::Extension) {
            failure = readExtension(in_, {pass, frameIndex, w.control, loopCount_, delays});
            if (failure != ErrorCode::None)
                return false;
            continue;
        }
        failure = readImageDescriptor(in_, screen_, w.image, w.table);
        return failure == ErrorCode::None;
    }
}

// The block loop of the first pass: frame count, loop count, the delays
// (delays[i] for image i, the entry after the last for an image that may
// follow) and the colours of every image.
ErrorCode GifAnimation::walkFirstPass(const FirstPassPlan& plan, std::vector<uint16_t>& delays) {
    BlockWalk w;
    ErrorCode failure;
    delays.assign(1, defaultFrameDelay);
    while (nextImage(Pass::First, w, frameCount_, delays, failure)) {
        const size_t counted = decodeLzw(in_, decodeBuffer_.get(), imageCapacity(w.image));
        const bool first = frameCount_ == 0;
        const Disposal disposal = w.control.seenSinceImage ? w.control.disposal : Disposal::Unspecified;
        const DecodedImage d{w.image, decodeBuffer_.get(), counted, &w.table, w.control.transparent,
                             w.control.transparentIndex, disposal};
        addFrame(colors_, d, first, screen_.globalTableSize);
        // The data ended inside this image: it converts with what was decoded.
        if (in_.atEnd && !in_.readError && cutShortFrame_ == 0)
            cutShortFrame_ = frameCount_ + 1;
        if (plan.frames != nullptr)
            plan.frames->push_back(GifInfo::Frame{w.image.left, w.image.top, w.image.width, w.image.height,
                                                  static_cast<uint8_t>(disposal)});
        noteCoverage(colors_, d, first, screen_.width, screen_.height);
        noteImage(levers_, colors_, d, delays[frameCount_]);
        w.control.seenSinceImage = false;
        w.control.disposal = Disposal::Unspecified;
        if (frameCount_ == UINT32_MAX)
            return ErrorCode::NoMemory;
        ++frameCount_;
        delays.push_back(defaultFrameDelay); // for the image that may follow
#ifdef VIRELOOP_TEST_HOOKS
        if (plan.afterFrame)
            plan.afterFrame(frameCount_ - 1);
#endif
    }
    return failure;
}

ErrorCode GifAnimation::firstPass(const FirstPassPlan& plan) {
    const bool again = firstPassDone_;
    planFirstPassLevers(levers_, plan.levers, plan.mergeFrames, plan.keepPalette);
    const uint32_t frames = frameCount_;
    ErrorCode f = ErrorCode::None;
    if (again)
        f = rewindToBlocks(in_, screen_);
    std::vector<uint16_t> delays;
    if (f == ErrorCode::None) {
        resetColorFacts(colors_, plan.keepPalette);
        if (!decodeBuffer_)
            f = allocateWorkBuffers();
    }
    if (f == ErrorCode::None) {
        startFirstPassLevers(levers_, colors_, screen_.width, screen_.height);
        frameCount_ = 0;
        f = walkFirstPass(plan, delays);
    }
    if (again) {
        f = passResult(f);
        if (f == ErrorCode::None && frameCount_ != frames)
            f = ErrorCode::InputChanged;
        if (f != ErrorCode::None)
            return f;
    } else {
        if (f != ErrorCode::None)
            return f;
        // A PNG without image data is not a valid file: refuse instead.
        if (frameCount_ == 0)
            return ErrorCode::NoImage;
        firstPassEnd_ = inputOffset(in_);
        firstPassChecksum_ = inputChecksum(in_);
        firstPassDone_ = true;
    }
    delays_.resize(frameCount_);
    for (uint32_t i = 0; i < frameCount_; ++i)
        delays_[i] = FrameDelay{delays[i], 100};
    mergedDelays_.clear();
    for (const uint16_t d : levers_.mergedDelays)
        mergedDelays_.push_back(FrameDelay{d, 100});
    std::vector<uint16_t>().swap(levers_.mergedDelays);
    return ErrorCode::None;
}

void GifAnimation::useFormat(const OutputFormat& format) {
    releaseFirstPassLevers(levers_);
    format_ = format;
    buildPaletteLookup(format_, paletteLookup_);
    std::vector<uint64_t>().swap(colors_.opaqueColors); // only the decision needed it
}

// The delays (merging: where frames start and the merged delays too) and
// the canvas with its saved copy in the format.
uint64_t GifAnimation::laterPassBytes(const OutputFormat& format) const {
    const uint64_t canvasBytes = uint64_t{screen_.width} * screen_.height * static_cast<uint64_t>(format.bytesPerPixel);
    uint64_t total = sizeof(FrameDelay) * uint64_t{frameCount_} + 2 * canvasBytes;
    if (levers_.mergeFrames)
        total += mergeBytesPerImage * frameCount_;
    return total;
}

ErrorCode GifAnimation::allocateCanvases(const OutputFormat& format) {
    const uint64_t canvasBytes = uint64_t{screen_.width} * screen_.height * static_cast<uint64_t>(format.bytesPerPixel);
    canvasPixels_.reset(allocateBytes(canvasBytes));
    savedCanvas_.reset(allocateBytes(canvasBytes));
    if (!canvasPixels_ || !savedCanvas_)
        return ErrorCode::NoMemory;
    canvas_.pixels = canvasPixels_.get();
    canvas_.saved = savedCanvas_.get();
    canvas_.width = screen_.width;
    canvas_.height = screen_.height;
    canvas_.bytesPerPixel = format.bytesPerPixel;
    return ErrorCode::None;
}

void GifAnimation::releaseCanvases() {
    canvas_.pixels = nullptr;
    canvas_.saved = nullptr;
    canvasPixels_.reset();
    savedCanvas_.reset();
}

// The decode buffer, whose content each pass decodes again.
void GifAnimation::releaseWorkBuffers() {
    decodeBuffer_.reset();
    decodeCapacity_ = 0;
}

// The decode buffer: two bytes per screen pixel.
ErrorCode GifAnimation::allocateWorkBuffers() {
    const uint64_t n = decodeBufferBytes();
    if (n > maxBufferBytes)
        return ErrorCode::NoMemory;
    decodeBuffer_.reset(allocateBytes(n));
    if (!decodeBuffer_)
        return ErrorCode::NoMemory;
    decodeCapacity_ = static_cast<size_t>(n);
    return ErrorCode::None;
}

// Decodes and paints every image onto the canvas; after each, handOver(image,
// starts, o, changed) passes the canvas on: starts says whether the image
// begins output frame o (when identical images merge, one that does not
// shows frame o - 1 again), and changed holds the area of the previous
// image's disposal in [1], for handOver to fill [0].
template <typename HandOver>
ErrorCode GifAnimation::composeImages(HandOver handOver) {
    BlockWalk w;
    GraphicControl& control = w.control;
    const ImageDescriptor& image = w.image;
    const ColorTable& table = w.table;
    IndexMap map;
    FrameRect changed[2] = {};
    uint32_t i = 0;
    uint32_t o = 0; // output frames begun (fewer than images when identical ones merge)
    ErrorCode failure;
    while (nextImage(Pass::Second, w, i, {}, failure)) {
        if (i >= frameCount_) // more images than in the first pass
            return ErrorCode::InputChanged;
        if (format_.colorType != ColorType::Rgb)
            buildIndexMap(format_, paletteLookup_, table, control.transparent, control.transparentIndex, map);
        const Disposal disposal = control.seenSinceImage ? control.disposal : Disposal::Unspecified;
        if (disposal == Disposal::Previous) // only a restoring disposal reads the saved canvas
            saveImageArea(canvas_, image);
        const size_t decoded = decodeLzw(in_, decodeBuffer_.get(), imageCapacity(image));
        const DecodedImage d{image, decodeBuffer_.get(), decoded, &table, control.transparent,
                             control.transparentIndex, disposal};
        paintImage(canvas_, d, map, format_);
        // An image merged into the frame before it shows that frame again.
        const bool starts = !levers_.mergeFrames || levers_.startsFrame[i] != 0;
        if (ErrorCode f = handOver(image, starts, o, changed); f != ErrorCode::None)
            return f;
        o += starts ? 1 : 0;
        changed[1] = FrameRect{0, 0, 0, 0};
        if (i + 1 < frameCount_ && (disposal == Disposal::Background || disposal == Disposal::Previous)) {
            applyDisposal(canvas_, disposal, image, format_);
            changed[1] = changed[0];
        }
        control.seenSinceImage = false;
        control.disposal = Disposal::Unspecified;
        ++i;
    }
    // A file that lost images since the first pass (cut inside an image's
    // data, where the pass ends without a failure) would otherwise give an
    // APNG with fewer frames than its acTL chunk announces.
    if (failure == ErrorCode::None && i != frameCount_)
        return ErrorCode::InputChanged;
    return failure;
}

// From the start of the file, so that the checksum covers the header too.
// Each frame that an image begins is handed over with the areas where the
// canvas changed: where this image painted and where the previous one was
// disposed; an image merged into the frame before shows that frame again.
ErrorCode GifAnimation::composeFrames(FrameFeed& feed, bool withRepeats) {
    clearToKey(canvas_, format_);
    ErrorCode f = rewindToBlocks(in_, screen_);
    if (f == ErrorCode::None)
        f = composeImages([this, &feed, withRepeats](const ImageDescriptor& image, bool starts, uint32_t o,
                                                     FrameRect* changed) {
            changed[0] = visibleRect(canvas_, image);
            if (!starts && !withRepeats)
                return ErrorCode::None;
            return feed.push(canvas_.pixels, starts ? o : o - 1, changed, 2, !starts);
        });
    return passResult(f);
}

// The input must be the file the first pass read: the same size and
// modification time, and the same bytes up to the same point.
ErrorCode GifAnimation::passResult(ErrorCode f) {
    if (f == ErrorCode::Cancelled)
        return f;
    // A changed file explains whatever else went wrong.
    if (!inputUnchanged(in_))
        return ErrorCode::InputChanged;
    if (f == ErrorCode::None && (inputOffset(in_) != firstPassEnd_ || inputChecksum(in_) != firstPassChecksum_))
        return ErrorCode::InputChanged;
    return f;
}

} // namespace

std::unique_ptr<AnimationInput> openGifAnimation(const ByteSource& source, CancelFlag cancel, CoreError& error) {
    auto input = std::make_unique<GifAnimation>(cancel);
    error = input->open(source);
    if (!error.ok())
        return nullptr;
    return input;
}

} // namespace vireloop
