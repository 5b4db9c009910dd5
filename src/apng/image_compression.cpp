#include "apng/image_compression.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <zopfli/zlib_container.h>

#include "apng/zlib_framing.h"

namespace vireloop {
namespace {

constexpr int windowBits = 15;  // zlib wrapper, 32 KiB window
constexpr int memoryLevel = 8;

std::unique_ptr<uint8_t[]> allocate(size_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

// One zlib stream of filtered[0, m) at level 9 into the compressor's output.
ApngError compressZlib(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m) {
    z_stream& s = compressor.stream.stream;
    s.next_in = const_cast<Bytef*>(filtered);
    s.avail_in = m;
    s.next_out = compressor.output.get();
    s.avail_out = compressor.capacity;
    const int status = deflate(&s, Z_FINISH);
    const uLong produced = s.total_out;
    deflateReset(&s);
    if (status != Z_STREAM_END)
        return ApngError::CompressorFailed;
    compressor.size = static_cast<uint32_t>(produced);
    return ApngError::None;
}

// True when Zopfli's stream fitted and now sits in the compressor's output.
bool compressZopfli(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m, int32_t iterations) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.verbose = 0;
    options.verbose_more = 0;
    options.numiterations = iterations;
    options.blocksplitting = 1;
    options.blocksplittinglast = 0;
    options.blocksplittingmax = 15;
    unsigned char* out = nullptr;
    size_t outSize = 0;
    ZopfliZlibCompress(&options, filtered, m, &out, &outSize);
    const bool fits = out != nullptr && outSize < compressor.capacity;
    if (fits) {
        std::memcpy(compressor.output.get(), out, outSize);
        compressor.size = static_cast<uint32_t>(outSize);
    }
    std::free(out);
    return fits;
}

} // namespace

uint64_t filteredSizeOf(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
    return (width * bytesPerPixel + 1) * height;
}

uint64_t outputCapacityOf(uint64_t n) {
    return n + (n + 7) / 8 + (n + 63) / 64 + 11;
}

bool computeGeometry(uint32_t width, uint32_t height, uint32_t bytesPerPixel, CanvasGeometry& geometry) {
    if (width == 0 || height == 0 || (bytesPerPixel != 1 && bytesPerPixel != 3))
        return false;
    const uint64_t filtered = filteredSizeOf(width, height, bytesPerPixel);
    const uint64_t capacity = outputCapacityOf(filtered);
    if (capacity > INT32_MAX) // the largest of the sizes
        return false;
    geometry.width = width;
    geometry.height = height;
    geometry.bytesPerPixel = bytesPerPixel;
    geometry.rowBytes = width * bytesPerPixel;
    geometry.canvasBytes = geometry.rowBytes * height;
    geometry.filteredImageSize = static_cast<uint32_t>(filtered);
    geometry.outputCapacity = static_cast<uint32_t>(capacity);
    return true;
}

DeflateStream::~DeflateStream() { endStream(*this); }

ApngError setUpStream(DeflateStream& s, int level) {
    endStream(s);
    s.stream = z_stream{};
    if (deflateInit2(&s.stream, level, Z_DEFLATED, windowBits, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return ApngError::CompressorFailed;
    s.ready = true;
    return ApngError::None;
}

void endStream(DeflateStream& s) {
    if (s.ready)
        deflateEnd(&s.stream);
    s.ready = false;
}

ApngError setUpTrialCompressor(TrialCompressor& trial, const CanvasGeometry& geometry) {
    const ApngError error = setUpStream(trial.stream, 1);
    if (error != ApngError::None)
        return error;
    trial.output = allocate(geometry.outputCapacity);
    trial.row = allocate(size_t{geometry.rowBytes} + 1);
    if (!trial.output || !trial.row)
        return ApngError::NoMemory;
    trial.row[0] = 0; // filter type None
    return ApngError::None;
}

void endTrialCompressor(TrialCompressor& trial) {
    trial.row.reset();
    endStream(trial.stream);
    trial.output.reset();
}

uint32_t measureRect(TrialCompressor& trial, const CanvasGeometry& geometry, const uint8_t* image,
                     const FrameRect& rect) {
    z_stream& s = trial.stream.stream;
    s.next_out = trial.output.get();
    s.avail_out = geometry.outputCapacity;
    const uint32_t bytes = static_cast<uint32_t>(rect.width) * geometry.bytesPerPixel;
    const uint8_t* source = image + size_t(rect.y) * geometry.rowBytes + size_t(rect.x) * geometry.bytesPerPixel;
    for (int32_t row = 0; row < rect.height; ++row, source += geometry.rowBytes) {
        std::memcpy(trial.row.get() + 1, source, bytes);
        s.next_in = trial.row.get();
        s.avail_in = bytes + 1;
        deflate(&s, Z_NO_FLUSH); // the room is zlib's own bound: input is always taken
    }
    s.next_in = nullptr;
    s.avail_in = 0;
    deflate(&s, Z_FINISH);
    const uint32_t size = static_cast<uint32_t>(s.total_out);
    deflateReset(&s);
    return size;
}

uint32_t assembleFiltered(const CanvasGeometry& geometry, const uint8_t* image, const FrameRect& rect,
                          uint8_t* out) {
    const uint32_t bytes = static_cast<uint32_t>(rect.width) * geometry.bytesPerPixel;
    const uint8_t* source = image + size_t(rect.y) * geometry.rowBytes + size_t(rect.x) * geometry.bytesPerPixel;
    uint8_t* target = out;
    for (int32_t row = 0; row < rect.height; ++row, source += geometry.rowBytes) {
        *target++ = 0;
        std::memcpy(target, source, bytes);
        target += bytes;
    }
    return static_cast<uint32_t>(target - out);
}

ApngError setUpFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method) {
    const ApngError error = setUpStream(compressor.stream, 9);
    if (error != ApngError::None)
        return error;
    compressor.output = allocate(capacity);
    if (!compressor.output)
        return ApngError::NoMemory;
    compressor.capacity = capacity;
    compressor.allocated = capacity;
    compressor.size = 0;
    if (method == Method7zip) {
        try {
            compressor.optimal = makeOptimalEncoderStorage();
        } catch (const std::bad_alloc&) {
            return ApngError::NoMemory;
        }
    }
    return ApngError::None;
}

ApngError prepareFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method) {
    compressor.size = 0;
    if (!compressor.stream.ready) {
        if (const ApngError error = setUpStream(compressor.stream, 9); error != ApngError::None)
            return error;
    }
    if (!compressor.output || compressor.allocated < capacity) {
        compressor.output.reset(); // the old buffer goes before the larger one is taken
        compressor.allocated = 0;
        compressor.output = allocate(capacity);
        if (!compressor.output)
            return ApngError::NoMemory;
        compressor.allocated = capacity;
    }
    compressor.capacity = capacity;
    if (method == Method7zip && !compressor.optimal) {
        try {
            compressor.optimal = makeOptimalEncoderStorage();
        } catch (const std::bad_alloc&) {
            return ApngError::NoMemory;
        }
    }
    return ApngError::None;
}

void endFinalCompressor(FinalCompressor& compressor) {
    compressor.output.reset();
    compressor.capacity = 0;
    compressor.allocated = 0;
    compressor.size = 0;
    endStream(compressor.stream);
    compressor.optimal.reset();
}

ApngError compressFiltered(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m,
                           CompressionMethod method, int32_t iterations, CancelFlag cancel) {
    compressor.size = 0;
    if (!compressor.stream.ready || !compressor.output)
        return ApngError::CompressorFailed;
    if (method == MethodZopfli && compressZopfli(compressor, filtered, m, iterations))
        return ApngError::None;
    if (method == Method7zip && compressor.optimal) {
        const uint32_t size = compressOptimal(compressor.optimal.get(), filtered, m, compressor.output.get(),
                                              compressor.capacity, iterations, cancel);
        if (size > 0) {
            compressor.size = size;
            return ApngError::None;
        }
        if (cancelRequested(cancel))
            return ApngError::Cancelled;
    }
    return compressZlib(compressor, filtered, m);
}

ApngError setUpImageCompression(ImageCompression& ic, const CanvasGeometry& geometry, CompressionMethod method,
                                bool withFinal) {
    ic.geometry = geometry;
    ApngError error = setUpTrialCompressor(ic.trial, geometry);
    if (error != ApngError::None || !withFinal)
        return error;
    if (error == ApngError::None)
        error = setUpFinalCompressor(ic.finalCompressor, geometry.outputCapacity, method);
    if (error == ApngError::None) {
        ic.filtered = allocate(geometry.filteredImageSize);
        if (!ic.filtered)
            error = ApngError::NoMemory;
    }
    return error;
}

void endImageCompression(ImageCompression& ic) {
    ic.filtered.reset();
    endFinalCompressor(ic.finalCompressor);
    endTrialCompressor(ic.trial);
}

ApngError compressCandidate(ImageCompression& ic, const uint8_t* image, const FrameRect& rect,
                            CompressionMethod method, int32_t iterations, CancelFlag cancel) {
    const uint32_t m = assembleFiltered(ic.geometry, image, rect, ic.filtered.get());
    return compressFiltered(ic.finalCompressor, ic.filtered.get(), m, method, iterations, cancel);
}

} // namespace vireloop
