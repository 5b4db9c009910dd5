#include "convert/png_animation.h"

#include <string>

#include "convert/frame_feed.h"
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

    // The reading's own memory and the table of opaque colours.
    uint64_t firstPassBytes(const FirstPassPlan&) const override {
        return png_->memoryNeeded() + opaqueColorBytes;
    }
    ErrorCode firstPass(const FirstPassPlan& plan) override {
        colors_.keepPalette = plan.keepPalette;
        if (ErrorCode f = failure(png_->firstPass(colors_)); f != ErrorCode::None)
            return passResult(f);
        png_->delays(delays_);
        return passResult(ErrorCode::None);
    }
    uint32_t frameCount() const override { return png_->frameCount(); }
    uint32_t numPlays() const override { return png_->loopCount(); }
    const std::vector<FrameDelay>& frameDelays() const override { return delays_; }
    // Frames are not merged: each is an output frame.
    const std::vector<FrameDelay>& outputDelays() const override { return delays_; }
    // A PNG cut short fails instead.
    uint32_t cutShortFrame() const override { return 0; }
    FormatFacts formatFacts() const override { return {&colors_, ShownFacts{}}; }
    void useFormat(const OutputFormat& format) override {
        format_ = format;
        std::vector<uint64_t>().swap(colors_.opaqueColors); // only the decision needed it
    }

    // The reading's memory (its canvas included) and the delays.
    uint64_t laterPassBytes(const OutputFormat&) const override {
        return png_->memoryNeeded() + sizeof(FrameDelay) * uint64_t{delays_.size()};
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

    FileIdentity identity() const override { return identity_; }
    void close() override { png_.reset(); }

    // The last failure with the reader's sentence.
    const CoreError& lastError() const { return lastError_; }

private:
    ErrorCode failure(const PngError& e) {
        lastError_ = coreErrorOf(e, path_);
        return lastError_.code;
    }

    CancelFlag cancel_ = nullptr;
    std::string path_;
    std::unique_ptr<PngAnimation> png_ = std::make_unique<PngAnimation>();
    FileIdentity identity_;
    ColorFacts colors_;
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
