// PNG image data of a frame rectangle: rows with a filter type (None unless
// a filter lever chose another), compressed into one zlib stream (RFC 1950).
//
// Two compressors serve the output side: a trial compressor (zlib level 1,
// fed one row at a time) with which the optimiser measures candidates, and a
// final compressor that encodes the chosen candidate with the conversion's
// method. The final compression is split in two: assembleFiltered copies the
// rectangle's filtered rows into a buffer, and compressFiltered is a function
// of those bytes, the method and the iteration count only, working on state
// that belongs to one FinalCompressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <zlib.h>

#include "apng/apng_settings.h"
#include "apng/compression_methods.h"

namespace vireloop {

// zlib's documented need of one deflate stream with window bits 15 and
// memory level 8: (1 << 17) + (1 << 17), plus its state record.
constexpr uint64_t deflateStreamBytes = (uint64_t{1} << 18) + 8 * 1024;

// A zlib deflate stream with window bits 15, memory level 8, the default
// strategy, ended when the owner goes.
struct DeflateStream {
    z_stream stream{};
    bool ready = false;
    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream();
};
ErrorCode setUpStream(DeflateStream& s, int level);
void endStream(DeflateStream& s);

struct TrialCompressor {
    DeflateStream stream;                // level 1
    std::unique_ptr<uint8_t[]> output;   // outputCapacity bytes; content unused
    std::unique_ptr<uint8_t[]> row;      // rowBytes + 1, byte 0 is the filter byte 0
    // Two rows of rowBytes each: the current and the previous row as the
    // image data holds them (packed), for the filters and packed depths.
    std::unique_ptr<uint8_t[]> rawRows;
    // With the finalists ranked by libdeflate's size: its storage (the
    // compressor's own, or that of the pool thread it helps on, in rankWith),
    // the filtered rows of the finalist being ranked, and two streams (the
    // best this compressor made in the current ranking, and the one being
    // made).
    std::unique_ptr<MethodStorage> rankStorage;
    MethodStorage* rankWith = nullptr;
    std::unique_ptr<uint8_t[]> rankRows;
    std::unique_ptr<uint8_t[]> rankStreams[2];
    int rankBest = 0;          // which of rankStreams holds that best stream
    uint32_t rankBestSize = 0; // its length; 0: none yet
    uint64_t rankRound = 0;    // the ranking it belongs to
};

// ranks: with the ranking's buffers, and its storage unless borrowed (a
// helper on a pool thread uses the thread's, see rankStorageOf).
ErrorCode setUpTrialCompressor(TrialCompressor& trial, const CanvasGeometry& geometry, bool ranks = false,
                               bool borrowsStorage = false);
void endTrialCompressor(TrialCompressor& trial);

// What a trial compressor holds for a canvas with rows of rowBytes and
// streams of at most capacity bytes (its raw rows included), and what the
// ranking adds to it for filtered rows of at most filtered bytes: its
// buffers, and the storage (rankStorageBytes) unless borrowed.
uint64_t trialCompressorBytes(uint64_t rowBytes, uint64_t capacity);
uint64_t rankingBytes(uint64_t filtered, uint64_t capacity, bool borrowsStorage = false);
uint64_t rankStorageBytes();

// Size of the level-1 zlib stream of the rectangle's filtered rows, header
// and Adler-32 included, with the filter given (FilterChoice).
uint32_t measureRect(TrialCompressor& trial, const CanvasGeometry& geometry, const uint8_t* image,
                     const FrameRect& rect, uint8_t filter = FilterNone);

// A candidate's trial: the smallest of its level-1 streams over the filters
// of the lever's set, and the filter that gave it (the first on a tie).
struct CandidateMeasure {
    uint32_t size = 0;
    uint8_t filter = FilterNone;
    uint32_t filterSizes[6] = {}; // the trial of each filter of the set, in the set's order
};
CandidateMeasure measureCandidate(TrialCompressor& trial, const CanvasGeometry& geometry, const uint8_t* image,
                                  const FrameRect& rect, uint8_t filtersLever);

// Writes the rectangle's rows to out, each after its filter byte, filtered
// as the choice says (packed first for bit depths below 8); returns
// (rowBytesOf(width) + 1) * height.
uint32_t assembleFiltered(const CanvasGeometry& geometry, const uint8_t* image, const FrameRect& rect,
                          uint8_t* out, uint8_t filter = FilterNone);

// Filters rows that assembleFiltered wrote unfiltered (filter None) for
// the rectangle, in place, as the choice says: the same bytes as
// assembleFiltered with that filter. The frame compressor filters on the
// thread that compresses.
void filterInPlace(const CanvasGeometry& geometry, uint8_t* rows, const FrameRect& rect, uint8_t filter);

// (rowBytesOf(width) + 1) * height: the filtered rows of a rectangle.
uint64_t filteredRectSize(const CanvasGeometry& geometry, const FrameRect& rect);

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
// The compressor's ranking storage, made on first use; null when it cannot
// be made.
MethodStorage* rankStorageOf(FinalCompressor& compressor);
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

// With the final-stream levers, the method's stream at compressor.output
// gives way to a smaller one of the same rows: zlib's level 9 (bestStream)
// and Zopfli's (zopfliPostPass; skipped when the process cannot map the
// memory Zopfli may take). Each depends only on the rows, so the choice is
// the same on every thread.
ErrorCode compressMoreStreams(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m, const Levers& levers,
                              CompressionMethod method, CancelFlag cancel);

// What those further streams take beside the method's work: the spare
// buffer and Zopfli's work.
uint64_t moreStreamsWorkBytes(const Levers& levers, CompressionMethod method, uint64_t n, uint64_t capacity);

// Zopfli's iterations in the post-pass of the slowest level.
constexpr int32_t zopfliPostPassIterations = 15;

// What a final compressor keeps from job to job for this method: its
// level-9 stream and the method's storage.
uint64_t finalCompressorStorageBytes(CompressionMethod method, int32_t iterations);

// What one final compression of n filtered bytes takes beside that storage:
// the output buffer of its stream (capacity bytes) and the method's work.
uint64_t finalCompressionWorkBytes(CompressionMethod method, uint64_t n, uint64_t capacity);

} // namespace vireloop
