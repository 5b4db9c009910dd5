// The PNG / APNG reader: every standard PNG (ISO/IEC 15948, W3C third
// edition) and the animation extension (APNG 1.0), decoded frame by frame
// into RGBA as a viewer shows each frame.
//
// Use:
//
//     PngReader r;
//     if (PngError e = r.open(PngSource::file(path), limits); !e.ok()) ...
//     const PngInfo& info = r.info();       // header, frame count, plays, palette
//     PngFrame f;
//     while (r.next(f) == PngStep::Frame)   // the default image (if outside
//         use(f.shown, f.pixels, f.rect);   // the animation), then each frame
//     if (r.step() == PngStep::Failed) ... r.error().message ...
//     r.restart();                          // the same frames again
//
// open reads the signature, IHDR and every chunk up to the image data, and
// sets up the buffers; next decodes one frame's data and composes it, and
// after the last frame reads on to IEND (End). Memory does not grow with
// the number of frames: one frame's pixels, the canvas and, once a frame
// asks for dispose_op PREVIOUS, the saved canvas (pngDecodeMemory), two
// rows and zlib's state; the image data are inflated row by row.
//
// restart goes back to the first frame by reading the input again from its
// first byte. A pass that reaches IEND after the first one that did must
// have read the same bytes (count and CRC-32) from an unchanged file
// (size and modification time), else it fails with InputChanged; so must
// the header read again by restart. A failure of a later pass on a file
// that changed is reported as InputChanged too.
//
// What is kept for a writer: the colour chunks (gAMA, cHRM, sRGB, iCCP,
// cICP, mDCV, cLLI), which change what a viewer shows; tEXt, zTXt, iTXt,
// eXIf, tIME and pHYs, which do not; and unknown ancillary chunks that are
// safe to copy. Unknown ancillary chunks that are not safe to copy (their
// meaning depends on the image data, which a re-encoding changes: bKGD,
// hIST, sBIT, sPLT among the standard ones) are dropped with a warning;
// unknown critical chunks are refused (Unsupported). The first pass keeps
// them; later passes check them as they pass.
//
// Rules enforced, each failure a sentence naming what is wrong: the
// signature; IHDR first (size, bit depth per colour type, methods); every
// CRC-32; chunk lengths up to 2^31 - 1; PLTE once, before the image data,
// for colour type 3 required (at most 2^depth entries) and for grey types
// refused; tRNS once, after PLTE, before the image data, of the colour
// type's size (for type 3 at most one entry per palette entry), refused
// with alpha channels; the colour chunks once each and before PLTE and the
// image data; IDAT chunks consecutive; acTL before the image data, with 1
// to 2^31 - 1 frames; fcTL and fdAT only with acTL, their sequence numbers
// 0, 1, 2, ... without gap or repeat, each frame inside the canvas with
// known ops, a first frame before IDAT covering the canvas, every frame
// with data (fdAT chunks consecutive), as many frames as acTL announces;
// IEND present and empty; the image data exactly what the rows take.
// Bytes after IEND are not read.
//
// Hostile input: the image's size is checked against the caller's pixel
// and memory limits before anything large is allocated, a kept chunk's size
// against what memory is left and against what the input still holds, the
// zlib output against the frame's size, and every loop ends with the
// input; nothing throws out of the reader (allocation failures become
// NoMemory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/vireloop_types.h"
#include "png/png_error.h"
#include "png/png_format.h"
#include "png/png_input.h"

