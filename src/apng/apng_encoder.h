// The APNG output side of one conversion, a one-way chain of three parts:
// the frame optimiser decides each frame's encoding and hands it on, the
// frame compressor compresses it (on a pool's threads or on the calling
// thread), and the chunk writer writes the frames strictly in order. All of
// their state lives in one ApngEncoder, so that several conversions can run
// side by side in one process.
//
// The driver calls, in this order:
//   allocateFrameImages, startOutput, (writeDefaultImage,) optimiseFrame for every frame,
//   finishOutput, then (to read the file back before it replaces anything)
//   openWrittenOutput, and commitOutput.
// After any failure it calls abandonOutput, which closes and removes the
// temporary output so that an existing output file is never damaged. The
// first failure is kept: every later call repeats it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "apng/apng_settings.h"
#include "apng/apng_types.h"
#include "safe_file/output_file.h"

namespace vireloop {

class TempFileHook;

class ApngEncoder {
public:
    ApngEncoder();
    ~ApngEncoder(); // releases everything; removes an uncommitted temporary file
    ApngEncoder(const ApngEncoder&) = delete;
    ApngEncoder& operator=(const ApngEncoder&) = delete;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    friend struct ApngEncoderAccess; // the operations below
};

// Allocates the optimiser's five canvas-sized images (canvasBytes each).
ErrorCode allocateFrameImages(ApngEncoder& enc, uint64_t canvasBytes);

// Sets up the frame compressor (on settings.pool when there is one and
// settings.workers are planned, else on the calling thread) and the
// optimiser's trial compressor, then creates the output (a temporary file
// beside it or beside the target of a symbolic link; an existing non-regular
// file is written directly; hook, when given, hears of the temporary file;
// rule says what the finished file may replace, see ReplaceRule)
// and writes its signature, IHDR, acTL (when animated), the copied chunks,
// PLTE and tRNS (see ChunkWriter::writeHeader).
// Where the levers allow a bit depth below 8, the compressors and the header
// wait for the first frame, whose rows decide the depth by measured size.
// Canvases whose sizes do not fit 32 bits, or that disagree with the
// allocated images, are refused (NoMemory) before anything is created.
ErrorCode startOutput(ApngEncoder& enc, const std::string& outputPath, const OutputFormat& format,
                      const ApngSettings& settings, TempFileHook* hook = nullptr, ReplaceRule rule = {});

// With settings.hiddenDefaultImage, after startOutput and before the first
// frame: the image outside the animation, a whole canvas (W x H x
// bytesPerPixel) in the output's format, written with the method; Internal
// without that setting or a second time, and a frame before it fails.
ErrorCode writeDefaultImage(ApngEncoder& enc, const uint8_t* image);

// Called for every frame in order once the canvas holds it (W x H x bytesPerPixel).
// changed: rectangles that cover every pixel in which the canvas may differ
// from the previous frame's canvas (null: anywhere); with them the work per
// frame follows the changed area rather than the whole canvas.
ErrorCode optimiseFrame(ApngEncoder& enc, const uint8_t* canvas, uint32_t frameIndex,
                        const FrameRect* changed = nullptr, int changedCount = 0);

// Writes the frames still pending, releases the compressors and the frame
// images, then writes tEXt and IEND and hands every byte to the system; the
// file stays uncommitted. openWrittenOutput then opens it for reading (-1 when it is
// written directly, as a device or a pipe is, or cannot be opened; the
// caller closes it); commitOutput moves it into place.
ErrorCode finishOutput(ApngEncoder& enc);
int openWrittenOutput(ApngEncoder& enc);
// True when the output is written straight into a device or a pipe.
bool outputWrittenDirectly(ApngEncoder& enc);
// Under the rule given to startOutput: a file at the output's name that it
// keeps is left alone and the commit fails (SameFile for a protected file,
// else OutputExists).
ErrorCode commitOutput(ApngEncoder& enc);

// After a failure: closes and removes the temporary output.
void abandonOutput(ApngEncoder& enc);

// The bytes written to the output so far: after finishOutput, the
// file's size, also for a device or a pipe, whose size the system does not know.
uint64_t outputBytesWritten(ApngEncoder& enc);
// After an OutputOpen, OutputWrite or OutputExists: the system's error number and the path
// that failed, or why the output was refused; ok() when nothing was recorded.
const CoreError& outputError(ApngEncoder& enc);
// Frames whose stream gave way to zlib's level 9 because the method failed
// (the optimal encoder's), by reason, so far.
MethodFallbackCount methodFallbacks(ApngEncoder& enc);

// Bytes the APNG side will allocate for a canvas of this size and format
// (frame images, compression buffers, encoder storage, the method's work,
// and the hidden default image's compression when there is one), for the
// memory budget. With workers, each frame in flight counts, and so
// does each worker's compressor: its storage unless
// settings.poolStorageCounted, its output buffer and work for as many of this
// conversion's frames as can be compressed at once.
uint64_t apngMemoryNeeded(const OutputFormat& format, const ApngSettings& settings);

// The storage that one worker of a pool keeps from job to job for this
// method: its zlib stream and the method's own (the optimal encoder's), and
// libdeflate's for ranking when the levers rank finalists.
uint64_t poolWorkerStorageBytes(CompressionMethod method, int32_t iterations, const Levers& levers = {});

} // namespace vireloop
