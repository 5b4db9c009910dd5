/*
 * Turns filtered rows into one zlib stream with state that can outlive a job. Set-up or
 * preparation must succeed first, as compressFiltered refuses to run without a ready stream and an
 * output buffer. It then packs the rows and limits into a MethodJob and leaves the encoding to the
 * method's compressor. Releasing the output drops only the two buffers, while ending the
 * compressor drops the stream and storages too.
 */
#include "apng/final_compressor.h"

#include <algorithm>
#include <new>

namespace vireloop {
namespace {

std::unique_ptr<uint8_t[]> allocate(size_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

// Makes the method's storage when the compressor holds none of it.
ErrorCode prepareStorage(FinalCompressor& compressor, CompressionMethod method) {
    const MethodCompressor& m = *methodInfo(method).compressor;
    if (m.makeStorage == nullptr || (compressor.storage && compressor.storageMethod == method))
        return ErrorCode::None;
    // Freed first so that two methods' storages are never held at once. If makeStorage then
    // throws, storage stays empty and the next call tries again, whatever storageMethod says.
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
        compressor.output.reset(); // the old buffers go before the larger ones are taken
        compressor.spare.reset();
        // Zeroed before the attempt, so a failed allocation leaves no size without a buffer.
        compressor.allocated = 0;
        compressor.output = allocate(capacity);
        if (!compressor.output)
            return ErrorCode::CompressionBuffers;
        compressor.allocated = capacity;
    }
    compressor.capacity = capacity;
    return prepareStorage(compressor, method);
}

ErrorCode prepareSpare(FinalCompressor& compressor) {
    // Sized by allocated, not capacity, so it fits later jobs that reuse the output: with 5000
    // allocated and a job of 3000, a following job of 4000 needs no new spare.
    if (!compressor.spare)
        compressor.spare = allocate(compressor.allocated);
    return compressor.spare ? ErrorCode::None : ErrorCode::CompressionBuffers;
}

void releaseFinalOutput(FinalCompressor& compressor) {
    compressor.output.reset();
    compressor.spare.reset();
    compressor.allocated = 0;
}

void endFinalCompressor(FinalCompressor& compressor) {
    compressor.output.reset();
    compressor.spare.reset();
    compressor.capacity = 0;
    compressor.allocated = 0;
    compressor.size = 0;
    endStream(compressor.stream);
    compressor.storage.reset();
    compressor.rankStorage.reset();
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
    // A maxCount of 0 means no limit: 50 iterations become 15 under a maximum of 15, but stay 50
    // under 0.
    job.iterations = info.maxCount > 0 ? std::min(iterations, info.maxCount) : iterations;
    job.cancel = cancel;
    // A method without makeStorage leaves an earlier method's storage in place, so it is passed on
    // only when the ids match.
    job.storage = compressor.storageMethod == info.id ? compressor.storage.get() : nullptr;
    return info.compressor->compress(compressor, job);
}

} // namespace vireloop