namespace vireloop {

struct PngLimits {
    // Canvas pixels (width x height) at most.
    uint64_t maxPixels = uint64_t{1} << 28;
    // The reader's memory at most: pngDecodeMemory and the chunks it keeps.
    uint64_t maxMemory = uint64_t{4} << 30;
};

struct PngHeader {
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 8;
    ColorType colorType = ColorType::Rgba;
    bool interlaced = false;
    friend bool operator==(const PngHeader&, const PngHeader&) = default;
};

// Bytes the reader allocates for an image: one frame's RGBA pixels, and for
// an animation the canvas and the saved canvas of dispose_op PREVIOUS; its
// rows and zlib's state.
uint64_t pngDecodeMemory(const PngHeader& header, bool animated);

enum class PngChunkRole {
    Color,      // changes what a viewer shows
    Metadata, // a standard chunk that leaves the pixels shown as they are
    Unknown,  // an unknown chunk that is safe to copy; a viewer that does not know it ignores it
};

// Where a kept chunk stood in the file: a writer puts it back in the same place.
enum class PngChunkPlace { BeforePalette, BeforeImageData, AfterImageData };

struct PngKeptChunk {
    std::string type; // four letters
    std::vector<uint8_t> data;
    PngChunkRole role = PngChunkRole::Metadata;
    PngChunkPlace place = PngChunkPlace::BeforeImageData;
    bool changesPixels() const { return role == PngChunkRole::Color; }
};

struct PngInfo {
    PngHeader header;
    uint8_t sampleBytes = 1;  // bytes per RGBA sample of the decoded pixels: 2 for bit depth 16
    bool animated = false;    // an acTL chunk
    uint32_t frameCount = 1;  // frames of the animation (acTL num_frames); 1 for a still image
    uint32_t plays = 1;       // acTL num_plays, 0 meaning forever; 1 for a still image
    // False when the IDAT image comes before the first fcTL: a default image
    // that viewers without APNG support show, not a frame of the animation.
    bool defaultImageInAnimation = true;
    std::vector<uint8_t> palette;      // PLTE: RGB triples (for colour types 2 and 6 a suggestion)
    std::vector<uint8_t> transparency; // tRNS as stored
    // In file order; complete once the first pass has reached IEND.
    std::vector<PngKeptChunk> chunks;
    // Chunks dropped, one line per chunk type.
    std::vector<std::string> warnings;
};

// RGBA rows without gaps; 16-bit samples as two bytes, most significant first.
struct PngImageView {
    uint32_t width = 0, height = 0;
    uint8_t sampleBytes = 1;
    const uint8_t* rgba = nullptr;
    size_t rowBytes() const { return size_t{width} * 4 * sampleBytes; }
};

struct PngFrame {
    bool defaultImage = false; // the default image outside the animation
    uint32_t index = 0;        // the frame of the animation, from 0 (0 also for the default image)
    FrameRect rect;            // the frame's place on the canvas
    // The ops as they act: dispose_op PREVIOUS on the first frame acts as
    // BACKGROUND and is given as such. A still image: NONE and SOURCE.
    PngDispose dispose = PngDispose::None;
    PngBlend blend = PngBlend::Source;
    // delay_num / delay_den seconds; a delay_den of 0 in the file is given
    // as 100. A still image, and the default image: 0 / 100.
    uint16_t delayNum = 0, delayDen = 100;
    PngImageView pixels; // the frame's own decoded pixels, rect's size
    // The canvas as a viewer shows it once this frame is composed; for the
    // default image outside the animation, and for a still image, pixels.
    PngImageView shown;
};

enum class PngStep { Frame, End, Failed };

class PngReader {
public:
    PngReader();
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads up to the first image data. NotPng when the signature is wrong;
    // every other failure as the header comment says.
    PngError open(const PngSource& source, const PngLimits& limits = {});
    const PngInfo& info() const;

    // The next frame into frame (whose views stay valid until the next call
    // of next, restart or open), End after IEND, or Failed (see error);
    // Failed and End repeat until restart.
    PngStep next(PngFrame& frame);
    PngStep step() const;
    const PngError& error() const;

    // Back before the first frame (see the header comment).
    PngError restart();

    // CRC-32 of the bytes this pass has read (0 for memory), for a caller
    // that compares passes itself.
    uint32_t inputChecksum() const;
    // The file's size and modification time are those it had when opened
    // (always true for memory).
    bool inputUnchanged() const;
    // The opened file as the system knows it; zeros for memory.
    FileIdentity inputIdentity() const;
    // The input's size in bytes (a file's as it was when opened).
    uint64_t inputSize() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace vireloop
