/*
 * Turns a rectangle of an image into filtered PNG rows, in one of two ways. Either all rows are
 * laid out unfiltered and then filtered in place from the bottom up, or a caller goes row by row
 * with rawRow, perRowFilter and filterRow. Both need the row above in its unfiltered form, which
 * dictates the order of the work. No state is kept between calls.
 */
#include "apng/row_filters.h"

#include <cstdlib>
#include <cstring>

namespace vireloop {
namespace {

// The predictor of a filter type for byte i of a row (PNG 1.2, 6.3): a the
// byte bpp to the left, b the one above, c the one above a.
inline uint8_t paeth(int a, int b, int c) {
    // Ties go to a, then b, then c, as PNG requires. With a = 10, b = 20, c = 12, p is 18 and the
    // distances are 8, 2 and 6, so b is returned.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

inline uint8_t predictor(uint8_t type, const uint8_t* cur, const uint8_t* prior, uint32_t i, uint32_t bpp) {
    // Missing neighbours count as 0: the first bpp bytes have nothing to their left, and a null
    // prior means no row above.
    const int a = i >= bpp ? cur[i - bpp] : 0;
    const int b = prior != nullptr ? prior[i] : 0;
    switch (type) {
    case FilterSub: return static_cast<uint8_t>(a);
    case FilterUp: return static_cast<uint8_t>(b);
    case FilterAverage: return static_cast<uint8_t>((a + b) / 2);
    case FilterPaeth: return paeth(a, b, prior != nullptr && i >= bpp ? prior[i - bpp] : 0);
    default: return 0;
    }
}

// Packs width indices (one byte each) into bytes of 8 / depth pixels, the
// first pixel in the high bits, the last byte padded with zero bits.
void packRow(const uint8_t* pixels, uint32_t width, uint32_t depth, uint8_t* out) {
    // With depth 2 a byte takes four pixels: the indices 1, 2, 3, 0, 2 become 0x6C and 0x80.
    const uint32_t perByte = 8 / depth;
    const uint8_t mask = static_cast<uint8_t>((1u << depth) - 1);
    for (uint32_t x = 0; x < width; x += perByte) {
        uint32_t byte = 0;
        for (uint32_t j = 0; j < perByte; ++j)
            byte = (byte << depth) | (x + j < width ? pixels[x + j] & mask : 0u);
        *out++ = static_cast<uint8_t>(byte);
    }
}

} // namespace

void filterRow(uint8_t type, uint8_t* out, const uint8_t* cur, const uint8_t* prior, uint32_t n, uint32_t bpp) {
    if (type == FilterNone) {
        if (out != cur)
            std::memcpy(out, cur, n);
        return;
    }
    // Going from right to left keeps cur[i - bpp] unfiltered when out is cur.
    for (uint32_t i = n; i-- > 0;)
        out[i] = static_cast<uint8_t>(cur[i] - predictor(type, cur, prior, i, bpp));
}

uint8_t perRowFilter(const uint8_t* cur, const uint8_t* prior, uint32_t n, uint32_t bpp) {
    uint8_t best = FilterNone;
    uint64_t bestSum = UINT64_MAX;
    for (uint8_t type = FilterNone; type <= FilterPaeth; ++type) {
        uint64_t sum = 0;
        // Gives up on a type once its sum reaches the best so far, since only a smaller one wins.
        // A filtered byte of 255 counts as 1, being -1 when signed.
        for (uint32_t i = 0; i < n && sum < bestSum; ++i)
            sum += uint64_t(std::abs(static_cast<int8_t>(cur[i] - predictor(type, cur, prior, i, bpp))));
        if (sum < bestSum) {
            bestSum = sum;
            best = type;
        }
    }
    return best;
}

const uint8_t* rawRow(const CanvasGeometry& g, const uint8_t* image, const FrameRect& rect, int32_t r,
                      uint8_t* room) {
    const uint8_t* source = image + size_t(rect.y + r) * g.rowBytes + size_t(rect.x) * g.bytesPerPixel;
    // The result points into the image here but into room below, so a packed row lasts only until
    // room is reused.
    if (g.bitDepth >= 8)
        return source;
    packRow(source, uint32_t(rect.width), g.bitDepth, room);
    return room;
}

uint64_t filteredRectSize(const CanvasGeometry& geometry, const FrameRect& rect) {
    return (uint64_t{rowBytesOf(geometry, uint32_t(rect.width))} + 1) * uint64_t(rect.height);
}

uint32_t assembleFiltered(const CanvasGeometry& geometry, const uint8_t* image, const FrameRect& rect,
                          uint8_t* out, uint8_t filter) {
    const uint32_t bytes = rowBytesOf(geometry, uint32_t(rect.width));
    const uint8_t* source = image + size_t(rect.y) * geometry.rowBytes + size_t(rect.x) * geometry.bytesPerPixel;
    uint8_t* target = out;
    for (int32_t row = 0; row < rect.height; ++row, source += geometry.rowBytes) {
        *target++ = 0;
        if (geometry.bitDepth >= 8)
            std::memcpy(target, source, bytes);
        else
            packRow(source, uint32_t(rect.width), geometry.bitDepth, target);
        target += bytes;
    }
    filterInPlace(geometry, out, rect, filter);
    return static_cast<uint32_t>(target - out);
}

void filterInPlace(const CanvasGeometry& geometry, uint8_t* rows, const FrameRect& rect, uint8_t filter) {
    if (filter == FilterNone)
        return;
    // From the last row up, so that the row above is still unfiltered.
    const uint32_t bytes = rowBytesOf(geometry, uint32_t(rect.width));
    const uint32_t bpp = filterBytesPerPixel(geometry);
    for (int32_t row = rect.height; row-- > 0;) {
        uint8_t* line = rows + size_t(row) * (bytes + 1);
        // Subtracting bytes skips the filter byte of the row above: with bytes = 4, row 1 starts
        // at offset 5 and its prior at 1.
        const uint8_t* prior = row > 0 ? line - bytes : nullptr;
        const uint8_t type = filter == FilterPerRow ? perRowFilter(line + 1, prior, bytes, bpp) : filter;
        line[0] = type;
        filterRow(type, line + 1, line + 1, prior, bytes, bpp);
    }
}

} // namespace vireloop
