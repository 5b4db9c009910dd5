// The rows of a frame rectangle as PNG image data holds them: packed to the
// canvas's bit depth (indexed images below 8 bits), each after a filter-type
// byte, filtered as a FilterChoice says (PNG 1.2, chapter 6). The compressors
// take their input from here; nothing here compresses.
#pragma once

#include <cstdint>

#include "apng/apng_settings.h"

namespace vireloop {

// Filters n bytes of cur with this filter type (FilterNone to FilterPaeth)
// into out, which may be cur itself (the bytes are done from the right, so
// that each reads only bytes not yet filtered). prior: the row above before
// it was filtered, null for the first row; bpp: filterBytesPerPixel.
void filterRow(uint8_t type, uint8_t* out, const uint8_t* cur, const uint8_t* prior, uint32_t n, uint32_t bpp);

// The filter type of a row whose filtered bytes, read as signed, have the
// smallest sum of magnitudes (the lowest type on a tie): FilterPerRow's
// choice for one row.
uint8_t perRowFilter(const uint8_t* cur, const uint8_t* prior, uint32_t n, uint32_t bpp);

// Row r of the rectangle as the image data holds it, before filtering: in
// the image itself at 8 bits, else packed into room (rowBytesOf(width)
// bytes).
const uint8_t* rawRow(const CanvasGeometry& geometry, const uint8_t* image, const FrameRect& rect, int32_t r,
                      uint8_t* room);

// Writes the rectangle's rows to out, each after its filter byte, filtered
// as the choice says (packed first for bit depths below 8); returns
// (rowBytesOf(width) + 1) * height.
uint32_t assembleFiltered(const CanvasGeometry& geometry, const uint8_t* image, const FrameRect& rect,
                          uint8_t* out, uint8_t filter = FilterNone);

// Filters rows that assembleFiltered wrote unfiltered (filter None) for
// the rectangle, in place, as the choice says: the same bytes as
// assembleFiltered with that filter. The frame compressor filters on the
// thread that compresses.
void filterInPlace(const CanvasGeometry& geometry, uint8_t* rows, const FrameRect& rect, uint8_t filter);

// (rowBytesOf(width) + 1) * height: the filtered rows of a rectangle.
uint64_t filteredRectSize(const CanvasGeometry& geometry, const FrameRect& rect);

} // namespace vireloop
