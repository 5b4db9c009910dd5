// PNG image data of a frame rectangle: rows with filter type 0 (None),
// compressed into one zlib stream (RFC 1950).
//
// Two compressors serve the frame optimiser: a trial compressor (zlib level 1,
// fed one row at a time) that only measures candidates, and a final
// compressor that encodes the chosen candidate with the conversion's method.
// The final compression is split in two: assembleFiltered copies the
// rectangle's filtered rows into a buffer, and compressFiltered is a function
// of those bytes, the method and the iteration count only, working on state
// that belongs to one FinalCompressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <zlib.h>

#include "apng/apng_encoder.h"
#include "apng/apng_types.h"
#include "optdeflate/deflate_optimal.h"

namespace vireloop {

// Shape of the canvas and of every canvas-sized image.
struct CanvasGeometry {
    uint32_t width = 0, height = 0;
    uint32_t bytesPerPixel = 1;
    uint32_t rowBytes = 0;           // width * bytesPerPixel
    uint32_t canvasBytes = 0;        // rowBytes * height
    uint32_t filteredImageSize = 0;  // (rowBytes + 1) * height
    uint32_t outputCapacity = 0;     // room for any zlib stream of a rectangle
};

// (rowBytes + 1) * height, in 64 bits.
uint64_t filteredSizeOf(uint64_t width, uint64_t height, uint64_t bytesPerPixel);

// zlib's bound for n bytes of deflate data plus the 6 bytes of its wrapper.
uint64_t outputCapacityOf(uint64_t filteredImageSize);

// Fills geometry; false (the canvas is refused) when a size does not fit a
// signed 32-bit integer, which the compressors' interfaces need.
bool computeGeometry(uint32_t width, uint32_t height, uint32_t bytesPerPixel, CanvasGeometry& geometry);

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
ApngError setUpStream(DeflateStream& s, int level);
void endStream(DeflateStream& s);

struct TrialCompressor {
    DeflateStream stream;                // level 1
    std::unique_ptr<uint8_t[]> output;   // outputCapacity bytes; content unused
    std::unique_ptr<uint8_t[]> row;      // rowBytes + 1, byte 0 is the filter byte 0
};

ApngError setUpTrialCompressor(TrialCompressor& trial, const CanvasGeometry& geometry);
void endTrialCompressor(TrialCompressor& trial);

// Size of the level-1 zlib stream of the rectangle's filtered rows, header
// and Adler-32 included.
uint32_t measureRect(TrialCompressor& trial, const CanvasGeometry& geometry, const uint8_t* image,
                     const FrameRect& rect);

// Copies the rectangle's rows, each after a filter byte 0, to out; returns
// (width * bytesPerPixel + 1) * height.
uint32_t assembleFiltered(const CanvasGeometry& geometry, const uint8_t* image, const FrameRect& rect,
                          uint8_t* out);

// Why a frame's stream is zlib's level 9 although the method is 7zip.
enum class MethodFallback : uint8_t {
    None,
    NoMemory,      // the optimal encoder's storage could not be allocated
    EncoderFailed, // the optimal encoder failed otherwise
};

struct FinalCompressor {
    DeflateStream stream;                // level 9
    OptimalEncoderStoragePtr optimal;    // for Method7zip only
    std::unique_ptr<uint8_t[]> output;   // holds the stream of the frame waiting to be written
    uint32_t capacity = 0;               // room the compressions may use: the canvas's outputCapacity
    uint32_t size = 0;                   // length of the stream in output; 0 when none
    uint32_t allocated = 0;              // bytes at output, at least capacity
    MethodFallback fallback = MethodFallback::None; // of the last compression
};

ApngError setUpFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method);
void endFinalCompressor(FinalCompressor& compressor);

// Readies a long-lived compressor (one of a worker thread) for a job of a
// canvas with this outputCapacity and method: sets up what is missing and
// grows the output when it is too small, keeping what is already there.
// capacity becomes the one given, whatever was allocated before, so that the
// stream (and Zopfli's fallback decision) is the one a fresh compressor makes.
ApngError prepareFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method);

// Releases the output buffer of a long-lived compressor between jobs, so
// that it holds no memory of a conversion that no longer counts it.
void releaseFinalOutput(FinalCompressor& compressor);

// An upper bound of the memory (address space included) that Zopfli takes
// to compress n bytes, its output buffers included.
uint64_t zopfliPeakBytes(uint64_t n);

// Compresses filtered[0, m) into one complete zlib stream at compressor.output and
// sets compressor.size. Zopfli output that is not shorter than the capacity
// gives way to zlib's level 9 stream of the frame, which always fits (a size
// rule, the same on every machine). Zopfli is called only once the process
// can map its peak (zopfliPeakBytes), because it cannot fail cleanly when an
// allocation fails: otherwise NoMemoryForMethod. A failed optimal encoder
// falls back to zlib level 9 for this frame and says why in
// compressor.fallback; a stop request during it gives Cancelled.
ApngError compressFiltered(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m,
                           CompressionMethod method, int32_t iterations, CancelFlag cancel);

// The whole of the image data side of one conversion.
struct ImageCompression {
    CanvasGeometry geometry;
    TrialCompressor trial;
    FinalCompressor finalCompressor;
    std::unique_ptr<uint8_t[]> filtered; // filteredImageSize bytes
};

// withFinal false sets up the trial compressor only: the final compressions
// then run elsewhere (on worker threads with their own compressors).
ApngError setUpImageCompression(ImageCompression& ic, const CanvasGeometry& geometry, CompressionMethod method,
                                bool withFinal = true);
void endImageCompression(ImageCompression& ic);

// Assembles the rectangle of image and compresses it into ic.finalCompressor.
ApngError compressCandidate(ImageCompression& ic, const uint8_t* image, const FrameRect& rect,
                            CompressionMethod method, int32_t iterations, CancelFlag cancel);

} // namespace vireloop
