// The first pass's own canvas: every image composed as a GIF viewer shows
// it, in the GIF's colours (the output format is not known yet), for the
// decisions that depend on the frames as they are shown: whether the cleared
// canvas ever shows, and which consecutive frames are identical. It exists
// only when such a decision is wanted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/vireloop_types.h"
#include "gif/gif_reader.h"

namespace vireloop {

// A shown pixel: 0 for the cleared canvas, else 0xFF000000 | red | green << 8 | blue << 16.
constexpr uint32_t clearedPixel = 0;
inline uint32_t opaquePixel(const uint8_t* rgb) {
    return 0xFF000000u | rgb[0] | (uint32_t{rgb[1]} << 8) | (uint32_t{rgb[2]} << 16);
}

struct FirstPassCanvas {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;   // the canvas after the current image
    std::vector<uint32_t> saved;    // the area of an image disposed to the previous canvas
    std::vector<uint32_t> previous; // the frame shown before the current one (identical frames only)
    std::vector<uint32_t> firstFrame; // the first frame shown (keepFirstFrame only)
    bool findIdentical = false;
    bool keepFirstFrame = false;
    uint64_t clearedPixels = 0;     // pixels of the cleared canvas in pixels
    bool transparencyShows = false; // some frame shown so far has a cleared pixel
    uint32_t images = 0;            // images composed so far
    FrameRect disposed{};           // what the last disposal changed
};

// The memory of a canvas of width x height with these parts.
uint64_t firstPassCanvasBytes(uint32_t width, uint32_t height, bool findIdentical, bool keepFirstFrame);

// Allocates the canvas and clears it (std::bad_alloc when memory fails).
void resetFirstPassCanvas(FirstPassCanvas& canvas, uint32_t width, uint32_t height, bool findIdentical,
                          bool keepFirstFrame);

// Paints the first `decoded` indices of an image (clipped to the screen,
// rows that were never decoded left as they are), notes whether the frame
// shown then has a cleared pixel, and applies the image's disposal for the
// next image. True when findIdentical is set and the frame shown equals the
// one before it (never for the first image).
bool composeImage(FirstPassCanvas& canvas, const DecodedImage& d);

} // namespace vireloop
