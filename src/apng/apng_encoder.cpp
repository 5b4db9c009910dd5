// The public operations of the APNG output side. The encoder composes the
// three parts, connects the frame compressor to the chunk writer, forwards
// each call to the part that owns the work, and latches the first failure,
// so that a failed encoder is never driven on.
#include "apng/apng_encoder.h"

#include <new>
#include <utility>

#include "apng/compression_methods.h"
#include "apng/compressor_memory.h"
#include "apng/final_compressor.h"
#include "apng/frame_compressor.h"
#include "apng/frame_optimiser.h"
#include "apng/png_chunks.h"
#include "apng/row_filters.h"
#include "safe_file/output_file.h"

namespace vireloop {

// Declared in this order so that they go in the reverse one: the optimiser,
// then the compressor (which waits for its jobs), then the writer (which
// removes an uncommitted temporary file).
struct ApngEncoder::Parts final : FrameSink {
    ChunkWriter writer;
    FrameCompressor compressor;
    FrameOptimiser optimiser{compressor};
    ErrorCode failure = ErrorCode::None; // the first failure; later calls repeat it
    // Packed rows are not always the smaller: with a depth below 8 possible,
    // the compressor, the optimiser and the header wait for the first image,
    // which decides the depth by measured size.
    bool depthPending = false;
    CanvasGeometry geometry;
    OutputFormat format;
    ApngSettings settings;
    bool defaultGiven = false, frameGiven = false; // the hidden default image comes before every frame

    ErrorCode setUpChain() {
        ErrorCode error = compressor.setUp(geometry, settings, *this);
        if (error == ErrorCode::None)
            error = optimiser.setUp(geometry, format, settings.cancel, settings.levers, settings.pool,
                                    TrialRunner::helpersPlanned(settings));
        if (error == ErrorCode::None)
            error = writer.writeHeader(format, settings);
        return error;
    }

    // Finished frames go from the compressor to the writer.
    ErrorCode writeFrame(const DecidedFrame& frame, uint8_t* stream, uint32_t size) override {
        return writer.writeFrame(frame, stream, size);
    }

    ErrorCode latch(ErrorCode error) {
        if (failure == ErrorCode::None)
            failure = error;
        return error;
    }

    // The depth the first image decides, then the chain and the header.
    ErrorCode decideDepth(const uint8_t* image);
    ErrorCode writeHiddenDefault(const uint8_t* image);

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

// The smallest libdeflate stream of the whole image over the filters of the
// lever's set, at the geometry's depth; 0 when none fits.
uint32_t smallestStream(MethodStorage* storage, const CanvasGeometry& g, const uint8_t* image, uint8_t filtersLever,
                        uint8_t* rows, uint8_t* out) {
    const FrameRect full{0, 0, int32_t(g.width), int32_t(g.height)};
    const FilterSet set = filterSetOf(filtersLever);
    uint32_t best = 0;
    for (int i = 0; i < set.count; ++i) {
        const uint32_t n = assembleFiltered(g, image, full, rows, set.filters[i]);
        const uint32_t size = libdeflateZlibStream(storage, rows, n, out, g.outputCapacity);
        if (size > 0 && (best == 0 || size < best))
            best = size;
    }
    return best;
}

// Whether the first image packed to the geometry's depth compresses smaller
// than at 8 bits. The buffers are those the optimiser's ranking takes later.
ErrorCode packingPays(const CanvasGeometry& packed, const uint8_t* image, uint8_t filtersLever, bool& pays) {
    std::unique_ptr<MethodStorage> storage;
    try {
        storage = libdeflateCompressor.makeStorage();
    } catch (const std::bad_alloc&) {
        return ErrorCode::CompressionBuffers;
    }
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[packed.filteredImageSize]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[packed.outputCapacity]);
    if (!rows || !out)
        return ErrorCode::CompressionBuffers;
    CanvasGeometry bytes = packed;
    bytes.bitDepth = 8;
    const uint32_t packedSize = smallestStream(storage.get(), packed, image, filtersLever, rows.get(), out.get());
    const uint32_t byteSize = smallestStream(storage.get(), bytes, image, filtersLever, rows.get(), out.get());
    pays = packedSize > 0 && (byteSize == 0 || packedSize < byteSize);
    return ErrorCode::None;
}

} // namespace

// The depth the first image given decides (see Parts::depthPending), then
// the chain and the header.
ErrorCode ApngEncoder::Parts::decideDepth(const uint8_t* image) {
    Parts& p = *this;
    bool pays = false;
    ErrorCode error = packingPays(p.geometry, image, p.settings.levers.filters, pays);
    if (error == ErrorCode::None && !pays) {
        p.geometry.bitDepth = 8;
        p.settings.levers.packBits = false;
    }
    p.depthPending = false;
    if (error == ErrorCode::None)
        error = p.setUpChain();
    return error;
}

