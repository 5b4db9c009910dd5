#include "png/png_compose.h"

#include <cstring>

namespace vireloop {

namespace {

uint16_t loadWide(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void storeWide(uint8_t* p, uint64_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The nearest integer to p / q (q > 0), halves upwards.
template <typename T>
T roundedQuotient(T p, T q) {
    return (2 * p + q) / (2 * q);
}

size_t offsetOf(uint32_t canvasWidth, int32_t x, int32_t y, uint32_t pixelBytes) {
    return (static_cast<size_t>(y) * canvasWidth + static_cast<size_t>(x)) * pixelBytes;
}

size_t widthBytes(const FrameRect& rect, uint32_t pixelBytes) {
    return static_cast<size_t>(rect.width) * pixelBytes;
}

} // namespace

void pngOver8(uint8_t* d, const uint8_t* s) {
    constexpr uint32_t A = 255;
    const uint32_t as = s[3];
    if (as == A) {
        std::memcpy(d, s, 4);
        return;
    }
    if (as == 0)
        return;
    const uint32_t u = as * A, v = uint32_t{d[3]} * (A - as), w = u + v;
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(roundedQuotient(s[c] * u + d[c] * v, w));
    d[3] = static_cast<uint8_t>(roundedQuotient(w, A));
}

void pngOver16(uint8_t* d, const uint8_t* s) {
    constexpr uint64_t A = 65535;
    const uint64_t as = loadWide(s + 6);
    if (as == A) {
        std::memcpy(d, s, 8);
        return;
    }
    if (as == 0)
        return;
    const uint64_t u = as * A, v = loadWide(d + 6) * (A - as), w = u + v;
    for (int c = 0; c < 3; ++c)
        storeWide(d + 2 * c, roundedQuotient(loadWide(s + 2 * c) * u + loadWide(d + 2 * c) * v, w));
    storeWide(d + 6, roundedQuotient(w, A));
}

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
        std::memcpy(to + at, from + at, widthBytes(rect, pixelBytes));
    }
}

} // namespace vireloop
