// The value types that the parts of the APNG output side share: what a
// conversion asks of it, its failures, the shape of the canvas and the
// decisions that travel from the optimiser through the frame compressor to
// the chunk writer. Nothing here knows any of those parts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "apng/apng_types.h"
#include "common/copied_chunk.h"
#include "common/core_error.h"

namespace vireloop {

class WorkerPool;

// What was written for one frame: the optimiser's choice (its rectangle,
// dispose_op and blend_op name the candidate) and the bytes of its final
// compressed stream.
struct WrittenFrame {
    uint32_t index = 0;
    FrameRect rect;
    DisposeOp disposeOp = DisposeNone;
    BlendOp blendOp = BlendSource;
    uint32_t streamBytes = 0;
};

struct ApngSettings {
    uint32_t width = 0, height = 0; // canvas (logical screen) size
    uint32_t frameCount = 0;        // frames of the animation
    uint32_t loopCount = 1;         // acTL num_plays
    // The file starts with an image outside the animation (IDAT without
    // fcTL: what a viewer without animation shows), given to
    // writeDefaultImage before the first frame; every frame's data then goes
    // in fdAT chunks, and the file is animated even with a single frame.
    bool hiddenDefaultImage = false;
    CompressionMethod method = Method7zip;
    int32_t iterations = 15;
    Levers levers;                  // none: the default layout
    // The text of the tEXt chunk under the keyword "Software" (the program
    // and its version); empty: no tEXt chunk.
    std::string softwareText;
    // Written in their place, in this order within each place.
    std::vector<CopiedChunk> copiedChunks;
    CancelFlag cancel = nullptr;
    const FrameDelay* frameDelays = nullptr; // frameCount entries; none: every frame defaultFrameDelay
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
    DisposeOp disposeOp = DisposeNone;
    BlendOp blendOp = BlendSource;
    uint8_t filter = 0; // the rows' PNG filter (FilterChoice)
};

// The PNG filter types of a frame's rows (0 to 4, one type for every row),
// and a choice per row by the smallest sum of absolute differences.
enum FilterChoice : uint8_t {
    FilterNone = 0,
    FilterSub = 1,
    FilterUp = 2,
    FilterAverage = 3,
    FilterPaeth = 4,
    FilterPerRow = 5,
};

// The filters a frame is tried with at each value of Levers::filters: None
// alone; None and Sub; every one. The first of them wins a tie.
struct FilterSet {
    const uint8_t* filters;
    int count;
};
FilterSet filterSetOf(uint8_t filtersLever);

// The bit depth of the image data: the format's (8 or 16), or for indexed
// output when packBits is on the smallest of 1, 2 and 4 that holds every
// palette index.
uint32_t outputBitDepth(const OutputFormat& format, const Levers& levers);

// The most bytes a pixel takes: four 16-bit samples (RGBA).
constexpr uint32_t maxBytesPerPixel = 8;

// Shape of the canvas and of every canvas-sized image.
struct CanvasGeometry {
    uint32_t width = 0, height = 0;
    uint32_t bytesPerPixel = 1;
    uint32_t rowBytes = 0;           // width * bytesPerPixel
    uint32_t canvasBytes = 0;        // rowBytes * height
    uint32_t filteredImageSize = 0;  // (rowBytes + 1) * height
    uint32_t outputCapacity = 0;     // room for any zlib stream of a rectangle
    // 8, or 1, 2 or 4 for an indexed image whose rows are packed (several
    // pixels to a byte, the first in the high bits). The images keep one byte
    // per pixel; the sizes above stay those of 8 bits, an upper bound.
    uint32_t bitDepth = 8;
};

// Bytes of a row of width pixels as the image data holds it: packed for
// bit depths below 8.
uint32_t rowBytesOf(const CanvasGeometry& geometry, uint32_t width);

// The bytes a filter works on: 1 for packed rows, bytesPerPixel otherwise.
uint32_t filterBytesPerPixel(const CanvasGeometry& geometry);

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
