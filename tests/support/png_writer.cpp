/*
 * Builds PNG bytes in two halves that meet in a compressed stream. filteredRows packs and filters
 * an image's rows and zlibStream compresses them; the caller then hands the result to idat or fdat
 * of a PngWriter, which appends chunks to one growing byte vector. The writer checks neither chunk
 * order nor field values, so the order of the calls is the order in the file. fctl and fdat draw
 * on one shared sequence counter, so their relative order also fixes the numbers they carry.
 */
#include "support/png_writer.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <zlib.h>

namespace vltest {

namespace {

struct Pass {
    uint32_t x0, y0, dx, dy;
};
// Start and step of each pass in pixels: the second begins at x = 4 and takes every eighth pixel
// of every eighth row. filteredRows emits the passes in this order, which is the order a PNG
// reader expects.
constexpr Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// How many of start, start + step, ... lie below n, rounded up: n = 10, start = 4, step = 8 gives
// (6 + 7) / 8 = 1. The test n > start keeps the unsigned subtraction from wrapping on small
// images.
uint32_t count(uint32_t n, uint32_t start, uint32_t step) { return n > start ? (n - start + step - 1) / step : 0; }

// Packs pixels xs of row y at bitDepth.
std::vector<uint8_t> packRow(const PngSamples& image, int bitDepth, uint32_t y, uint32_t x0, uint32_t dx,
                             uint32_t n) {
    const size_t samples = size_t{n} * static_cast<size_t>(image.channels);
    // Rounded up to whole bytes, so 3 samples of 2 bits take one byte. The zero fill matters: the
    // branch for small depths ORs into these bytes, and unused low bits at the row's end stay 0.
    std::vector<uint8_t> row((samples * static_cast<size_t>(bitDepth) + 7) / 8);
    size_t bit = 0;
    for (uint32_t i = 0; i < n; ++i) {
        for (int c = 0; c < image.channels; ++c) {
            const uint16_t v = image.at(x0 + i * dx, y, c);
            if (bitDepth == 16) {
                row[bit / 8] = static_cast<uint8_t>(v >> 8);
                row[bit / 8 + 1] = static_cast<uint8_t>(v);
            } else if (bitDepth == 8) {
                row[bit / 8] = static_cast<uint8_t>(v);
            } else {
                // The first sample takes the highest bits: at depth 2 the second one starts at bit
                // 2 and is shifted left by 8 - 2 - 2 = 4. A value of 2^bitDepth or more would
                // spill into the samples before it.
                row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | v << (8 - static_cast<size_t>(bitDepth) - bit % 8));
            }
            bit += static_cast<size_t>(bitDepth);
        }
    }
    return row;
}

// Picks whichever of a (left), b (above) and c (upper left) is nearest to a + b - c: for 10, 20,
// 12 the estimate is 18, the distances are 8, 2, 6, and b wins. Ties go to a, then b; a reader has
// to break them the same way to restore the row.
uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// row and prior both hold unfiltered bytes, and prior must be at least as long as row.
void appendFiltered(std::vector<uint8_t>& out, const std::vector<uint8_t>& row, const std::vector<uint8_t>& prior,
                    size_t bpp, uint8_t filter) {
    out.push_back(filter);
    for (size_t i = 0; i < row.size(); ++i) {
        // Neighbours to the left of the first pixel count as 0.
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        int predicted = 0;
        switch (filter) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = paeth(a, b, c); break;
        // Filter 0 and numbers above 4 predict 0, so the bytes go out unchanged behind the filter
        // byte given.
        default: break;
        }
        // The difference is kept modulo 256: 5 - 10 is stored as 251, and adding 10 modulo 256
        // gives 5 back.
        out.push_back(static_cast<uint8_t>(row[i] - predicted));
    }
}

} // namespace

int channelsOfColorType(int colorType) {
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    // Covers types 0 and 3, and also any number that is not a colour type.
    default: return 1;
    }
}

PngSamples patternSamples(uint32_t width, uint32_t height, int channels, int bitDepth, uint32_t seed) {
    PngSamples image(width, height, channels);
    const uint32_t mask = bitDepth == 16 ? 0xFFFF : (1u << bitDepth) - 1;
    for (size_t i = 0; i < image.samples.size(); ++i) {
        // Unsigned products wrap, which is defined behaviour and keeps the values repeatable. The
        // shifts below fold high bits down, because the mask keeps just the low ones.
        uint32_t h = static_cast<uint32_t>(i) * 2654435761u ^ seed * 40503u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        image.samples[i] = static_cast<uint16_t>(h & mask);
    }
    return image;
}

std::vector<uint8_t> filteredRows(const PngSamples& image, int bitDepth, bool interlaced,
                                  const std::vector<uint8_t>& filters) {
    const std::vector<Pass> passes = interlaced ? std::vector<Pass>(std::begin(adam7), std::end(adam7))
                                                : std::vector<Pass>{{0, 0, 1, 1}};
    // The filters' distance to the left neighbour in bytes, at least 1: RGBA at 16 bits gives 8,
    // one channel at 2 bits gives 0 and is raised to 1.
    const size_t bpp = std::max<size_t>(1, static_cast<size_t>(image.channels * bitDepth) / 8);
    std::vector<uint8_t> out;
    // Runs on across passes, so the choice of filter does not start again with each one. filters
    // must not be empty, since its size is the divisor.
    size_t r = 0;
    for (const Pass& p : passes) {
        const uint32_t w = count(image.width, p.x0, p.dx), h = count(image.height, p.y0, p.dy);
        // A pass without columns adds nothing, not even filter bytes; a 1 x 1 image has just the
        // first pass.
        if (w == 0)
            continue;
        // Each pass starts anew: its rows differ in length from the last pass's, and its first row
        // is filtered against zeros.
        std::vector<uint8_t> prior;
        for (uint32_t j = 0; j < h; ++j, ++r) {
            const std::vector<uint8_t> row = packRow(image, bitDepth, p.y0 + j * p.dy, p.x0, p.dx, w);
            if (prior.empty())
                prior.assign(row.size(), 0);
            appendFiltered(out, row, prior, bpp, filters[r % filters.size()]);
            prior = row;
        }
    }
    return out;
}

