/*
 * Blends, clears and copies rectangles of RGBA images row by row, with positions from offsetOf and
 * row lengths from widthBytes. Blending reads a frame packed at the rectangle's own width, while
 * clearing and copying use the canvas width. Bounds are not checked here, so the rectangle must
 * lie inside the canvas.
 */
#include "png/png_compose.h"

#include <cstring>

#include "common/straight_alpha_over.h"

namespace vireloop {

namespace {

// y is widened before the multiplication, so the offset is computed in size_t: canvas width 100, x
// 3, y 2 and 4 bytes give (200 + 3) * 4 = 812.
size_t offsetOf(uint32_t canvasWidth, int32_t x, int32_t y, uint32_t pixelBytes) {
    return (static_cast<size_t>(y) * canvasWidth + static_cast<size_t>(x)) * pixelBytes;
}

size_t widthBytes(const FrameRect& rect, uint32_t pixelBytes) {
    return static_cast<size_t>(rect.width) * pixelBytes;
}

} // namespace

void pngOver8(uint8_t* d, const uint8_t* s) { straightOver8(d, d[3], s, s[3], 3); }

void pngOver16(uint8_t* d, const uint8_t* s) { straightOver16(d, d + 6, s, s + 6, 3); }

void pngBlendFrame(uint8_t* canvas, uint32_t canvasWidth, const uint8_t* frame, const FrameRect& rect,
                   PngBlend blend, uint32_t pixelBytes) {
    const size_t rowBytes = widthBytes(rect, pixelBytes);
    for (int32_t y = 0; y < rect.height; ++y) {
        uint8_t* d = canvas + offsetOf(canvasWidth, rect.x, rect.y + y, pixelBytes);
        const uint8_t* s = frame + static_cast<size_t>(y) * rowBytes;
        if (blend == PngBlend::Source) {
            std::memcpy(d, s, rowBytes);
            continue;
        }
        for (size_t i = 0; i < rowBytes; i += pixelBytes) {
            // Every size but 4 takes the 16-bit path.
            if (pixelBytes == 4)
                pngOver8(d + i, s + i);
            else
                pngOver16(d + i, s + i);
        }
    }
}

void pngClearRect(uint8_t* canvas, uint32_t canvasWidth, const FrameRect& rect, uint32_t pixelBytes) {
    for (int32_t y = 0; y < rect.height; ++y)
        std::memset(canvas + offsetOf(canvasWidth, rect.x, rect.y + y, pixelBytes), 0, widthBytes(rect, pixelBytes));
}

void pngCopyRect(uint8_t* to, const uint8_t* from, uint32_t canvasWidth, const FrameRect& rect,
                 uint32_t pixelBytes) {
    for (int32_t y = 0; y < rect.height; ++y) {
        const size_t at = offsetOf(canvasWidth, rect.x, rect.y + y, pixelBytes);
        // One offset serves both images because they share the canvas width; memcpy needs them not
        // to overlap.
        std::memcpy(to + at, from + at, widthBytes(rect, pixelBytes));
    }
}

} // namespace vireloop
