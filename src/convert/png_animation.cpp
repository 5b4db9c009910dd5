#include "convert/png_animation.h"

#include <functional>
#include <string>

#include "convert/frame_feed.h"
#include "convert/palette_trial.h"
#include "png/png_animation.h"

namespace vireloop {

namespace {

class PngAnimationInput final : public AnimationInput {
public:
    explicit PngAnimationInput(CancelFlag cancel) : cancel_(cancel) {}

    CoreError open(const ByteSource& source) {
        if (!source.inMemory)
            path_ = source.path;
        const PngSource png = source.inMemory ? PngSource::memory(source.bytes) : PngSource::file(path_);
        if (PngError e = png_->open(png, {}, cancel_); !e.ok())
            return coreErrorOf(e, path_);
        identity_ = png_->identity();
        return {};
    }

    uint32_t width() const override { return png_->width(); }
    uint32_t height() const override { return png_->height(); }

    // The reading's own memory and the table of opaque colours; where the
    // palette orders are measured, the first frame kept for it and one
    // measurement.
    uint64_t firstPassBytes(const FirstPassPlan& plan) const override {
        uint64_t bytes = png_->memoryNeeded() + opaqueColorBytes;
        if (plan.levers.neighbourPalette && !plan.keepPalette)
            bytes += sizeof(uint32_t) * uint64_t{width()} * height() + paletteTrialBytes(width(), height()) +
                     neighbourPairBytes;
        return bytes;
    }
    ErrorCode firstPass(const FirstPassPlan& plan) override {
        colors_.keepPalette = plan.keepPalette;
        // A level that orders the palette by measurement counts the
        // neighbour pairs and measures the input's own order too.
        const bool measureOrders = plan.levers.neighbourPalette && !plan.keepPalette;
        firstShown_.clear();
        // A default image outside the animation is kept as such: its colours
        // count in the facts.
        if (ErrorCode f = failure(png_->firstPass(colors_, !png_->defaultImageInAnimation(),
                                                  measureOrders ? &firstShown_ : nullptr,
                                                  measureOrders ? &pairs_ : nullptr));
            f != ErrorCode::None)
            return passResult(f);
        filters_ = plan.levers.filters;
        measuredOrders_ = measureOrders && !firstShown_.empty();
        offersFileOrder_ = measuredOrders_ && png_->factsInFileOrder(colors_, fileOrder_);
        png_->delays(delays_);
        if (plan.frames != nullptr)
            describeFrames(*plan.frames);
        return passResult(ErrorCode::None);
    }
    uint32_t frameCount() const override { return png_->frameCount(); }
    uint32_t numPlays() const override { return png_->loopCount(); }
    const std::vector<FrameDelay>& frameDelays() const override { return delays_; }
    // Frames are not merged: each is an output frame.
    const std::vector<FrameDelay>& outputDelays() const override { return delays_; }
    // A PNG cut short fails instead.
    uint32_t cutShortFrame() const override { return 0; }
    FormatFacts formatFacts() const override {
        ShownFacts shown;
        if (measuredOrders_) {
            shown.pairs = &pairs_;
            shown.inputOrder = offersFileOrder_ ? &fileOrder_ : nullptr;
            shown.firstFrame = &firstShown_;
            shown.width = width();
            shown.height = height();
            shown.filters = filters_;
        }
        return {&colors_, shown};
    }
    void useFormat(const OutputFormat& format) override {
        format_ = format;
        std::vector<uint64_t>().swap(colors_.opaqueColors); // only the decision needed it
        std::vector<uint32_t>().swap(firstShown_);
        std::vector<uint64_t>().swap(fileOrder_.opaqueColors);
        pairs_ = NeighbourPairs{};
        offersFileOrder_ = measuredOrders_ = false;
    }

    // The reading's memory (its canvas in the format included), the delays
    // and the copies of the kept chunks that the output side holds.
    uint64_t laterPassBytes(const OutputFormat& format) const override {
        return png_->memoryNeeded(static_cast<uint32_t>(format.bytesPerPixel)) +
               sizeof(FrameDelay) * uint64_t{delays_.size()} + png_->keptChunkBytes();
    }
    // The reading holds its canvases and buffers from open on.
    ErrorCode allocateCanvases(const OutputFormat&) override { return ErrorCode::None; }
    void releaseCanvases() override {}
    void releaseWorkBuffers() override {}
    ErrorCode allocateWorkBuffers() override { return ErrorCode::None; }

