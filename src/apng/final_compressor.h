// The final compressor: encodes a chosen candidate's filtered rows with the
// conversion's method into the one zlib stream (RFC 1950) that is written.
// The rows come from assembleFiltered (row_filters.h); compressFiltered is a
// function of those bytes, the method and the iteration count only, working
// on state that belongs to one FinalCompressor, so that every thread makes
// the same stream. A long-lived compressor (one per worker thread) keeps its
// level-9 stream and the method's storage from job to job.
#pragma once

#include <cstdint>
#include <memory>

#include "apng/apng_settings.h"
#include "apng/compression_methods.h"
#include "apng/deflate_stream.h"

namespace vireloop {

struct FinalCompressor {
    DeflateStream stream;                   // level 9: the zlib method, and every method's fallback
    std::unique_ptr<MethodStorage> storage; // the method's own, kept from job to job
    CompressionMethod storageMethod = MethodZlib; // the method whose storage it is
    std::unique_ptr<uint8_t[]> output;      // the stream of the last compression
    std::unique_ptr<uint8_t[]> spare;       // capacity bytes: where a further stream is tried
    // libdeflate's storage for ranking streams on this thread (a pool
    // thread's, kept from job to job; see rankStorageOf).
    std::unique_ptr<MethodStorage> rankStorage;
    uint32_t capacity = 0;                  // room the compressions may use: the canvas's outputCapacity
    uint32_t size = 0;                      // length of the stream in output; 0 when none
    uint32_t allocated = 0;                 // bytes at output, at least capacity
    MethodFallback fallback = MethodFallback::None; // of the last compression
};

ErrorCode setUpFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method);
void endFinalCompressor(FinalCompressor& compressor);

// Readies a long-lived compressor (one of a worker thread) for a job of a
// canvas with this outputCapacity and method: sets up what is missing and
// grows the output when it is too small, keeping what is already there.
// capacity becomes the one given, whatever was allocated before, so that the
// stream (and Zopfli's fallback decision) is the one a fresh compressor makes.
ErrorCode prepareFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method);

// The spare buffer of a prepared compressor (as large as its output),
// allocated when missing.
ErrorCode prepareSpare(FinalCompressor& compressor);

// Releases the output buffer of a long-lived compressor between jobs, so
// that it holds no memory of a conversion that no longer counts it.
void releaseFinalOutput(FinalCompressor& compressor);

// Compresses filtered[0, m) with the method's compressor (compression_methods.h)
// into one complete zlib stream at compressor.output and sets
// compressor.size; counts above the method's maximum are used as that
// maximum. A method that gave way to zlib's level 9 says why in
// compressor.fallback; a stop request during it gives Cancelled.
ErrorCode compressFiltered(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m,
                           CompressionMethod method, int32_t iterations, CancelFlag cancel);

} // namespace vireloop
