#include "apng/further_streams.h"

#include <utility>

namespace vireloop {
namespace {

// zlib's stream is tried beside a method's only when that is at most this
// long: where zlib wins, it does on small streams (a fixed-Huffman block, a
// shorter header of dynamic codes), and on large, repetitive rows its
// level 9 takes long.
constexpr uint32_t zlibTriedBelow = 4096;

// Tries one further stream in the spare buffer; the smaller of it and the
// current one stays at output.
ErrorCode tryStream(FinalCompressor& compressor, const MethodCompressor& method, const MethodJob& job,
                    bool skipWithoutMemory) {
    const uint32_t currentSize = compressor.size;
    const MethodFallback currentFallback = compressor.fallback;
    std::swap(compressor.output, compressor.spare);
    compressor.size = 0;
    const ErrorCode error = method.compress(compressor, job);
    if (error == ErrorCode::None && compressor.size > 0 && compressor.size < currentSize) {
        compressor.fallback = currentFallback;
        return ErrorCode::None;
    }
    std::swap(compressor.output, compressor.spare);
    compressor.size = currentSize;
    compressor.fallback = currentFallback;
    if (error == ErrorCode::MethodMemory && skipWithoutMemory)
        return ErrorCode::None;
    return error == ErrorCode::Cancelled ? error : ErrorCode::None;
}

} // namespace

ErrorCode compressMoreStreams(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m, const Levers& levers,
                              CompressionMethod method, CancelFlag cancel) {
    const bool zlib = levers.bestStream && method != MethodZlib;
    const bool zopfli = levers.zopfliPostPass && method != MethodZopfli;
    if (!zlib && !zopfli)
        return ErrorCode::None;
    if (const ErrorCode error = prepareSpare(compressor); error != ErrorCode::None)
        return error;
    MethodJob job;
    job.filtered = filtered;
    job.size = m;
    job.cancel = cancel;
    if (zlib && compressor.size <= zlibTriedBelow)
        if (const ErrorCode error = tryStream(compressor, zlibCompressor, job, false); error != ErrorCode::None)
            return error;
    if (zopfli && !cancelRequested(cancel)) {
        job.iterations = zopfliPostPassIterations;
        if (const ErrorCode error = tryStream(compressor, zopfliCompressor, job, true); error != ErrorCode::None)
            return error;
    }
    return cancelRequested(cancel) ? ErrorCode::Cancelled : ErrorCode::None;
}

} // namespace vireloop
