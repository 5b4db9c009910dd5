// PNG chunk stream and APNG file layout (PNG 1.2, APNG 1.0).
//
// File order: signature, IHDR, acTL (more than one frame), PLTE (indexed),
// tRNS, then per frame its fcTL (more than one frame) and its image data
// (IDAT for frame 0, fdAT for later frames), then tEXt and IEND.
// fcTL and fdAT chunks share one sequence counter, numbered 0, 1, 2, ...
// in file order without gaps.
#pragma once

#include <cstdint>

#include "apng/apng_encoder.h"
#include "apng/apng_types.h"
#include "apng/output_file.h"

namespace vireloop {

constexpr uint8_t pngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t maxImageDataPiece = 32768; // data bytes per IDAT / fdAT chunk
constexpr uint32_t frameControlSize = 26;
constexpr uint16_t delayDenominator = 100;    // GIF delays are hundredths of a second

enum DisposeOp : uint8_t { DisposeNone = 0, DisposeBackground = 1, DisposePrevious = 2 };
enum BlendOp : uint8_t { BlendSource = 0, BlendOver = 1 };

// The chunk stream of one output file.
struct PngWriter {
    OutputFile file;
    uint32_t sequenceCounter = 0;
    uint64_t bytesWritten = 0; // handed to the file so far
};

// The fields of one fcTL chunk apart from its sequence number.
struct FrameControl {
    FrameRect rect;
    uint16_t delayNum = 10;
    uint8_t disposeOp = DisposeNone;
    uint8_t blendOp = BlendSource;
};

// Writes length, type, data and CRC-32 (over type and data). For "fdAT" the
// length counts the 4-byte sequence number, which the writer takes from the
// counter itself; the caller passes length - 4 payload bytes.
ApngError writeChunk(PngWriter& writer, const char type[4], const uint8_t* data, uint32_t length);

ApngError writeFileHeader(PngWriter& writer, const OutputFormat& format, uint32_t width,
                          uint32_t height, uint32_t frameCount, uint16_t loopCount);

// Lowers the window field of a zlib header (RFC 1950) to the smallest window
// of at least 256 bytes that holds filteredImageSize bytes, recomputing the
// check bits of FLG and keeping its level and dictionary bits. Never raises
// the window; leaves anything but a deflate header with CINFO <= 7 alone.
void tightenZlibHeader(uint8_t* data, uint32_t size, uint64_t filteredImageSize);

// Tightens the header of the frame's zlib stream, then writes it as IDAT
// chunks (frame 0) or fdAT chunks (later frames) of at most 32768 data bytes.
ApngError writeImageData(PngWriter& writer, uint32_t frameIndex, uint8_t* data, uint32_t size,
                         uint64_t filteredImageSize);

// fcTL (only when frameCount > 1), then the frame's image data.
ApngError writeFrame(PngWriter& writer, uint32_t frameIndex, uint32_t frameCount,
                     const FrameControl& control, uint8_t* data, uint32_t size,
                     uint64_t filteredImageSize);

// tEXt ("Software" and identificationText) and IEND; then the file is
// closed and moved into place.
ApngError writeFileTrailer(PngWriter& writer);

// The chunks of writeFileTrailer alone: the file stays open and uncommitted.
ApngError writeTrailerChunks(PngWriter& writer);

} // namespace vireloop
