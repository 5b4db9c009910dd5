// The image data of one frame, from its zlib stream to RGBA pixels: inflate
// (RFC 1950, zlib), reverse the row filters, place the rows of each Adam7
// pass, and expand the samples (palette, low bit depths, tRNS) to RGBA.
//
// Rows are inflated one at a time into two row buffers (the row and the one
// above it, which the filters refer to), so the frame's compressed or
// filtered data are never held whole. The stream must give exactly the
// bytes the frame's rows take: a stream that gives more is refused as soon
// as one more byte appears, so a small file cannot make the decoder produce
// more than one frame's worth of output (no decompression bomb), and one
// that ends early is refused at the end of the frame's chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "png/png_error.h"
#include "png/png_format.h"

namespace vireloop {

// How the file's samples become RGBA: the IHDR's layout, the palette with
// each entry's alpha from tRNS, and the tRNS key of grey and RGB images.
//
// Samples come out as the file has them: 8 bits, or 16 bits (two bytes,
// most significant first, as PNG stores them) when the bit depth is 16.
// Grey of 1, 2 or 4 bits is scaled to 8 bits exactly (v * 255 / (2^d - 1),
// which is v times 255, 85 or 17). A pixel that equals the tRNS key keeps
// its colour with alpha 0; every other pixel of a type without alpha gets
// the largest alpha.
struct PngPixelRules {
    ColorType colorType = ColorType::Rgba;
    uint8_t bitDepth = 8;
    bool interlaced = false;
    uint8_t palette[256][4] = {}; // RGBA of each entry
    uint32_t paletteSize = 0;
    bool hasKey = false;
    uint16_t key[3] = {}; // grey, or red, green, blue, at the file's bit depth

    uint32_t bitsPerPixel() const { return uint32_t{bitDepth} * static_cast<uint32_t>(pngChannels(colorType)); }
    // Bytes of one RGBA pixel out: 4 or 8.
    uint32_t outPixelBytes() const { return bitDepth == 16 ? 8 : 4; }
};

// Bytes of a row of n pixels, without its filter byte.
inline uint64_t pngRowBytes(const PngPixelRules& rules, uint32_t n) {
    return (uint64_t{n} * rules.bitsPerPixel() + 7) / 8;
}

// The filtered size of a w x h image (every pass's rows with their filter
// bytes): what its zlib stream must inflate to.
uint64_t pngFilteredSize(const PngPixelRules& rules, uint32_t width, uint32_t height);

// Reverses one row's filter in place (filter types 0 to 4: None, Sub, Up,
// Average, Paeth); prior is the row above, already reversed (zeros for the
// first row of a pass); bpp the distance in bytes to the pixel on the left
// (at least 1). False for an unknown filter type.
bool pngUnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t rowBytes, size_t bpp);

// Expands n pixels of an unfiltered row to RGBA at out, out + step, ...
// Returns -1, or the first palette index beyond the palette.
int pngExpandRow(const PngPixelRules& rules, const uint8_t* row, uint32_t n, uint8_t* out, size_t step);

class PngDataDecoder {
public:
    PngDataDecoder();
    ~PngDataDecoder();
    PngDataDecoder(const PngDataDecoder&) = delete;
    PngDataDecoder& operator=(const PngDataDecoder&) = delete;

    // Sets up zlib and the row buffers for rows of up to maxWidth pixels.
    // Fails with NoMemory.
    PngError init(const PngPixelRules& rules, uint32_t maxWidth);
    // Starts a frame of width x height pixels (at most maxWidth wide),
    // written as RGBA rows without gaps at out; name says which frame
    // ("frame 3", "the default image") in the messages.
    void begin(uint32_t width, uint32_t height, uint8_t* out, std::string name);
    // Inflates the next bytes of the frame's zlib stream. Bytes after the
    // stream's end are ignored (see the .cpp). Fails with Malformed on
    // damaged data, an unknown filter type, a palette index beyond the
    // palette or more data than the frame takes; NoMemory.
    PngError feed(std::span<const uint8_t> bytes);
    // After the frame's last data chunk: fails with Malformed when the
    // rows are not complete or the stream did not reach its end.
    PngError finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace vireloop
