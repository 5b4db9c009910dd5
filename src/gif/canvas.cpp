/*
 * Paints decoded GIF images into a buffer that it neither allocates nor frees, and undoes them
 * again by their disposal. clearToKey gives the starting state. For an image that is to be undone
 * by restoring, saveImageArea must run before paintImage, and applyDisposal with the same
 * descriptor after it. Saving, disposing and visibleRect share one clipping helper and so agree on
 * the area; paintImage clips row by row because its data may end early.
 */
#include "gif/canvas.h"

#include <algorithm>
#include <cstring>

namespace vireloop {

uint32_t interlacedRow(uint32_t j, uint32_t h) {
    // The unsigned h - 1 below would wrap around for a height of 0.
    if (h == 0)
        return 0;
    // a, b and c are the last delivered rows of the third, second and first pass, so the tests run
    // from the last pass back. With h = 10 they are 4, 2 and 1: j = 1 gives row 8, j = 2 row 4, j
    // = 4 row 6 and j = 5 row 1.
    const uint32_t a = (h - 1) / 2, b = a / 2, c = a / 4;
    if (j > a) return 2 * (j - a) - 1;
    if (j > b) return 4 * (j - b) - 2;
    if (j > c) return 8 * (j - c) - 4;
    return 8 * j;
}

// The canvas's bytes per pixel (1 or 3) as a size, for offsets.
static size_t pixelBytes(const Canvas& canvas) { return static_cast<size_t>(canvas.bytesPerPixel); }

static void fillRow(uint8_t* row, uint32_t n, const OutputFormat& format, int bpp) {
    if (bpp == 1) {
        std::memset(row, static_cast<int>(format.key & 255), n);
        return;
    }
    for (uint32_t x = 0; x < n; ++x) {
        row[3 * x] = format.keyRed;
        row[3 * x + 1] = format.keyGreen;
        row[3 * x + 2] = format.keyBlue;
    }
}

void clearToKey(Canvas& canvas, const OutputFormat& format) {
    const size_t rowBytes = static_cast<size_t>(canvas.width) * pixelBytes(canvas);
    if (canvas.height == 0 || rowBytes == 0)
        return;
    // The first row becomes the pattern that the loop copies down; the return above keeps this
    // write off an empty canvas.
    fillRow(canvas.pixels, canvas.width, format, canvas.bytesPerPixel);
    for (uint32_t y = 1; y < canvas.height; ++y)
        std::memcpy(canvas.pixels + y * rowBytes, canvas.pixels, rowBytes);
}

void paintImage(Canvas& canvas, const DecodedImage& d, const IndexMap& map, const OutputFormat& format) {
    const ImageDescriptor& image = d.image;
    const uint8_t* indices = d.indices;
    size_t decoded = d.decoded;
    const ColorTable& table = *d.table;
    const uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || image.left >= canvas.width || image.top >= canvas.height)
        return;
    // Surplus indices are dropped, so the row count below cannot exceed h.
    decoded = std::min(decoded, static_cast<size_t>(w) * h);
    const uint32_t visibleWidth = std::min<uint32_t>(w, canvas.width - image.left);
    const size_t rowBytes = static_cast<size_t>(canvas.width) * pixelBytes(canvas);
    // Rounded up so that a partly decoded last row is painted too: w = 10 and decoded = 25 give 3
    // rows, the last with 5 pixels.
    const uint32_t rows = static_cast<uint32_t>((decoded + w - 1) / w);
    const bool interlaced = image.interlaced();
    // No 8-bit index equals -1, so without transparency the tests against tp skip nothing.
    const int tp = d.transparent ? d.transparentIndex : -1;
    for (uint32_t j = 0; j < rows; ++j) {
        const uint32_t target = interlaced ? interlacedRow(j, h) : j;
        const uint32_t y = image.top + target;
        // Not a break: interlaced rows jump back up, so a later one can still be visible.
        if (y >= canvas.height)
            continue;
        const uint8_t* src = indices + static_cast<size_t>(j) * w;
        const uint32_t n = static_cast<uint32_t>(
            std::min<size_t>(visibleWidth, decoded - static_cast<size_t>(j) * w));
        uint8_t* dst = canvas.pixels + y * rowBytes + static_cast<size_t>(image.left) * pixelBytes(canvas);
        if (format.colorType == ColorType::Rgb) {
            for (uint32_t x = 0; x < n; ++x) {
                const uint8_t i = src[x];
                if (i == tp)
                    continue;
                dst[3 * x] = table.rgb[i][0];
                dst[3 * x + 1] = table.rgb[i][1];
                dst[3 * x + 2] = table.rgb[i][2];
            }
        } else if (map.identity && tp < 0) {
            // A block copy needs both conditions: a transparent pixel must leave the canvas as it
            // is, even when its index maps to itself.
            std::memcpy(dst, src, n);
        } else {
            for (uint32_t x = 0; x < n; ++x) {
                const uint8_t i = src[x];
                if (i != tp)
                    dst[x] = map.identity ? i : map.map[i];
            }
        }
    }
}

