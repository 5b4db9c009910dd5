// PNG chunk stream and APNG file layout (PNG 1.2, APNG 1.0), and the chunk
// writer, the last part of the output side: it writes the header, then
// every frame strictly in order as the frame compressor hands it on, then
// the trailer, into the output file.
//
// File order: signature, IHDR, acTL (when animated: more than one frame,
// or a hidden default image), the copied chunks that go before the
// palette, PLTE (indexed), tRNS (not with an alpha channel), the other
// copied chunks, the hidden default image's IDAT when there is one, then
// per frame its fcTL (when animated) and its image data (IDAT for frame 0
// without a hidden default image, else fdAT), then tEXt (when the settings
// give a software text and the noText lever is off) and IEND.
// fcTL and fdAT chunks share one sequence counter, numbered 0, 1, 2, ...
// in file order without gaps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "apng/apng_settings.h"
#include "safe_file/output_file.h"

namespace vireloop {

class TempFileHook;

constexpr uint8_t pngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t maxImageDataPiece = 32768; // data bytes per IDAT / fdAT chunk
constexpr uint32_t frameControlSize = 26;

// Lowers the window field of a zlib header (RFC 1950) to the smallest window
// of at least 256 bytes that holds filteredImageSize bytes, recomputing the
// check bits of FLG and keeping its level and dictionary bits. Never raises
// the window; leaves anything but a deflate header with CINFO <= 7 alone.
void tightenZlibHeader(uint8_t* data, uint32_t size, uint64_t filteredImageSize);

class ChunkWriter {
public:
    ChunkWriter() = default;
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Creates the output (see openOutputFile); hook, when given, hears of
    // the temporary file; rule says what the finished file may replace.
    ErrorCode open(const std::string& outputPath, TempFileHook* hook = nullptr, ReplaceRule rule = {});

    // Signature, IHDR, acTL (frameCount > 1), PLTE and tRNS as the format
    // gives them, and the settings' copied chunks in their places (a chunk
    // that is not ancillary, or one the writer makes itself, is refused:
    // Internal). Keeps what the frames and the trailer need of the
    // settings: the frame count, the delays, the frameWritten callback and
    // the software text.
    ErrorCode writeHeader(const OutputFormat& format, const ApngSettings& settings);

    // With the settings' hiddenDefaultImage, after the header and before
    // any frame: the image outside the animation, its stream as IDAT chunks
    // (cut and tightened as a frame's). Else, or a second time: Internal.
    ErrorCode writeDefaultImage(uint8_t* stream, uint32_t size);

    // The next frame: its fcTL (when animated) with its delay (the
    // settings' or defaultFrameDelay), then its stream as IDAT chunks (frame
    // 0 without a hidden default image) or fdAT chunks of at most 32768 data
    // bytes, after its header has been tightened in place. Frames come in
    // order (after the hidden default image, when there is one: else
    // Internal); then the frameWritten callback hears of it.
    ErrorCode writeFrame(const DecidedFrame& frame, uint8_t* stream, uint32_t size);

    // tEXt ("Software" and the settings' softwareText, unless there is none
    // or the noText lever is on) and IEND, and every byte handed to the
    // system; the file stays open and uncommitted.
    ErrorCode writeTrailer();

    // The file being written opened for reading back (see
    // openOutputForReading): -1 when it is written directly or cannot be
    // opened. The caller closes it.
    int openForReading() const;
    // True when the output is written straight into a device or a pipe.
    bool writtenDirectly() const { return file_.direct; }
    // Moves the finished file into place under the rule given to open (see
    // commitOutputFile).
    ErrorCode commit();
    // Closes the file and removes the temporary file, if any.
    void discard();

    uint64_t bytesWritten() const { return bytesWritten_; }
    uint32_t framesWritten() const { return framesWritten_; }
    // After an OutputOpen or OutputWrite: the system's error number and the
    // path, or why the output was refused.
    const CoreError& error() const { return file_.error; }

private:
    // Writes length, type, data and CRC-32 (over type and data). For "fdAT"
    // the length counts the 4-byte sequence number, which the writer takes
    // from its counter; the caller passes length - 4 payload bytes.
    ErrorCode writeChunk(const char type[4], const uint8_t* data, uint32_t length);
    ErrorCode put(const void* data, size_t size);
    // A stream as chunks of type "IDAT" or "fdAT", tightened and cut.
    ErrorCode writeImageData(bool sequenced, uint8_t* stream, uint32_t size);

    OutputFile file_;
    uint32_t sequenceCounter_ = 0;
    uint64_t bytesWritten_ = 0; // handed to the file so far
    uint32_t frameCount_ = 0;
    bool animated_ = false;          // acTL and an fcTL before every frame
    bool hiddenDefault_ = false;     // a default image outside the animation is due first
    bool defaultWritten_ = false;
    uint64_t filteredImageSize_ = 0; // of the whole canvas: the window every stream needs at most
    bool oneDataChunk_ = false;      // each frame's stream in one chunk instead of 32 KiB pieces
    std::string softwareText_;       // the tEXt chunk's text; empty: no tEXt chunk
    const FrameDelay* frameDelays_ = nullptr;
    std::function<void(uint32_t)> frameWritten_;
    std::function<void(const WrittenFrame&)> frameDetail_;
    uint32_t framesWritten_ = 0;
#ifdef VIRELOOP_TEST_HOOKS
    int64_t corruptFrame_ = -1;
#endif
};

} // namespace vireloop
