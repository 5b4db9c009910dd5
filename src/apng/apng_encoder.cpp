// The public operations of the APNG output side. Each forwards to the part
// that owns the work and latches the first failure, so that a failed
// encoder is never driven on.
#include "apng/apng_encoder.h"

#include <algorithm>

#include "apng/apng_encoder_state.h"
#include "apng/frame_pipeline.h"
#include "vireloop/version.h"

namespace vireloop {
namespace {

// Allocations of the optimal encoder that outlive one frame (window and
// match finder, staging of its input, and the match cache that several
// passes share), for the memory budget.
constexpr uint64_t optimalEncoderBaseBytes = 2'800'000;
constexpr uint64_t optimalStagingBytes = uint64_t{1} << 20;
constexpr uint64_t optimalMatchCacheBytes = uint64_t{65} << 19; // 32.5 MiB
constexpr uint64_t outputFileBufferBytes = 64 * 1024;
// zlib's documented need of one deflate stream with window bits 15 and
// memory level 8: (1 << 17) + (1 << 17), plus its state record.
constexpr uint64_t zlibStreamBytes = (uint64_t{1} << 18) + 8 * 1024;

// Workers are planned (and counted in the memory need) before the pool exists.
bool workersPlanned(const ApngSettings& settings) { return settings.workers > 0 && settings.frameCount > 1; }

bool pipelined(const ApngSettings& settings) { return settings.pool != nullptr && workersPlanned(settings); }

// What a final compressor keeps from frame to frame: its zlib stream and
// the method's storage.
uint64_t compressorStorageBytes(CompressionMethod method, int32_t iterations) {
    uint64_t total = zlibStreamBytes;
    if (method == Method7zip) {
        total += optimalEncoderBaseBytes + optimalStagingBytes;
        if (iterations > 1)
            total += optimalMatchCacheBytes;
    }
    return total;
}

// What one final compression takes beside that storage: the output buffer
// and, for Zopfli, its own work and output.
uint64_t compressionWorkBytes(CompressionMethod method, uint64_t filtered, uint64_t capacity) {
    return capacity + (method == MethodZopfli ? zopfliPeakBytes(filtered) : 0);
}

ApngError latch(ApngEncoderState& state, ApngError error) {
    if (state.failure == ApngError::None)
        state.failure = error;
    return error;
}

} // namespace

// Written into every output file: a new major or minor version changes the
// bytes of every output (and the golden digests with them).
const char identificationText[] = "Vireloop " VIRELOOP_VERSION_SHORT;

ApngEncoder::ApngEncoder() : state_(new ApngEncoderState) {}
ApngEncoder::~ApngEncoder() = default;

ApngError allocateFrameImages(ApngEncoder& enc, uint64_t canvasBytes) {
    ApngEncoderState& s = enc.state();
    if (s.failure != ApngError::None)
        return s.failure;
    return latch(s, allocateOptimiserImages(s.optimiser, canvasBytes));
}

ApngError openOutputFile(ApngEncoder& enc, const std::string& outputPath, TempFileHook* hook) {
    ApngEncoderState& s = enc.state();
    if (s.failure != ApngError::None)
        return s.failure;
    return latch(s, openOutputFile(s.writer.file, outputPath, hook));
}

ApngError writeFileHeader(ApngEncoder& enc, const OutputFormat& format, const ApngSettings& settings) {
    ApngEncoderState& s = enc.state();
    if (s.failure != ApngError::None)
        return s.failure;
    s.settings = settings;
    s.format = format;
    s.writer.sequenceCounter = 0;
    // Canvases whose sizes do not fit 32 bits, or that disagree with the
    // allocated images, are refused before anything is written.
    if (!computeGeometry(settings.width, settings.height, uint32_t(format.bytesPerPixel), s.geometry) ||
        (s.optimiser.imageBytes != 0 && s.optimiser.imageBytes != s.geometry.canvasBytes))
        return latch(s, ApngError::NoMemory);
    return latch(s, writeFileHeader(s.writer, format, settings.width, settings.height, settings.frameCount,
                                    settings.loopCount));
}

ApngError setUpCompression(ApngEncoder& enc, const OutputFormat& format, const ApngSettings& settings) {
    ApngEncoderState& s = enc.state();
    if (s.failure != ApngError::None)
        return s.failure;
    s.settings = settings;
    s.format = format;
    if (!computeGeometry(settings.width, settings.height, uint32_t(format.bytesPerPixel), s.geometry))
        return latch(s, ApngError::NoMemory);
    const bool onWorkers = pipelined(settings);
    ApngError error = setUpImageCompression(s.compression, s.geometry, settings.method, !onWorkers);
    if (error == ApngError::None && onWorkers)
        error = setUpPipeline(s.pipeline, settings.pool, pipelineSlotCount(settings.workers, settings.frameCount),
                              s.geometry.outputCapacity);
    return latch(s, error);
}

void beginFrames(ApngEncoder& enc) { beginFrames(enc.state()); }

ApngError optimiseFrame(ApngEncoder& enc, const uint8_t* canvas, uint32_t frameIndex, const FrameRect* changed,
                        int changedCount) {
    ApngEncoderState& s = enc.state();
    if (s.failure != ApngError::None)
        return s.failure;
    const bool compressorReady = s.compression.filtered || pipelineActive(s.pipeline);
    if (canvas == nullptr || s.optimiser.imageBytes != s.geometry.canvasBytes || !compressorReady)
        return latch(s, ApngError::NoMemory); // not set up: nothing to work in
    return latch(s, optimiseFrame(s, canvas, frameIndex, changed, changedCount));
}

ApngError finishFrames(ApngEncoder& enc) {
    ApngEncoderState& s = enc.state();
    if (s.failure != ApngError::None)
        return s.failure;
    return latch(s, finishFrames(s));
}

void endCompression(ApngEncoder& enc) {
    endPipeline(enc.state().pipeline);
    endImageCompression(enc.state().compression);
}

ApngError writeFileTrailer(ApngEncoder& enc) {
    ApngEncoderState& s = enc.state();
    if (s.failure != ApngError::None)
        return s.failure;
    return latch(s, writeFileTrailer(s.writer));
}

ApngError writeTrailerChunks(ApngEncoder& enc) {
    ApngEncoderState& s = enc.state();
    if (s.failure != ApngError::None)
        return s.failure;
    ApngError error = writeTrailerChunks(s.writer);
    if (error == ApngError::None)
        error = flushOutputFile(s.writer.file);
    return latch(s, error);
}

int openWrittenOutput(ApngEncoder& enc) {
    const ApngEncoderState& s = enc.state();
    return s.failure == ApngError::None ? openOutputForReading(s.writer.file) : -1;
}

bool outputWrittenDirectly(ApngEncoder& enc) { return enc.state().writer.file.direct; }

ApngError commitOutput(ApngEncoder& enc, bool replace) {
    ApngEncoderState& s = enc.state();
    if (s.failure != ApngError::None)
        return s.failure;
    return latch(s, commitOutputFile(s.writer.file, replace));
}

void abandonOutput(ApngEncoder& enc) { discardOutputFile(enc.state().writer.file); }

uint64_t outputBytesWritten(ApngEncoder& enc) { return enc.state().writer.bytesWritten; }
const std::string& outputProblem(ApngEncoder& enc) { return enc.state().writer.file.problem; }

uint64_t apngMemoryNeeded(const OutputFormat& format, const ApngSettings& settings) {
    const uint64_t bpp = uint64_t(format.bytesPerPixel);
    const uint64_t rowBytes = uint64_t{settings.width} * bpp;
    const uint64_t canvasBytes = rowBytes * settings.height;
    const uint64_t filtered = filteredSizeOf(settings.width, settings.height, bpp);
    const uint64_t capacity = outputCapacityOf(filtered);
    // The frame images, the trial compressor and the file's buffer.
    uint64_t total = 5 * canvasBytes + capacity + rowBytes + 1 + zlibStreamBytes + outputFileBufferBytes;
    const uint64_t storage = compressorStorageBytes(settings.method, settings.iterations);
    const uint64_t work = compressionWorkBytes(settings.method, filtered, capacity);
    if (!workersPlanned(settings))
        return total + storage + work + filtered;
    // Every slot holds one frame's filtered rows, then its stream; no more
    // of this conversion's frames are compressed at once than there are
    // workers or frames.
    const uint64_t atOnce = std::min(settings.workers, settings.frameCount);
    if (!settings.poolStorageCounted)
        total += uint64_t{settings.workers} * storage;
    return total + atOnce * work + uint64_t{pipelineSlotCount(settings.workers, settings.frameCount)} * capacity;
}

uint64_t poolWorkerStorageBytes(CompressionMethod method, int32_t iterations) {
    return compressorStorageBytes(method, iterations);
}

MethodFallbackCount methodFallbacks(ApngEncoder& enc) { return enc.state().fallbacks; }

} // namespace vireloop