std::vector<uint8_t> zlibStream(const std::vector<uint8_t>& bytes, int level) {
    // An upper bound for the buffer; compress2 then overwrites size with the length really used.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

std::vector<uint8_t> imageStream(const PngSamples& image, int bitDepth, bool interlaced) {
    return zlibStream(filteredRows(image, bitDepth, interlaced, {0, 1, 2, 3, 4}));
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void putBe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void refreshCrcs(std::vector<uint8_t>& png) {
    // Starts behind the 8 signature bytes; 12 is the length, type and CRC around a chunk's data.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 |
                                png[at + 3];
        // The loop condition keeps this subtraction from wrapping. A chunk that claims more than
        // is left ends the walk, and the bytes from there on stay as they were.
        if (length > png.size() - at - 12)
            return;
        // The CRC covers the 4 type bytes and the data, not the length field.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + at + 4, length + 4));
        for (int k = 0; k < 4; ++k)
            png[at + 8 + length + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        at += size_t{length} + 12;
    }
}

PngWriter::PngWriter() : bytes_{137, 80, 78, 71, 13, 10, 26, 10} {}

PngWriter& PngWriter::raw(const std::vector<uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

PngWriter& PngWriter::chunk(const std::string& type, const std::vector<uint8_t>& data, uint32_t crcDelta) {
    putBe32(bytes_, static_cast<uint32_t>(data.size()));
    // Taken after the length is written, because the CRC starts at the type.
    const size_t start = bytes_.size();
    bytes_.insert(bytes_.end(), type.begin(), type.end());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, bytes_.data() + start, static_cast<uInt>(bytes_.size() - start)));
    putBe32(bytes_, crc + crcDelta);
    return *this;
}

PngWriter& PngWriter::ihdr(uint32_t width, uint32_t height, int bitDepth, int colorType, bool interlaced) {
    std::vector<uint8_t> d;
    putBe32(d, width);
    putBe32(d, height);
    d.push_back(static_cast<uint8_t>(bitDepth));
    d.push_back(static_cast<uint8_t>(colorType));
    // Compression method and filter method, for which PNG defines only 0.
    d.push_back(0);
    d.push_back(0);
    d.push_back(interlaced ? 1 : 0);
    return chunk("IHDR", d);
}

PngWriter& PngWriter::plte(const std::vector<uint8_t>& rgb) { return chunk("PLTE", rgb); }
PngWriter& PngWriter::trns(const std::vector<uint8_t>& bytes) { return chunk("tRNS", bytes); }

PngWriter& PngWriter::actl(uint32_t frames, uint32_t plays) {
    std::vector<uint8_t> d;
    putBe32(d, frames);
    putBe32(d, plays);
    return chunk("acTL", d);
}

PngWriter& PngWriter::fctl(const FrameFields& f) {
    std::vector<uint8_t> d;
    putBe32(d, sequence_++);
    putBe32(d, f.width);
    putBe32(d, f.height);
    putBe32(d, f.x);
    putBe32(d, f.y);
    putBe16(d, f.delayNum);
    putBe16(d, f.delayDen);
    d.push_back(f.dispose);
    d.push_back(f.blend);
    return chunk("fcTL", d);
}

PngWriter& PngWriter::idat(const std::vector<uint8_t>& stream, size_t pieceSize) {
    // Never 0, so the loop always advances. With at == 0 in its condition an empty stream still
    // yields one empty chunk; 10 bytes in pieces of 4 give chunks of 4, 4 and 2.
    const size_t step = pieceSize == 0 ? std::max<size_t>(stream.size(), 1) : pieceSize;
    for (size_t at = 0; at < stream.size() || at == 0; at += step) {
        const size_t end = std::min(stream.size(), at + step);
        chunk("IDAT", std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                           stream.begin() + static_cast<std::ptrdiff_t>(end)));
        if (end == stream.size())
            break;
    }
    return *this;
}

PngWriter& PngWriter::fdat(const std::vector<uint8_t>& stream, size_t pieceSize) {
    const size_t step = pieceSize == 0 ? std::max<size_t>(stream.size(), 1) : pieceSize;
    for (size_t at = 0; at < stream.size() || at == 0; at += step) {
        const size_t end = std::min(stream.size(), at + step);
        std::vector<uint8_t> d;
        // Every piece takes its own number, ahead of the data: one fctl and a stream cut in three
        // use 0 to 3, and the next fctl gets 4. The number is not counted in pieceSize.
        putBe32(d, sequence_++);
        d.insert(d.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                 stream.begin() + static_cast<std::ptrdiff_t>(end));
        chunk("fdAT", d);
        if (end == stream.size())
            break;
    }
    return *this;
}

PngWriter& PngWriter::iend() { return chunk("IEND", {}); }

PngWriter& PngWriter::sequence(uint32_t next) {
    sequence_ = next;
    return *this;
}

} // namespace vltest