// The hidden default image as one whole-canvas stream of the method: its
// filter (with more than one in the lever's set) the one whose libdeflate
// stream is the smallest, the first on a tie.
ErrorCode ApngEncoder::Parts::writeHiddenDefault(const uint8_t* image) {
    Parts& p = *this;
    const CanvasGeometry& g = p.geometry;
    const FrameRect full{0, 0, int32_t(g.width), int32_t(g.height)};
    const FilterSet set = filterSetOf(p.settings.levers.filters);
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[g.filteredImageSize]);
    if (!rows)
        return ErrorCode::CompressionBuffers;
    FinalCompressor final;
    ErrorCode error = setUpFinalCompressor(final, g.outputCapacity, p.settings.method);
    uint8_t filter = set.filters[0];
    if (error == ErrorCode::None && set.count > 1) {
        std::unique_ptr<MethodStorage> storage;
        try {
            storage = libdeflateCompressor.makeStorage();
        } catch (const std::bad_alloc&) {
            error = ErrorCode::CompressionBuffers;
        }
        for (int i = 0, best = 0; error == ErrorCode::None && i < set.count; ++i) {
            const uint32_t n = assembleFiltered(g, image, full, rows.get(), set.filters[i]);
            const int size = int(libdeflateZlibStream(storage.get(), rows.get(), n, final.output.get(), g.outputCapacity));
            if (size > 0 && (best == 0 || size < best)) {
                best = size;
                filter = set.filters[i];
            }
        }
    }
    if (error == ErrorCode::None) {
        const uint32_t n = assembleFiltered(g, image, full, rows.get(), filter);
        error = compressFiltered(final, rows.get(), n, p.settings.method, p.settings.iterations, p.settings.cancel);
    }
    if (error == ErrorCode::None)
        error = p.writer.writeDefaultImage(final.output.get(), final.size);
    endFinalCompressor(final);
    return error;
}

ErrorCode writeDefaultImage(ApngEncoder& enc, const uint8_t* image) {
    auto& p = partsOf(enc);
    if (p.failure != ErrorCode::None)
        return p.failure;
    if (image == nullptr || !p.settings.hiddenDefaultImage || p.defaultGiven || p.frameGiven)
        return p.latch(ErrorCode::Internal);
    p.defaultGiven = true;
    if (p.depthPending)
        if (const ErrorCode error = p.decideDepth(image); error != ErrorCode::None)
            return p.latch(error);
    if (!p.compressor.ready())
        return p.latch(ErrorCode::CompressionBuffers); // not set up: nothing to work in
    return p.latch(p.writeHiddenDefault(image));
}

ApngEncoder::ApngEncoder() : parts_(new Parts) {}
ApngEncoder::~ApngEncoder() = default;

ErrorCode allocateFrameImages(ApngEncoder& enc, uint64_t canvasBytes) {
    auto& p = partsOf(enc);
    if (p.failure != ErrorCode::None)
        return p.failure;
    return p.latch(p.optimiser.allocateImages(canvasBytes));
}

ErrorCode startOutput(ApngEncoder& enc, const std::string& outputPath, const OutputFormat& format,
                      const ApngSettings& settings, TempFileHook* hook, ReplaceRule rule) {
    auto& p = partsOf(enc);
    if (p.failure != ErrorCode::None)
        return p.failure;
    CanvasGeometry geometry;
    if (!computeGeometry(settings.width, settings.height, uint32_t(format.bytesPerPixel), geometry) ||
        p.optimiser.imageBytes() != geometry.canvasBytes)
        return p.latch(ErrorCode::CompressionBuffers);
    geometry.bitDepth = outputBitDepth(format, settings.levers);
    p.geometry = geometry;
    p.format = format;
    p.settings = settings;
    p.depthPending = geometry.bitDepth < 8;
    p.defaultGiven = p.frameGiven = false;
    ErrorCode error = p.writer.open(outputPath, hook, std::move(rule));
    if (error == ErrorCode::None && !p.depthPending)
        error = p.setUpChain();
    return p.latch(error);
}

ErrorCode optimiseFrame(ApngEncoder& enc, const uint8_t* canvas, uint32_t frameIndex, const FrameRect* changed,
                        int changedCount) {
    auto& p = partsOf(enc);
    if (p.failure != ErrorCode::None)
        return p.failure;
    if (p.settings.hiddenDefaultImage && !p.defaultGiven)
        return p.latch(ErrorCode::Internal);
    p.frameGiven = true;
    if (p.depthPending && canvas != nullptr)
        if (const ErrorCode error = p.decideDepth(canvas); error != ErrorCode::None)
            return p.latch(error);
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
    ErrorCode error = ErrorCode::None;
    if (p.depthPending) { // no frame came: the header still goes out
        p.depthPending = false;
        error = p.setUpChain();
    }
    if (error == ErrorCode::None)
        error = p.optimiser.finish();
    p.endCompression();
    // Nothing reads the frame images any more: the memory goes back at once,
    // for a next output made while this one waits to be moved into place.
    p.optimiser.releaseImages();
    if (error == ErrorCode::None)
        error = p.writer.writeTrailer();
    return p.latch(error);
}

int openWrittenOutput(ApngEncoder& enc) {
    const auto& p = partsOf(enc);
    return p.failure == ErrorCode::None ? p.writer.openForReading() : -1;
}

bool outputWrittenDirectly(ApngEncoder& enc) { return partsOf(enc).writer.writtenDirectly(); }

ErrorCode commitOutput(ApngEncoder& enc) {
    auto& p = partsOf(enc);
    if (p.failure != ErrorCode::None)
        return p.failure;
    return p.latch(p.writer.commit());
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
    // The hidden default image is compressed beside the set-up chain: its
    // rows, a final compressor with its work, and libdeflate's storage.
    const uint64_t defaultImageBytes =
        settings.hiddenDefaultImage ? filtered + finalCompressorStorageBytes(settings.method, settings.iterations) +
                                          finalCompressionWorkBytes(settings.method, filtered, capacity) +
                                          rankStorageBytes()
                                    : 0;
    return FrameOptimiser::memoryNeeded(rowBytes * settings.height, rowBytes, capacity, filtered, settings.levers,
                                        TrialRunner::helpersPlanned(settings)) +
           FrameCompressor::memoryNeeded(filtered, capacity, settings) + outputFileBufferBytes + defaultImageBytes;
}

uint64_t poolWorkerStorageBytes(CompressionMethod method, int32_t iterations, const Levers& levers) {
    return finalCompressorStorageBytes(method, iterations) + (levers.rankFinalists ? rankStorageBytes() : 0);
}

} // namespace vireloop
