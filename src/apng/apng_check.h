// Reading back a finished PNG / APNG file and composing its frames as an
// APNG viewer shows them (PNG 1.2, APNG 1.0), so that a conversion can
// compare its output with the frames it was meant to show before the output
// replaces anything. Nothing here relies on the writer: the chunk order,
// every CRC-32, the sequence numbers of fcTL and fdAT, each frame's zlib
// stream (with its Adler-32, inflated by zlib) and its filter bytes are
// checked as a reader must.
//
// The canvas starts transparent black and holds one alpha byte per pixel
// beside its colour samples. For the key formats (colour types 0 and 2,
// and 3 whose tRNS holds only 0 and 255) the samples are the file's own
// (one byte per pixel for types 0 and 3, indexed rows of 1, 2 or 4 bits
// unpacked; three for type 2). With real alpha (types 4 and 6, and 3 with a
// partly transparent entry) they are colours (one grey byte for type 4,
// red, green and blue otherwise) composed with the exact OVER of straight
// alpha, and a frame matches a canvas by alpha everywhere and by colour
// where alpha > 0. At bit depth 16 (types 0, 2, 4 and 6, no tRNS) the
// samples hold each pixel as the file does, alpha included, composed and
// matched by the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <zlib.h>

#include "apng/apng_types.h"

namespace vireloop {

// The fcTL fields of a frame (a plain PNG's one frame covers the image).
struct CheckedFrame {
    FrameRect rect;
    uint16_t delayNum = 0, delayDen = 0;
    // As the chunk holds them: a value beyond the named ones makes the frame invalid.
    DisposeOp disposeOp = DisposeNone;
    BlendOp blendOp = BlendSource;
};

enum class CheckStatus {
    Ok,         // ready for the first frame
    Frame,      // the canvas shows the next frame
    End,        // IEND after the last frame, and nothing after it
    Invalid,    // the file breaks a rule of PNG or APNG, or differs from what was expected
    ReadFailed, // the operating system refused a read
    NoMemory,
};

struct ApngCheck {
    int fd = -1; // owned
    std::unique_ptr<uint8_t[]> input;
    size_t inputPos = 0, inputLen = 0;

    // IHDR, PLTE, tRNS and acTL.
    uint32_t width = 0, height = 0;
    ColorType colorType = ColorType::Grey;
    uint32_t bytesPerPixel = 1;        // of the file's rows
    bool straightAlpha = false;        // composed in colours and alpha (see above)
    uint32_t canvasBytesPerPixel = 1;  // of samples: the file's, or the colour samples of each pixel
    uint32_t bitDepth = 8;             // 1, 2 or 4 also for colour type 3; 16 for the others
    uint8_t palette[256][3] = {};
    int paletteSize = 0;
    uint8_t indexAlpha[256] = {};      // colour type 3: the alpha of every index
    bool hasTransparentValue = false;  // colour types 0 and 2: tRNS names a sample value
    uint8_t transparentValue[3] = {};
    bool animated = false;
    uint32_t frameCount = 1, plays = 0; // acTL (1 and 0 for a plain PNG)

    bool hiddenDefault = false;        // a default image outside the animation comes first
    bool defaultRead = false;
    bool showsDefault = false;         // the canvas shows that image

    CheckedFrame frame;                // the frame the canvas shows
    uint32_t framesComposed = 0;
    uint32_t nextSequence = 0;
    std::unique_ptr<uint8_t[]> samples, alpha, savedSamples, savedAlpha;
    std::unique_ptr<uint8_t[]> rows;   // a frame's filtered rows, unfiltered in place
    z_stream stream{};
    bool inflating = false;

    // A chunk whose length and type have been read but not its data.
    bool pending = false;
    uint32_t pendingLength = 0;
    uint8_t pendingType[4] = {};
    bool ended = false;

    ApngCheck() = default;
    ApngCheck(const ApngCheck&) = delete;
    ApngCheck& operator=(const ApngCheck&) = delete;
    ~ApngCheck(); // closes fd and ends the inflate stream
};

// Bytes beginApngCheck allocates for a canvas of this size, for the memory
// budget: for a key format of bytesPerPixel, or for any format.
uint64_t apngCheckMemoryNeeded(uint32_t width, uint32_t height, uint32_t bytesPerPixel);
uint64_t apngCheckMemoryNeeded(uint32_t width, uint32_t height, const OutputFormat& format);

// The bytes of samples per pixel the check's canvas holds for a file of this format.
uint32_t checkCanvasBytesPerPixel(const OutputFormat& format);

// Takes over fd, positioned at the file's start, and reads the signature and
// every chunk before the first frame. The IHDR must give width x height,
// colorType (any output colour type), bit depth 8 (or 1, 2 or 4 when
// Indexed, 16 otherwise), no interlacing; anything else is Invalid, so that the buffers
// are the size the caller planned for. Ancillary chunks before the first
// frame (those copied from an input among them) are read past, their CRCs
// checked.
// With hiddenDefaultImage the file must start with a default image outside
// the animation (IDAT before the first fcTL), which the first
// nextCheckedFrame gives (showsDefault); the animation's frames follow on a
// cleared canvas. Without it such a file is Invalid.
CheckStatus beginApngCheck(ApngCheck& check, int fd, uint32_t width, uint32_t height, ColorType colorType,
                           bool hiddenDefaultImage = false);

// Disposes the frame shown so far, reads the next frame and composes it:
// Frame, then check.frame and the canvas show it; End after the last one.
CheckStatus nextCheckedFrame(ApngCheck& check);

// Whether the check's canvas shows the same image as canvas, W x H pixels
// in format (its key, when it has one, is transparent): alpha everywhere,
// and colour where alpha > 0; transparent pixels match whatever their
// samples.
bool checkedFrameMatches(const ApngCheck& check, const uint8_t* canvas, const OutputFormat& format);

// The same for shown and alpha, a copy of the check's canvas.
bool canvasMatches(const ApngCheck& check, const uint8_t* shown, const uint8_t* alpha, const uint8_t* canvas,
                   const OutputFormat& format);

} // namespace vireloop
