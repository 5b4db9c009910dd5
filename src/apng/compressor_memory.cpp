/*
 * Adds up in 64 bits what trial, ranking and final compression hold, taking the method-dependent
 * parts from each method's own compressor entry.
 */
#include "apng/compressor_memory.h"

#include "apng/compression_methods.h"

namespace vireloop {

uint64_t trialCompressorBytes(uint64_t rowBytes, uint64_t capacity) {
    return capacity + 3 * rowBytes + 1 + deflateStreamBytes;
}

uint64_t rankStorageBytes() { return libdeflateCompressor.storageBytes(1); }

uint64_t rankingBytes(uint64_t filtered, uint64_t capacity, bool borrowsStorage) {
    return (borrowsStorage ? 0 : rankStorageBytes()) + filtered + 2 * capacity;
}

uint64_t finalCompressorStorageBytes(CompressionMethod method, int32_t iterations) {
    return deflateStreamBytes + methodInfo(method).compressor->storageBytes(iterations);
}

uint64_t finalCompressionWorkBytes(CompressionMethod method, uint64_t n, uint64_t capacity) {
    return capacity + methodInfo(method).compressor->workBytes(n);
}

uint64_t moreStreamsWorkBytes(const Levers& levers, CompressionMethod method, uint64_t n, uint64_t capacity) {
    const bool zlib = levers.bestStream && method != MethodZlib;
    const bool zopfli = levers.zopfliPostPass && method != MethodZopfli;
    // One spare buffer serves both further streams, so capacity is added once even when both
    // apply. A stream the method already makes adds nothing: MethodZopfli with only zopfliPostPass
    // set gives 0.
    return (zlib || zopfli ? capacity : 0) + (zopfli ? zopfliCompressor.workBytes(n) : 0);
}

} // namespace vireloop
