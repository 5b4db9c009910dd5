// The canvas: the logical screen in the output pixel format, on which the
// images are painted as a GIF viewer shows them, with transparency,
// interlaced rows and the GIF disposal methods.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vireloop_types.h"
#include "gif/color_analysis.h"
#include "gif/gif_reader.h"

namespace vireloop {

struct Canvas {
    uint8_t* pixels = nullptr; // width x height x bytesPerPixel, rows without gaps
    uint8_t* saved = nullptr;  // the canvas before the current image
    uint32_t width = 0, height = 0;
    int bytesPerPixel = 1;
    size_t bytes() const { return static_cast<size_t>(width) * height * static_cast<size_t>(bytesPerPixel); }
};

// The image row that the j-th delivered row of an interlaced image of height
// h goes to (GIF passes: every 8th row from 0, every 8th from 4, every 4th
// from 2, every 2nd from 1).
uint32_t interlacedRow(uint32_t j, uint32_t h);

void clearToKey(Canvas& canvas, const OutputFormat& format);

// Paints the first `decoded` indices of an image. Parts of the image outside
// the logical screen are clipped; rows that were never decoded (data cut
// short) are left as they are.
void paintImage(Canvas& canvas, const DecodedImage& d, const IndexMap& map, const OutputFormat& format);

// The image rectangle clipped to the screen (width or height 0 when outside):
// the only pixels that painting or disposing the image can change.
FrameRect visibleRect(const Canvas& canvas, const ImageDescriptor& image);

// Keeps the part of the canvas that the image can paint (its rectangle,
// clipped to the screen) in `saved`, for an image to be disposed with
// Disposal::Previous.
void saveImageArea(Canvas& canvas, const ImageDescriptor& image);

// Disposal::Background fills the image rectangle (clipped) with the key;
// Disposal::Previous restores the canvas from before the image (the area
// saveImageArea kept, the only part painting can change); the others do
// nothing.
void applyDisposal(Canvas& canvas, Disposal disposal, const ImageDescriptor& image, const OutputFormat& format);

} // namespace vireloop