    ErrorCode composeFrames(FrameFeed& feed, bool) override {
        ErrorCode pushed = ErrorCode::None;
        const PngError e =
            png_->composePass(format_, [&](const uint8_t* canvas, uint32_t index, const FrameRect* changed, int n) {
                pushed = feed.push(canvas, index, changed, n);
                return pushed == ErrorCode::None;
            });
        if (pushed != ErrorCode::None)
            return pushed;
        return passResult(failure(e));
    }

    // The reader compares each later pass with the first (bytes read and
    // their checksum); a file whose size or time changed explains whatever
    // else went wrong.
    ErrorCode passResult(ErrorCode f) override {
        if (f == ErrorCode::Cancelled)
            return f;
        if (png_ && !png_->unchanged())
            return ErrorCode::InputChanged;
        return f;
    }

    std::vector<CopiedChunk> copiedChunks(bool strip) const override { return png_->copiedChunks(strip); }
    std::vector<std::string> warnings() const override { return png_->warnings(); }
    bool hiddenDefaultImage() const override { return !png_->defaultImageInAnimation(); }

    // A pass that stops once the default image is composed: it comes
    // before every frame.
    ErrorCode composeDefaultImage(const std::function<ErrorCode(const uint8_t*)>& use) override {
        ErrorCode used = ErrorCode::None;
        bool given = false;
        const PngAnimation::ImageSink image = [&](const uint8_t* canvas) {
            given = true;
            used = use(canvas);
            return false;
        };
        const PngError e = png_->composePass(
            format_, [](const uint8_t*, uint32_t, const FrameRect*, int) { return false; }, &image);
        if (used != ErrorCode::None)
            return used;
        if (ErrorCode f = failure(e); f != ErrorCode::None)
            return passResult(f);
        // The first pass found one: a file without it now is another file.
        return passResult(given ? ErrorCode::None : ErrorCode::InputChanged);
    }

    void describe(GifInfo& info) const override {
        const PngHeader& h = png_->header();
        info.pngInput = true;
        info.pngColorType = h.colorType;
        info.pngBitDepth = h.bitDepth;
        info.interlaced = h.interlaced;
        info.defaultImageInAnimation = png_->defaultImageInAnimation();
        info.pngFrames.clear();
        for (const PngFrameFacts& f : png_->frames())
            info.pngFrames.push_back({f.delay.num, f.delay.den, static_cast<uint8_t>(f.blend),
                                      static_cast<uint8_t>(f.dispose)});
        info.colorChunks.clear();
        for (const CopiedChunk& c : png_->copiedChunks(true))
            info.colorChunks.emplace_back(c.type, sizeof c.type);
    }

    const char* kindName() const override { return "PNG"; }
    // The last failure with the reader's sentence.
    CoreError lastError() const override { return lastError_; }

    FileIdentity identity() const override { return identity_; }
    void close() override { png_.reset(); }

private:
    // Each frame's rectangle and disposal in a GIF's numbers (1 none,
    // 2 background, 3 previous).
    void describeFrames(std::vector<GifInfo::Frame>& out) const {
        out.clear();
        for (const PngFrameFacts& f : png_->frames())
            out.push_back({static_cast<uint16_t>(f.rect.x), static_cast<uint16_t>(f.rect.y),
                           static_cast<uint16_t>(f.rect.width), static_cast<uint16_t>(f.rect.height),
                           static_cast<uint8_t>(static_cast<int>(f.dispose) + 1)});
    }

    ErrorCode failure(const PngError& e) {
        lastError_ = coreErrorOf(e, path_);
        return lastError_.code;
    }

    CancelFlag cancel_ = nullptr;
    std::string path_;
    std::unique_ptr<PngAnimation> png_ = std::make_unique<PngAnimation>();
    FileIdentity identity_;
    ColorFacts colors_;
    // Levels that measure palette orders: the neighbour pairs, the input's
    // own palette order (where it holds) and the first frame they are
    // measured on, offered to the format rule.
    NeighbourPairs pairs_;
    ColorFacts fileOrder_;
    std::vector<uint32_t> firstShown_;
    bool measuredOrders_ = false, offersFileOrder_ = false;
    int filters_ = 0;
    OutputFormat format_;
    std::vector<FrameDelay> delays_;
    CoreError lastError_;
};

} // namespace

std::unique_ptr<AnimationInput> openPngAnimation(const ByteSource& source, CancelFlag cancel, CoreError& error) {
    auto input = std::make_unique<PngAnimationInput>(cancel);
    error = input->open(source);
    if (!error.ok())
        return nullptr;
    return input;
}

} // namespace vireloop
