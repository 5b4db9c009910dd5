// An independent PNG / APNG reader and renderer for tests: parses a file
// chunk by chunk (PNG, ISO/IEC 15948; APNG 1.0), checks its structure and
// composes every frame as an APNG viewer shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vltest {

struct PngChunk {
    std::string type;
    std::vector<uint8_t> data;
    bool crcOk = false;
};

struct ApngFrame {
    uint32_t sequence = 0, width = 0, height = 0, x = 0, y = 0;
    uint16_t delayNum = 0, delayDen = 0;
    uint8_t dispose = 0, blend = 0;
    std::vector<uint32_t> dataSequences;   // sequence numbers of the fdAT chunks (empty for IDAT)
    std::vector<uint8_t> zdata;            // the frame's concatenated zlib stream
};

struct ApngFile {
    bool ok = false;
    std::string error;    // structural errors: bad signature, bad CRC, chunk order, missing IHDR/IDAT/IEND, sequence gaps
    std::vector<PngChunk> chunks;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    bool animated = false;
    uint32_t numFrames = 0, numPlays = 0;
    std::vector<uint8_t> plte, trns;
    std::vector<ApngFrame> frames;         // a plain PNG gives one frame covering the image
    bool defaultImageIsFrame = true;       // false: an APNG whose IDAT precedes the first fcTL (not shown)
};

// The whole file, or an empty vector when it cannot be read.
std::vector<uint8_t> readFile(const std::string& path);

// Parses every chunk. ok is false, with the first error found, on a bad
// signature, a CRC mismatch, a chunk cut short, a chunk out of order
// (IHDR not first, PLTE/tRNS/acTL after the image data, IDAT not contiguous,
// anything after IEND, fcTL/fdAT without acTL, fdAT before its fcTL),
// a missing IHDR, IDAT or IEND, a sequence number out of turn over fcTL and
// fdAT, or an acTL frame count that differs from the fcTL chunks.
// The chunk list is kept even when the file is not ok.
ApngFile parseApng(const std::vector<uint8_t>& bytes);

// Inflates one complete zlib stream (RFC 1950); bytes after its end count as
// an error.
bool inflateZlib(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string* error = nullptr);

// Renders every frame to RGBA (W*H*4) as an APNG viewer shows it after the frame: inflates the
// frame data, unfilters (filter 0..4 supported), converts colour types 0, 2, 3 (bit depth 8; 0 and 3 also at
// 1, 2 and 4) with tRNS,
// applies blend_op SOURCE/OVER (OVER with full alpha compositing) and then the dispose_op before the next frame
// (PREVIOUS restores the region from before the frame, BACKGROUND clears the region to transparent black; a first frame's PREVIOUS acts as BACKGROUND).
// Returns false with a message on any inconsistency (data size mismatch, frame outside canvas...).
// Colour types 4 and 6 at bit depth 8 are read too. OVER is the exact
// formula on straight alpha in integers, each quotient rounded to the
// nearest, halves upwards. The file must have parsed ok.
bool renderApng(const ApngFile& file, std::vector<std::vector<uint8_t>>& framesOut, std::string* error = nullptr);

// The same for bit depth 16 (colour types 0, 2, 4 and 6, with tRNS for 0
// and 2): every frame as RGBA of two bytes per sample, the most significant
// first (W*H*8), composed at 65535 as renderApng composes at 255.
bool renderApng16(const ApngFile& file, std::vector<std::vector<uint8_t>>& framesOut, std::string* error = nullptr);

// Compares two RGBA images; every pixel with alpha 0 equals every other such pixel. Returns "" or a description of the first difference (x, y, both values).
std::string compareRgba(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width, uint32_t height);
// The same for RGBA of two bytes per sample.
std::string compareRgba16(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width,
                          uint32_t height);

// Reverses the PNG filters of rows rows of rowBytes bytes, each after its
// filter byte, in place (bpp: the distance to the left neighbour in bytes);
// false with a message on an unknown filter type.
bool unfilterRows(std::vector<uint8_t>& data, size_t rowBytes, size_t rows, size_t bpp, std::string& error);

} // namespace vltest
