/*
 * Composes decoded GIF images one after another on a canvas of 32-bit pixels and tells for each
 * whether the frame shown equals the one before. resetFirstPassCanvas has to run first, since it
 * sizes the planes that composeImage works in. Each composeImage call then saves, paints, compares
 * and disposes in that order, which leaves the canvas ready for the next image. The count of
 * cleared pixels and the rectangle of the last disposal carry over between calls and spare a scan
 * of the whole canvas.
 */
#include "gif/first_pass_canvas.h"

#include <algorithm>
#include <cstring>

#include "gif/canvas.h"

namespace vireloop {

namespace {

// The image rectangle clipped to the screen; width or height 0 when outside.
FrameRect clippedRect(const FirstPassCanvas& canvas, const ImageDescriptor& image) {
    // Tested before the subtractions below, which would wrap round as unsigned for an image beyond
    // the screen. On a canvas 100 wide, an image at left 90 and 30 wide is cut to 10.
    if (image.left >= canvas.width || image.top >= canvas.height || image.width == 0 || image.height == 0)
        return FrameRect{0, 0, 0, 0};
    return FrameRect{int32_t{image.left}, int32_t{image.top}, static_cast<int32_t>(std::min<uint32_t>(image.width, canvas.width - image.left)),
                     static_cast<int32_t>(std::min<uint32_t>(image.height, canvas.height - image.top))};
}

bool emptyRect(const FrameRect& r) { return r.width <= 0 || r.height <= 0; }

FrameRect unionRect(const FrameRect& a, const FrameRect& b) {
    // An empty rectangle must not enter the minimum: {0, 0, 0, 0} would stretch a rectangle at 50,
    // 50 back to the origin.
    if (emptyRect(a))
        return b;
    if (emptyRect(b))
        return a;
    const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return FrameRect{x0, y0, x1 - x0, y1 - y0};
}

size_t at(const FirstPassCanvas& canvas, int32_t x, int32_t y) {
    return static_cast<size_t>(y) * canvas.width + static_cast<size_t>(x);
}

} // namespace

uint64_t firstPassCanvasBytes(uint32_t width, uint32_t height, bool findIdentical, bool keepFirstFrame) {
    const uint64_t plane = uint64_t{width} * height * sizeof(uint32_t);
    // pixels and saved are always there. At 100 x 50 with both options that makes 4 planes of
    // 20000 bytes, 80000 in all.
    return plane * (2u + (findIdentical ? 1u : 0u) + (keepFirstFrame ? 1u : 0u));
}

void resetFirstPassCanvas(FirstPassCanvas& canvas, uint32_t width, uint32_t height, bool findIdentical,
                          bool keepFirstFrame) {
    const size_t n = static_cast<size_t>(width) * height;
    canvas.width = width;
    canvas.height = height;
    canvas.pixels.assign(n, clearedPixel);
    canvas.saved.assign(n, clearedPixel);
    canvas.previous.assign(findIdentical ? n : 0, clearedPixel);
    canvas.firstFrame.clear();
    // Sets aside capacity only: the vector stays empty until the first image is composed, and that
    // copy then needs no allocation.
    canvas.firstFrame.reserve(keepFirstFrame ? n : 0);
    canvas.findIdentical = findIdentical;
    canvas.keepFirstFrame = keepFirstFrame;
    canvas.clearedPixels = n;
    canvas.transparencyShows = false;
    canvas.images = 0;
    canvas.disposed = FrameRect{0, 0, 0, 0};
}

bool composeImage(FirstPassCanvas& canvas, const DecodedImage& d) {
    const ImageDescriptor& image = d.image;
    const uint8_t* indices = d.indices;
    size_t decoded = d.decoded;
    const ColorTable& table = *d.table;
    const Disposal disposal = d.disposal;
    const FrameRect area = clippedRect(canvas, image);
    // Has to come before painting, while the area still holds what the disposal at the end puts
    // back.
    if (disposal == Disposal::Previous)
        for (int32_t y = area.y; y < area.y + area.height; ++y)
            std::memcpy(&canvas.saved[at(canvas, area.x, y)], &canvas.pixels[at(canvas, area.x, y)],
                        static_cast<size_t>(area.width) * sizeof(uint32_t));
    if (!emptyRect(area)) {
        uint32_t color[256];
        for (int j = 0; j < 256; ++j)
            color[j] = opaquePixel(table.rgb[j]);
        const uint32_t w = image.width, h = image.height;
        decoded = std::min(decoded, static_cast<size_t>(w) * h);
        // Rounded up so that a last, partly decoded row is painted too: 25 indices at width 10
        // give 3 rows, the third with at most 5 pixels.
        const uint32_t rows = static_cast<uint32_t>((decoded + w - 1) / w);
        // -1 equals no index, as src[x] is 0 to 255, so an image without transparency paints every
        // decoded pixel.
        const int tp = d.transparent ? d.transparentIndex : -1;
        for (uint32_t j = 0; j < rows; ++j) {
            const uint32_t y = image.top + (image.interlaced() ? interlacedRow(j, h) : j);
            // Not the end of the loop: interlaced rows do not come in ascending order, so a later
            // one can lie on the screen again.
            if (y >= canvas.height)
                continue;
            const uint8_t* src = indices + static_cast<size_t>(j) * w;
            const uint32_t n = static_cast<uint32_t>(
                std::min<size_t>(static_cast<size_t>(area.width), decoded - static_cast<size_t>(j) * w));
            uint32_t* dst = &canvas.pixels[at(canvas, area.x, static_cast<int32_t>(y))];
            for (uint32_t x = 0; x < n; ++x) {
                if (src[x] == tp)
                    continue;
                // An opaque pixel is never 0 because its top byte is 0xFF, so the count drops just
                // once when a cleared pixel is painted over.
                if (dst[x] == clearedPixel)
                    --canvas.clearedPixels;
                dst[x] = color[src[x]];
            }
        }
    }
    // Asked between painting and disposal, because that is the state a viewer shows.
    if (canvas.clearedPixels != 0)
        canvas.transparencyShows = true;
    bool identical = false;
    if (canvas.findIdentical) {
        // Only the painted area and the area of the last disposal can differ.
        const FrameRect r = canvas.images == 0 ? FrameRect{0, 0, int32_t(canvas.width), int32_t(canvas.height)}
                                               : unionRect(area, canvas.disposed);
        identical = canvas.images != 0;
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            const size_t p = at(canvas, r.x, y), bytes = static_cast<size_t>(r.width) * sizeof(uint32_t);
            // After the first difference the comparing stops but the copying goes on, as previous
            // must hold this whole frame for the next call.
            if (identical && std::memcmp(&canvas.pixels[p], &canvas.previous[p], bytes) != 0)
                identical = false;
            std::memcpy(&canvas.previous[p], &canvas.pixels[p], bytes);
        }
    }
    if (canvas.keepFirstFrame && canvas.images == 0)
        canvas.firstFrame = canvas.pixels;
    canvas.disposed = FrameRect{0, 0, 0, 0};
    if ((disposal == Disposal::Background || disposal == Disposal::Previous) && !emptyRect(area)) {
        for (int32_t y = area.y; y < area.y + area.height; ++y) {
            uint32_t* dst = &canvas.pixels[at(canvas, area.x, y)];
            const uint32_t* from = &canvas.saved[at(canvas, area.x, y)];
            for (int32_t x = 0; x < area.width; ++x) {
                const uint32_t v = disposal == Disposal::Background ? clearedPixel : from[x];
                // Taking the old value out and putting the new one in keeps the count exact: a
                // cleared pixel that stays cleared nets zero.
                if (dst[x] == clearedPixel)
                    --canvas.clearedPixels;
                if (v == clearedPixel)
                    ++canvas.clearedPixels;
                dst[x] = v;
            }
        }
        canvas.disposed = area;
    }
    ++canvas.images;
    return identical;
}

} // namespace vireloop
