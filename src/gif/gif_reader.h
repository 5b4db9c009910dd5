// The GIF container (GIF87a / GIF89a): header, logical screen descriptor,
// colour tables and the block stream. Reads a few bytes at a time from the
// input; an image's LZW data is left for decodeLzw.
#pragma once

#include <cstdint>

#include "gif/gif_input.h"

namespace vireloop {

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
    int disposal = 0;         // effective disposal 0 to 3 of the next image
    uint16_t delay = 0;
    bool seenSinceImage = false;
};

struct ImageDescriptor {
    uint16_t left = 0, top = 0, width = 0, height = 0;
    uint8_t flags = 0;
    int localTableSize = 0;   // 0 without a local table
    bool interlaced() const { return (flags & 0x40) != 0; }
};

enum class ScreenStatus { Ok, SignatureUnreadable, WrongSignature, CutShort };
enum class BlockKind { Extension, Image, End, CutShort };
enum class Pass { First, Second };

ScreenStatus readScreen(GifInput& in, GifScreen& screen);

BlockKind nextBlock(GifInput& in);

// Reads the label and the whole extension. In the second pass a graphic
// control sets the disposal and the delay of the image that follows:
// frameDelays[frameIndex] when frameIndex < frameCount. In the first pass a
// "NETSCAPE2.0" application extension sets loopCount.
bool readExtension(GifInput& in, Pass pass, GraphicControl& control, uint16_t& loopCount,
                   uint32_t frameIndex, uint16_t* frameDelays, uint32_t frameCount);

// Reads the descriptor and the local table over a copy of the global table.
bool readImageDescriptor(GifInput& in, const GifScreen& screen, ImageDescriptor& image,
                         ColorTable& current);

// Effective disposal of a raw GIF disposal value: 4 to 7 act as 3 (restore
// previous), and a 3 before the first image acts as 2 (there is nothing to
// restore but the cleared canvas).
int effectiveDisposal(int raw, bool beforeFirstImage);

} // namespace vireloop
