// Everything one conversion's output side holds, in one object, so that
// conversions can run side by side.
#pragma once

#include "apng/apng_encoder.h"
#include "apng/frame_optimiser.h"
#include "apng/frame_pipeline.h"
#include "apng/image_compression.h"
#include "apng/png_chunks.h"

namespace vireloop {

struct ApngEncoderState {
    ApngSettings settings;
    OutputFormat format;
    CanvasGeometry geometry;
    PngWriter writer;             // output file and sequenceCounter
    ImageCompression compression; // trial and final compressors, buffers
    FrameOptimiser optimiser;     // five images, six candidates, pending frame
    FramePipeline pipeline;       // final compressions on worker threads, when a pool is given
    uint32_t framesWritten = 0;
    MethodFallbackCount fallbacks; // frames whose 7zip stream gave way to zlib's
    ApngError failure = ApngError::None; // the first failure; later calls repeat it
};

// Counts a frame compressed with zlib's level 9 in place of the method.
inline void noteFallback(ApngEncoderState& state, MethodFallback fallback) {
    if (fallback == MethodFallback::NoMemory)
        ++state.fallbacks.noMemory;
    else if (fallback == MethodFallback::EncoderFailed)
        ++state.fallbacks.encoderFailed;
}

} // namespace vireloop
