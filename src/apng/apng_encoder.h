// The APNG output side of one conversion: frame optimiser, image data
// compression and the chunk writer, with all of their state in one object
// so that several conversions can run side by side in one process.
//
// The driver calls, in this order:
//   allocateFrameImages, openOutputFile, writeFileHeader, setUpCompression,
//   beginFrames, optimiseFrame for every frame, finishFrames, endCompression,
//   writeFileTrailer.
// After any failure it calls abandonOutput, which closes and removes the
// temporary output so that an existing output file is never damaged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apng/apng_types.h"

namespace vireloop {

enum class ApngError {
    None,
    OpenFailed,       // the output (or its temporary file) cannot be created
    WriteFailed,      // a write, flush, close or the final rename failed
    NoMemory,         // a buffer could not be allocated
    CompressorFailed, // a zlib stream could not be set up
    Cancelled,        // a stop was requested
    NoMemoryForMethod, // the method's working memory is not available (Zopfli is never called without it)
};

class TempFileHook;
class WorkerPool;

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

struct ApngEncoderState; // defined by the implementation

class ApngEncoder {
public:
    ApngEncoder();
    ~ApngEncoder(); // releases everything; removes an uncommitted temporary file
    ApngEncoder(const ApngEncoder&) = delete;
    ApngEncoder& operator=(const ApngEncoder&) = delete;
    ApngEncoderState& state() { return *state_; }
private:
    std::unique_ptr<ApngEncoderState> state_;
};

// The identification written in the tEXt chunk under the keyword "Software".
extern const char identificationText[];

// Allocates the optimiser's five canvas-sized images (canvasBytes each).
ApngError allocateFrameImages(ApngEncoder& enc, uint64_t canvasBytes);

// Prepares the output: a temporary file beside the output (or beside the
// target of a symbolic link; an existing non-regular file is written directly).
// hook, when given, hears of the temporary file (see TempFileHook).
ApngError openOutputFile(ApngEncoder& enc, const std::string& outputPath, TempFileHook* hook = nullptr);

// Signature, IHDR, acTL (frameCount > 1), PLTE and tRNS as the format gives them.
ApngError writeFileHeader(ApngEncoder& enc, const OutputFormat& format, const ApngSettings& settings);

// The trial (level 1) and final (level 9) zlib streams and the four buffers.
ApngError setUpCompression(ApngEncoder& enc, const OutputFormat& format, const ApngSettings& settings);

void beginFrames(ApngEncoder& enc);

// Called for every frame in order once the canvas holds it (W x H x bytesPerPixel).
// changed: rectangles that cover every pixel in which the canvas may differ
// from the previous frame's canvas (null: anywhere); with them the work per
// frame follows the changed area rather than the whole canvas.
ApngError optimiseFrame(ApngEncoder& enc, const uint8_t* canvas, uint32_t frameIndex,
                        const FrameRect* changed = nullptr, int changedCount = 0);

// Writes the pending (last) frame.
ApngError finishFrames(ApngEncoder& enc);

void endCompression(ApngEncoder& enc);

// tEXt and IEND, then closes the file and moves it into place.
ApngError writeFileTrailer(ApngEncoder& enc);

// writeFileTrailer in two steps, so that the finished file can be read back
// before it replaces anything: writeTrailerChunks writes tEXt and IEND and
// hands every byte to the system; openWrittenOutput then opens the file for
// reading (-1 when it is written directly, as a device or a pipe is, or
// cannot be opened; the caller closes it); commitOutput moves it into place.
ApngError writeTrailerChunks(ApngEncoder& enc);
int openWrittenOutput(ApngEncoder& enc);
// True when the output is written straight into a device or a pipe.
bool outputWrittenDirectly(ApngEncoder& enc);
// replace false: an output that exists by then is left alone and the commit
// fails (the system's "File exists").
ApngError commitOutput(ApngEncoder& enc, bool replace = true);

// After a failure: closes and removes the temporary output.
void abandonOutput(ApngEncoder& enc);

// The bytes written to the output so far: after writeFileTrailer, the
// file's size, also for a device or a pipe, whose size the system does not know.
uint64_t outputBytesWritten(ApngEncoder& enc);
// After an OpenFailed or WriteFailed: what the system said about it, or why
// the output was refused; empty when there is nothing to add.
const std::string& outputProblem(ApngEncoder& enc);
// Frames whose 7zip stream gave way to zlib's level 9 because the optimal
// encoder failed, by reason, so far.
struct MethodFallbackCount {
    uint32_t noMemory = 0;
    uint32_t encoderFailed = 0;
};
MethodFallbackCount methodFallbacks(ApngEncoder& enc);

// Bytes the APNG side will allocate for a canvas of this size and format
// (frame images, compression buffers, encoder storage, Zopfli's work), for
// the memory budget. With workers, each frame in flight counts, and so does
// each worker's compressor: its storage unless settings.poolStorageCounted,
// its output buffer and work for as many of this conversion's frames as can
// be compressed at once.
uint64_t apngMemoryNeeded(const OutputFormat& format, const ApngSettings& settings);

// The storage that one worker of a pool keeps from job to job for this
// method: its zlib stream and, for 7zip, the optimal encoder's.
uint64_t poolWorkerStorageBytes(CompressionMethod method, int32_t iterations);

} // namespace vireloop
