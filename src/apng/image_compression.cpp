#include "apng/image_compression.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vireloop {
namespace {

constexpr int windowBits = 15;  // zlib wrapper, 32 KiB window
constexpr int memoryLevel = 8;

std::unique_ptr<uint8_t[]> allocate(size_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

// Makes the method's storage when the compressor holds none of it.
ErrorCode prepareStorage(FinalCompressor& compressor, CompressionMethod method) {
    const MethodCompressor& m = *methodInfo(method).compressor;
    if (m.makeStorage == nullptr || (compressor.storage && compressor.storageMethod == method))
        return ErrorCode::None;
    compressor.storage.reset();
    try {
        compressor.storage = m.makeStorage();
    } catch (const std::bad_alloc&) {
        return ErrorCode::CompressionBuffers;
    }
    compressor.storageMethod = method;
    return ErrorCode::None;
}

} // namespace

DeflateStream::~DeflateStream() { endStream(*this); }

ErrorCode setUpStream(DeflateStream& s, int level) {
    endStream(s);
    s.stream = z_stream{};
    if (deflateInit2(&s.stream, level, Z_DEFLATED, windowBits, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return ErrorCode::CompressorSetUp;
    s.ready = true;
    return ErrorCode::None;
}

void endStream(DeflateStream& s) {
    if (s.ready)
        deflateEnd(&s.stream);
    s.ready = false;
}

ErrorCode setUpTrialCompressor(TrialCompressor& trial, const CanvasGeometry& geometry) {
    const ErrorCode error = setUpStream(trial.stream, 1);
    if (error != ErrorCode::None)
        return error;
    trial.output = allocate(geometry.outputCapacity);
    trial.row = allocate(size_t{geometry.rowBytes} + 1);
    if (!trial.output || !trial.row)
        return ErrorCode::CompressionBuffers;
    trial.row[0] = 0; // filter type None
    return ErrorCode::None;
}

uint64_t trialCompressorBytes(uint64_t rowBytes, uint64_t capacity) {
    return capacity + rowBytes + 1 + deflateStreamBytes;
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

ErrorCode setUpFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method) {
    const ErrorCode error = setUpStream(compressor.stream, 9);
    if (error != ErrorCode::None)
        return error;
    compressor.output = allocate(capacity);
    if (!compressor.output)
        return ErrorCode::CompressionBuffers;
    compressor.capacity = capacity;
    compressor.allocated = capacity;
    compressor.size = 0;
    return prepareStorage(compressor, method);
}

ErrorCode prepareFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method) {
    compressor.size = 0;
    if (!compressor.stream.ready) {
        if (const ErrorCode error = setUpStream(compressor.stream, 9); error != ErrorCode::None)
            return error;
    }
    if (!compressor.output || compressor.allocated < capacity) {
        compressor.output.reset(); // the old buffer goes before the larger one is taken
        compressor.allocated = 0;
        compressor.output = allocate(capacity);
        if (!compressor.output)
            return ErrorCode::CompressionBuffers;
        compressor.allocated = capacity;
    }
    compressor.capacity = capacity;
    return prepareStorage(compressor, method);
}

void releaseFinalOutput(FinalCompressor& compressor) {
    compressor.output.reset();
    compressor.allocated = 0;
}

void endFinalCompressor(FinalCompressor& compressor) {
    compressor.output.reset();
    compressor.capacity = 0;
    compressor.allocated = 0;
    compressor.size = 0;
    endStream(compressor.stream);
    compressor.storage.reset();
}

ErrorCode compressFiltered(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m,
                           CompressionMethod method, int32_t iterations, CancelFlag cancel) {
    compressor.size = 0;
    compressor.fallback = MethodFallback::None;
    if (!compressor.stream.ready || !compressor.output)
        return ErrorCode::CompressorSetUp;
    const CompressionMethodInfo& info = methodInfo(method);
    MethodJob job;
    job.filtered = filtered;
    job.size = m;
    job.iterations = info.maxCount > 0 ? std::min(iterations, info.maxCount) : iterations;
    job.cancel = cancel;
    job.storage = compressor.storageMethod == info.id ? compressor.storage.get() : nullptr;
    return info.compressor->compress(compressor, job);
}

uint64_t finalCompressorStorageBytes(CompressionMethod method, int32_t iterations) {
    return deflateStreamBytes + methodInfo(method).compressor->storageBytes(iterations);
}

uint64_t finalCompressionWorkBytes(CompressionMethod method, uint64_t n, uint64_t capacity) {
    return capacity + methodInfo(method).compressor->workBytes(n);
}

} // namespace vireloop