namespace {

// The image rectangle clipped to the screen; empty when outside.
struct Area {
    uint32_t left = 0, top = 0, width = 0, bottom = 0;
    bool empty() const { return width == 0 || bottom <= top; }
};

Area visibleArea(const Canvas& canvas, const ImageDescriptor& image) {
    Area a;
    if (image.left >= canvas.width || image.top >= canvas.height)
        return a;
    a.left = image.left;
    a.top = image.top;
    // The check above keeps this subtraction from wrapping.
    a.width = std::min<uint32_t>(image.width, canvas.width - image.left);
    a.bottom = std::min<uint32_t>(image.top + static_cast<uint32_t>(image.height), canvas.height);
    return a;
}

// Both buffers use the same offsets, so each needs the full canvas size; bytes outside the area
// stay untouched.
void copyArea(const Canvas& canvas, const Area& a, const uint8_t* from, uint8_t* to) {
    const size_t rowBytes = static_cast<size_t>(canvas.width) * pixelBytes(canvas);
    const size_t n = static_cast<size_t>(a.width) * pixelBytes(canvas);
    for (uint32_t y = a.top; y < a.bottom; ++y) {
        const size_t at = y * rowBytes + static_cast<size_t>(a.left) * pixelBytes(canvas);
        std::memcpy(to + at, from + at, n);
    }
}

} // namespace

FrameRect visibleRect(const Canvas& canvas, const ImageDescriptor& image) {
    const Area a = visibleArea(canvas, image);
    if (a.empty())
        return FrameRect{0, 0, 0, 0};
    return FrameRect{int32_t(a.left), int32_t(a.top), int32_t(a.width), int32_t(a.bottom - a.top)};
}

void saveImageArea(Canvas& canvas, const ImageDescriptor& image) {
    const Area a = visibleArea(canvas, image);
    if (!a.empty())
        copyArea(canvas, a, canvas.pixels, canvas.saved);
}

void applyDisposal(Canvas& canvas, Disposal disposal, const ImageDescriptor& image, const OutputFormat& format) {
    const Area a = visibleArea(canvas, image);
    if (a.empty() || (disposal != Disposal::Background && disposal != Disposal::Previous))
        return;
    if (disposal == Disposal::Previous) {
        // Relies on saveImageArea having run for this same image; otherwise older contents of
        // saved would come back.
        copyArea(canvas, a, canvas.saved, canvas.pixels);
        return;
    }
    const size_t rowBytes = static_cast<size_t>(canvas.width) * pixelBytes(canvas);
    for (uint32_t y = a.top; y < a.bottom; ++y)
        fillRow(canvas.pixels + y * rowBytes + static_cast<size_t>(a.left) * pixelBytes(canvas), a.width,
                format, canvas.bytesPerPixel);
}

} // namespace vireloop
