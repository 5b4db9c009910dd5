// The GIF container (GIF87a / GIF89a): header, logical screen descriptor,
// colour tables and the block stream. Reads a few bytes at a time from the
// input; an image's LZW data is left for decodeLzw.
#pragma once

#include <cstdint>
#include <span>

#include "gif/gif_input.h"

namespace vireloop {

// Bytes that introduce the blocks of the stream.
constexpr uint8_t gifExtensionIntroducer = 0x21;
constexpr uint8_t gifImageSeparator = 0x2C;
constexpr uint8_t gifTrailer = 0x3B;

// Labels of the extensions, the byte after the introducer.
constexpr uint8_t gifGraphicControlLabel = 0xF9;
constexpr uint8_t gifApplicationLabel = 0xFF;
constexpr uint8_t gifCommentLabel = 0xFE;
constexpr uint8_t gifPlainTextLabel = 0x01;

// Bits of the packed fields of the screen and image descriptors.
constexpr uint8_t gifColorTableFlag = 0x80;    // a colour table follows
constexpr uint8_t gifInterlacedFlag = 0x40;    // image descriptor only
constexpr uint8_t gifColorTableSizeMask = 0x07; // the table has 2 << (flags & mask) entries

// What happens to an image's area before the next image is painted: the
// effective disposal, as effectiveDisposal derives it from the raw value.
enum class Disposal : uint8_t {
    Unspecified = 0,  // the image stays
    Keep = 1,         // the image stays
    Background = 2,   // the image's rectangle is cleared to the key
    Previous = 3,     // the canvas from before the image comes back
};

struct ColorTable {
    uint8_t rgb[256][3];
};

// Entry j is the grey (j, j, j): the colour of an index beyond every table.
void setGreyTable(ColorTable& table);

struct GifScreen {
    uint16_t width = 0, height = 0;
    uint8_t flags = 0;
    uint8_t backgroundIndex = 0; // read, not used: disposal clears to the key
    uint8_t aspectRatio = 0;     // read, not used
    int globalTableSize = 0;     // 0, or 2 to 256
    ColorTable globalTable;
    uint64_t dataOffset = 0;     // where the first block begins
};

// State of graphic control extensions, kept across images.
struct GraphicControl {
    bool transparent = false;
    uint8_t transparentIndex = 0;
    Disposal disposal = Disposal::Unspecified; // effective disposal of the next image
    uint16_t delay = 0;
    bool seenSinceImage = false;
};

struct ImageDescriptor {
    uint16_t left = 0, top = 0, width = 0, height = 0;
    uint8_t flags = 0;
    int localTableSize = 0;   // 0 without a local table
    bool interlaced() const { return (flags & gifInterlacedFlag) != 0; }
};

// One image as a pass decoded it: where it lies, its colour indices as far
// as the data reached (decoded, at most width x height, in the order of the
// data, so interlaced rows come in their passes), the table they index, its
// transparent index and what happens to its area afterwards.
struct DecodedImage {
    ImageDescriptor image;
    const uint8_t* indices = nullptr;
    size_t decoded = 0;
    const ColorTable* table = nullptr;
    bool transparent = false;
    uint8_t transparentIndex = 0;
    Disposal disposal = Disposal::Unspecified;
};

enum class BlockKind { Extension, Image, End };
enum class Pass { First, Second };

// Reads the header, the logical screen descriptor and the global table.
// Fails with ErrorCode::SignatureUnreadable (fewer than six bytes),
// ErrorCode::WrongSignature, or the failure of a short read
// (shortReadError).
ErrorCode readScreen(GifInput& in, GifScreen& screen);

// Back to the first block for another pass, read from the start of the input
// so that the checksum covers the header and the global table too;
// ErrorCode::ReadError when that cannot be done.
ErrorCode rewindToBlocks(GifInput& in, const GifScreen& screen);

// Reads the byte that introduces the next block into kind. End: the trailer,
// any other byte, or the end of the input met by an earlier read of the pass
// (then no failure unless the system reported a read error). Fails with the
// failure of a short read when the byte is missing.
ErrorCode nextBlock(GifInput& in, BlockKind& kind);

// Where readExtension puts what it reads, while one pass walks the blocks.
struct ExtensionTarget {
    Pass pass = Pass::First;
    uint32_t frameIndex = 0;         // the image that follows: the number of images before it
    GraphicControl& control;         // the graphic control state, kept across images
    uint16_t& loopCount;             // first pass: set by a "NETSCAPE2.0" application extension
    std::span<uint16_t> frameDelays; // one delay per frame (second pass; first pass when merging frames)
};

// Reads the label and the whole extension. A graphic control sets the
// control state of the image that follows, and its delay too (a delay above
// 1): frameDelays[frameIndex] when frameIndex is within frameDelays. In the
// first pass a "NETSCAPE2.0" application extension sets loopCount. Fails
// with the failure of a short read.
ErrorCode readExtension(GifInput& in, const ExtensionTarget& target);

// Reads the descriptor and the local table over a copy of the global table.
// Fails with the failure of a short read.
ErrorCode readImageDescriptor(GifInput& in, const GifScreen& screen, ImageDescriptor& image,
                              ColorTable& current);

// Effective disposal of a raw GIF disposal value: 4 to 7 act as 3 (restore
// previous), and a 3 before the first image acts as 2 (there is nothing to
// restore but the cleared canvas).
Disposal effectiveDisposal(int raw, bool beforeFirstImage);

} // namespace vireloop
