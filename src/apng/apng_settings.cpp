/*
 * Derives the sizes of rows, filtered images and stream buffers, and picks the output bit depth
 * and the filters to try. The functions keep no state; computeGeometry builds on the two size
 * functions, and the row helpers combine its result with the geometry's bitDepth, which it leaves
 * unchanged.
 */
#include "apng/apng_settings.h"

#include <climits>

namespace vireloop {

uint64_t filteredSizeOf(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
    return (width * bytesPerPixel + 1) * height;
}

uint64_t outputCapacityOf(uint64_t n) {
    // For n = 100 this gives 100 + 13 + 2 + 11 = 126.
    return n + (n + 7) / 8 + (n + 63) / 64 + 11;
}

bool computeGeometry(uint32_t width, uint32_t height, uint32_t bytesPerPixel, CanvasGeometry& geometry) {
    if (width == 0 || height == 0 || bytesPerPixel == 0 || bytesPerPixel > maxBytesPerPixel)
        return false;
    const uint64_t filtered = filteredSizeOf(width, height, bytesPerPixel);
    const uint64_t capacity = outputCapacityOf(filtered);
    // This one test also keeps the 32-bit products below from overflowing, as they are smaller
    // than capacity. A refused canvas leaves geometry untouched.
    if (capacity > INT32_MAX) // the largest of the sizes
        return false;
    geometry.width = width;
    geometry.height = height;
    geometry.bytesPerPixel = bytesPerPixel;
    geometry.rowBytes = width * bytesPerPixel;
    geometry.canvasBytes = geometry.rowBytes * height;
    geometry.filteredImageSize = static_cast<uint32_t>(filtered);
    geometry.outputCapacity = static_cast<uint32_t>(capacity);
    return true;
}

uint32_t rowBytesOf(const CanvasGeometry& geometry, uint32_t width) {
    if (geometry.bitDepth >= 8)
        return width * geometry.bytesPerPixel;
    // Rounds up to whole bytes: 10 pixels of 2 bits are 20 bits, so 3 bytes.
    return static_cast<uint32_t>((uint64_t{width} * geometry.bitDepth + 7) / 8);
}

uint32_t filterBytesPerPixel(const CanvasGeometry& geometry) {
    return geometry.bitDepth >= 8 ? geometry.bytesPerPixel : 1;
}

FilterSet filterSetOf(uint8_t filtersLever) {
    static constexpr uint8_t every[] = {FilterNone, FilterSub, FilterUp, FilterAverage, FilterPaeth, FilterPerRow};
    if (filtersLever == 0)
        return {every, 1};
    // Each set is a prefix of the one array, so its order decides which filters a smaller set
    // holds.
    return {every, filtersLever == 1 ? 2 : 6};
}

uint32_t outputBitDepth(const OutputFormat& format, const Levers& levers) {
    if (format.bitDepth == 16)
        return 16;
    if (!levers.packBits || format.colorType != ColorType::Indexed || format.paletteSize > 16)
        return 8;
    if (format.paletteSize <= 2)
        return 1;
    return format.paletteSize <= 4 ? 2 : 4;
}

} // namespace vireloop
