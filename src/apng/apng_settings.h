// The value types that the parts of the APNG output side share: what a
// conversion asks of it, its failures, the shape of the canvas and the
// decisions that travel from the optimiser through the frame compressor to
// the chunk writer. Nothing here knows any of those parts.
#pragma once

#include <cstdint>
#include <functional>

#include "apng/apng_types.h"
#include "common/core_error.h"

namespace vireloop {

class WorkerPool;

enum DisposeOp : uint8_t { DisposeNone = 0, DisposeBackground = 1, DisposePrevious = 2 };
enum BlendOp : uint8_t { BlendSource = 0, BlendOver = 1 };

// What was written for one frame: the optimiser's choice (its rectangle,
// dispose_op and blend_op name the candidate) and the bytes of its final
// compressed stream.
struct WrittenFrame {
    uint32_t index = 0;
    FrameRect rect;
    uint8_t disposeOp = 0, blendOp = 0;
    uint32_t streamBytes = 0;
};

struct ApngSettings {
    uint32_t width = 0, height = 0; // canvas (logical screen) size
    uint32_t frameCount = 0;
    uint16_t loopCount = 1;         // acTL num_plays
    CompressionMethod method = Method7zip;
    int32_t iterations = 15;
    Levers levers;                  // none: the default layout
    CancelFlag cancel = nullptr;
    const uint16_t* frameDelays = nullptr; // frameCount entries, filled during the second pass
    // Final compressions on this many threads of pool, at most workers + 1
    // frames in flight; 0 (or no pool, or a single frame): every final
    // compression on the calling thread. The output is the same either way.
    uint32_t workers = 0;
    WorkerPool* pool = nullptr;
    // The pool is shared by a run, whose owner counts its workers' long-lived
    // compressor storage (poolWorkerStorageBytes) once for the whole run.
    bool poolStorageCounted = false;
    // Called on the calling thread each time a frame's chunks have been
    // written, with the number of frames written so far.
    std::function<void(uint32_t framesWritten)> frameWritten;
    // When set, also called there with what was written for that frame.
    std::function<void(const WrittenFrame&)> frameDetail;
#ifdef VIRELOOP_TEST_HOOKS
    // Test builds only: one byte in the middle of this frame's zlib stream is
    // inverted before the frame is written (-1: none), so that tests can
    // prove that a damaged output is caught.
    int64_t corruptFrame = -1;
#endif
};

// Why a frame's stream is zlib's level 9 although the method is another.
enum class MethodFallback : uint8_t {
    None,
    NoMemory,      // the method's storage could not be allocated
    EncoderFailed, // the method failed otherwise
};

// Frames whose stream gave way to zlib's level 9, by reason.
struct MethodFallbackCount {
    uint32_t noMemory = 0;
    uint32_t encoderFailed = 0;
    void note(MethodFallback fallback) {
        if (fallback == MethodFallback::NoMemory)
            ++noMemory;
        else if (fallback == MethodFallback::EncoderFailed)
            ++encoderFailed;
    }
};

// A frame as the optimiser decided it: its rectangle of the canvas, how it
// is drawn, and how it is disposed of once the next frame has been decided.
struct DecidedFrame {
    uint32_t frameIndex = 0;
    FrameRect rect;
    uint8_t disposeOp = DisposeNone;
    uint8_t blendOp = BlendSource;
};

// Shape of the canvas and of every canvas-sized image.
struct CanvasGeometry {
    uint32_t width = 0, height = 0;
    uint32_t bytesPerPixel = 1;
    uint32_t rowBytes = 0;           // width * bytesPerPixel
    uint32_t canvasBytes = 0;        // rowBytes * height
    uint32_t filteredImageSize = 0;  // (rowBytes + 1) * height
    uint32_t outputCapacity = 0;     // room for any zlib stream of a rectangle
};

// (width * bytesPerPixel + 1) * height: the filtered rows of a canvas, in 64 bits.
uint64_t filteredSizeOf(uint64_t width, uint64_t height, uint64_t bytesPerPixel);

// The room any zlib stream of n bytes fits in: zlib's bound for n bytes of
// deflate data plus the 6 bytes of its wrapper. Every buffer that holds a
// frame's stream has this size.
uint64_t outputCapacityOf(uint64_t n);

// Fills geometry; false (the canvas is refused) when a size does not fit a
// signed 32-bit integer, which the compressors' interfaces need.
bool computeGeometry(uint32_t width, uint32_t height, uint32_t bytesPerPixel, CanvasGeometry& geometry);

} // namespace vireloop
