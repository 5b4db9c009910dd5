// What the compressors of the output side hold, for the memory budget: each
// figure is the bytes the matching set-up allocates (trial_compressor.h,
// ranking_storage.h, final_compressor.h, further_streams.h) or the most a
// method's work may take beside it. A change to what a compressor allocates
// is a change here too.
#pragma once

#include <cstdint>

#include "apng/apng_settings.h"

namespace vireloop {

// zlib's documented need of one deflate stream with window bits 15 and
// memory level 8: (1 << 17) + (1 << 17), plus its state record.
constexpr uint64_t deflateStreamBytes = (uint64_t{1} << 18) + 8 * 1024;

// What a trial compressor holds for a canvas with rows of rowBytes and
// streams of at most capacity bytes (its raw rows included), and what the
// ranking adds to it for filtered rows of at most filtered bytes: its
// buffers, and the storage (rankStorageBytes) unless borrowed.
uint64_t trialCompressorBytes(uint64_t rowBytes, uint64_t capacity);
uint64_t rankingBytes(uint64_t filtered, uint64_t capacity, bool borrowsStorage = false);
uint64_t rankStorageBytes();

// What a final compressor keeps from job to job for this method: its
// level-9 stream and the method's storage.
uint64_t finalCompressorStorageBytes(CompressionMethod method, int32_t iterations);

// What one final compression of n filtered bytes takes beside that storage:
// the output buffer of its stream (capacity bytes) and the method's work.
uint64_t finalCompressionWorkBytes(CompressionMethod method, uint64_t n, uint64_t capacity);

// What the further streams take beside the method's work: the spare buffer
// and Zopfli's work.
uint64_t moreStreamsWorkBytes(const Levers& levers, CompressionMethod method, uint64_t n, uint64_t capacity);

} // namespace vireloop
