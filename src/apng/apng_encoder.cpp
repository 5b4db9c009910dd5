// The public operations of the APNG output side. The encoder composes the
// three parts, connects the frame compressor to the chunk writer, forwards
// each call to the part that owns the work, and latches the first failure,
// so that a failed encoder is never driven on.
#include "apng/apng_encoder.h"

#include "apng/frame_compressor.h"
#include "apng/frame_optimiser.h"
#include "apng/output_file.h"
#include "apng/png_chunks.h"

namespace vireloop {

// Declared in this order so that they go in the reverse one: the optimiser,
// then the compressor (which waits for its jobs), then the writer (which
// removes an uncommitted temporary file).
struct ApngEncoder::Parts final : FrameSink {
    ChunkWriter writer;
    FrameCompressor compressor;
    FrameOptimiser optimiser{compressor};
    ErrorCode failure = ErrorCode::None; // the first failure; later calls repeat it

    // Finished frames go from the compressor to the writer.
    ErrorCode writeFrame(const DecidedFrame& frame, uint8_t* stream, uint32_t size) override {
        return writer.writeFrame(frame, stream, size);
    }

    ErrorCode latch(ErrorCode error) {
        if (failure == ErrorCode::None)
            failure = error;
        return error;
    }

    void endCompression() {
        compressor.end();
        optimiser.end();
    }
};

struct ApngEncoderAccess {
    static ApngEncoder::Parts& of(ApngEncoder& enc) { return *enc.parts_; }
};

namespace {

auto& partsOf(ApngEncoder& enc) { return ApngEncoderAccess::of(enc); }

} // namespace

ApngEncoder::ApngEncoder() : parts_(new Parts) {}
ApngEncoder::~ApngEncoder() = default;

ErrorCode allocateFrameImages(ApngEncoder& enc, uint64_t canvasBytes) {
    auto& p = partsOf(enc);
    if (p.failure != ErrorCode::None)
        return p.failure;
    return p.latch(p.optimiser.allocateImages(canvasBytes));
}

ErrorCode startOutput(ApngEncoder& enc, const std::string& outputPath, const OutputFormat& format,
                      const ApngSettings& settings, TempFileHook* hook) {
    auto& p = partsOf(enc);
    if (p.failure != ErrorCode::None)
        return p.failure;
    CanvasGeometry geometry;
    if (!computeGeometry(settings.width, settings.height, uint32_t(format.bytesPerPixel), geometry) ||
        p.optimiser.imageBytes() != geometry.canvasBytes)
        return p.latch(ErrorCode::CompressionBuffers);
    ErrorCode error = p.compressor.setUp(geometry, settings, p);
    if (error == ErrorCode::None)
        error = p.optimiser.setUp(geometry, format, settings.cancel, settings.pool,
                                  TrialRunner::helpersPlanned(settings));
    if (error == ErrorCode::None)
        error = p.writer.open(outputPath, hook);
    if (error == ErrorCode::None)
        error = p.writer.writeHeader(format, settings);
    return p.latch(error);
}

ErrorCode optimiseFrame(ApngEncoder& enc, const uint8_t* canvas, uint32_t frameIndex, const FrameRect* changed,
                        int changedCount) {
    auto& p = partsOf(enc);
    if (p.failure != ErrorCode::None)
        return p.failure;
    if (canvas == nullptr || !p.optimiser.ready() || !p.compressor.ready())
        return p.latch(ErrorCode::CompressionBuffers); // not set up: nothing to work in
    return p.latch(p.optimiser.optimise(canvas, frameIndex, changed, changedCount));
}

ErrorCode finishOutput(ApngEncoder& enc) {
    auto& p = partsOf(enc);
    if (p.failure != ErrorCode::None) {
        p.endCompression();
        return p.failure;
    }
    ErrorCode error = p.optimiser.finish();
    p.endCompression();
    if (error == ErrorCode::None)
        error = p.writer.writeTrailer();
    return p.latch(error);
}

int openWrittenOutput(ApngEncoder& enc) {
    const auto& p = partsOf(enc);
    return p.failure == ErrorCode::None ? p.writer.openForReading() : -1;
}

bool outputWrittenDirectly(ApngEncoder& enc) { return partsOf(enc).writer.writtenDirectly(); }

ErrorCode commitOutput(ApngEncoder& enc, bool replace) {
    auto& p = partsOf(enc);
    if (p.failure != ErrorCode::None)
        return p.failure;
    return p.latch(p.writer.commit(replace));
}

void abandonOutput(ApngEncoder& enc) {
    auto& p = partsOf(enc);
    p.endCompression();
    p.writer.discard();
}

uint64_t outputBytesWritten(ApngEncoder& enc) { return partsOf(enc).writer.bytesWritten(); }
const CoreError& outputError(ApngEncoder& enc) { return partsOf(enc).writer.error(); }
MethodFallbackCount methodFallbacks(ApngEncoder& enc) { return partsOf(enc).compressor.fallbacks(); }

uint64_t apngMemoryNeeded(const OutputFormat& format, const ApngSettings& settings) {
    const uint64_t bpp = uint64_t(format.bytesPerPixel);
    const uint64_t rowBytes = uint64_t{settings.width} * bpp;
    const uint64_t filtered = filteredSizeOf(settings.width, settings.height, bpp);
    const uint64_t capacity = outputCapacityOf(filtered);
    return FrameOptimiser::memoryNeeded(rowBytes * settings.height, rowBytes, capacity,
                                        TrialRunner::helpersPlanned(settings)) +
           FrameCompressor::memoryNeeded(filtered, capacity, settings) + outputFileBufferBytes;
}

uint64_t poolWorkerStorageBytes(CompressionMethod method, int32_t iterations) {
    return finalCompressorStorageBytes(method, iterations);
}

} // namespace vireloop
