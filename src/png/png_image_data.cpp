/*
 * Turns the zlib stream of a frame into RGBA pixels, one row at a time. init must succeed before
 * begin, which starts a frame; feed then takes the compressed bytes in pieces that may end
 * anywhere in a row, and finish checks that both the rows and the stream are complete. Within
 * feed, inflate fills the current row, and finishRow reverses its filter, expands it into the
 * output and swaps the two row buffers, so that each row serves as the prior of the next. Calling
 * begin again reuses the buffers and the zlib state for another frame under the same rules.
 */
#include "png/png_image_data.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>
#include <zlib.h>

namespace vireloop {

namespace {

// The span refers to constants of static lifetime, so it stays valid after the call. Treating a
// plain image as a single pass lets the same row code serve both layouts.
std::span<const PngPass> passesOf(const PngPixelRules& rules) {
    if (rules.interlaced)
        return pngAdam7;
    return {&pngSinglePass, 1};
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. Ties go to
// a, then b, and that order must stay, or the result differs from the encoder's prediction. With
// 10, 20 and 15, p is 15, the distances are 5, 5 and 0, and c is chosen. The sum is kept in int
// because it runs from -255 to 510.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int{a} + int{b} - int{c};
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Sample i of a row of 1-, 2- or 4-bit samples (the leftmost in the high bits).
uint32_t packedSample(const uint8_t* row, uint32_t i, uint32_t depth) {
    // With depth 2, sample 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4 and masked
    // with 3. A sample never straddles two bytes, since these depths divide 8.
    const uint32_t bit = i * depth;
    return (uint32_t{row[bit >> 3]} >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
}

uint16_t wideSample(const uint8_t* s) { return static_cast<uint16_t>(s[0] << 8 | s[1]); }

void putWide(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}

void expandGrey(const PngPixelRules& r, const uint8_t* row, uint32_t n, uint8_t* out, size_t step) {
    const uint32_t depth = r.bitDepth;
    if (depth == 16) {
        for (uint32_t i = 0; i < n; ++i, out += step) {
            const uint8_t* s = row + 2 * size_t{i};
            out[0] = out[2] = out[4] = s[0];
            out[1] = out[3] = out[5] = s[1];
            putWide(out + 6, r.hasKey && wideSample(s) == r.key[0] ? 0 : 0xFFFF);
        }
        return;
    }
    // Depth 8 gives a scale of 1, so full bytes pass through the same loop unchanged.
    const uint32_t scale = 255 / ((1u << depth) - 1);
    for (uint32_t i = 0; i < n; ++i, out += step) {
        const uint32_t v = depth == 8 ? row[i] : packedSample(row, i, depth);
        out[0] = out[1] = out[2] = static_cast<uint8_t>(v * scale);
        // The key is compared with v before scaling, because it is held at the file's depth: a
        // 2-bit sample 2 is written as 170 but matches the key 2.
        out[3] = r.hasKey && v == r.key[0] ? 0 : 255;
    }
}

void expandRgb(const PngPixelRules& r, const uint8_t* row, uint32_t n, uint8_t* out, size_t step) {
    if (r.bitDepth == 16) {
        for (uint32_t i = 0; i < n; ++i, out += step) {
            const uint8_t* s = row + 6 * size_t{i};
            std::memcpy(out, s, 6);
            // All three samples must match at their full 16 bits; one equal channel does not make
            // the pixel transparent.
            const bool keyed = r.hasKey && wideSample(s) == r.key[0] && wideSample(s + 2) == r.key[1] &&
                               wideSample(s + 4) == r.key[2];
            putWide(out + 6, keyed ? 0 : 0xFFFF);
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i, out += step) {
        const uint8_t* s = row + 3 * size_t{i};
        out[0] = s[0];
        out[1] = s[1];
        out[2] = s[2];
        out[3] = r.hasKey && s[0] == r.key[0] && s[1] == r.key[1] && s[2] == r.key[2] ? 0 : 255;
    }
}

int expandIndexed(const PngPixelRules& r, const uint8_t* row, uint32_t n, uint8_t* out, size_t step) {
    const uint32_t depth = r.bitDepth;
    for (uint32_t i = 0; i < n; ++i, out += step) {
        const uint32_t v = depth == 8 ? row[i] : packedSample(row, i, depth);
        // Stops at the first bad index, with the pixels before it already written. The index is at
        // most 255 and never negative, so it cannot be confused with the -1 of success.
        if (v >= r.paletteSize)
            return static_cast<int>(v);
        // The palette entry already carries its alpha, so transparency needs no further step here.
        std::memcpy(out, r.palette[v], 4);
    }
    return -1;
}

void expandGreyAlpha(const PngPixelRules& r, const uint8_t* row, uint32_t n, uint8_t* out, size_t step) {
    if (r.bitDepth == 16) {
        for (uint32_t i = 0; i < n; ++i, out += step) {
            const uint8_t* s = row + 4 * size_t{i};
            out[0] = out[2] = out[4] = s[0];
            out[1] = out[3] = out[5] = s[1];
            out[6] = s[2];
            out[7] = s[3];
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i, out += step) {
        out[0] = out[1] = out[2] = row[2 * size_t{i}];
        out[3] = row[2 * size_t{i} + 1];
    }
}

void expandRgba(const PngPixelRules& r, const uint8_t* row, uint32_t n, uint8_t* out, size_t step) {
    const size_t bytes = r.outPixelBytes();
    // Output pixels are adjacent when the step equals the pixel size, as in a plain image or the
    // last Adam7 pass, and one copy then does the whole row.
    if (step == bytes) {
        std::memcpy(out, row, bytes * n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i, out += step)
        std::memcpy(out, row + bytes * i, bytes);
}

} // namespace

uint64_t pngFilteredSize(const PngPixelRules& rules, uint32_t width, uint32_t height) {
    uint64_t total = 0;
    for (const PngPass& p : passesOf(rules)) {
        const uint32_t w = pngPassLength(width, p.x0, p.dx), h = pngPassLength(height, p.y0, p.dy);
        // A pass without columns has no filter bytes either, so it must be skipped rather than
        // counted as h bytes; one without rows adds 0 by itself. An interlaced 1 x 1 image of
        // 8-bit RGBA takes 1 + 4 = 5 bytes, all from the first pass.
        if (w > 0)
            total += uint64_t{h} * (1 + pngRowBytes(rules, w));
    }
    return total;
}

bool pngUnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t rowBytes, size_t bpp) {
    switch (filter) {
    case 0: return true;
    // The first bpp bytes have no left neighbour and stay as they are. The loop must run upwards,
    // because row[i - bpp] has to be reversed already when it is used.
    case 1:
        for (size_t i = bpp; i < rowBytes; ++i)
            row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<uint8_t>(row[i] + prior[i]);
        return true;
    case 3:
        for (size_t i = 0; i < std::min(bpp, rowBytes); ++i)
            row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
        // The sum is taken in unsigned so that its ninth bit survives the halving: 200 and 100
        // give 150, where an 8-bit sum would wrap to 44 and give 22.
        for (size_t i = bpp; i < rowBytes; ++i)
            row[i] = static_cast<uint8_t>(row[i] + ((unsigned{row[i - bpp]} + prior[i]) >> 1));
        return true;
    case 4:
        // With left and upper left taken as zero, the Paeth predictor always yields the byte
        // above, so it is added directly.
        for (size_t i = 0; i < std::min(bpp, rowBytes); ++i)
            row[i] = static_cast<uint8_t>(row[i] + prior[i]);
        for (size_t i = bpp; i < rowBytes; ++i)
            row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
        return true;
    default: return false;
    }
}

int pngExpandRow(const PngPixelRules& rules, const uint8_t* row, uint32_t n, uint8_t* out, size_t step) {
    switch (rules.colorType) {
    case ColorType::Grey: expandGrey(rules, row, n, out, step); return -1;
    case ColorType::Rgb: expandRgb(rules, row, n, out, step); return -1;
    case ColorType::Indexed: return expandIndexed(rules, row, n, out, step);
    case ColorType::GreyAlpha: expandGreyAlpha(rules, row, n, out, step); return -1;
    case ColorType::Rgba: expandRgba(rules, row, n, out, step); return -1;
    }
    return -1;
}

// Working state of one decoder. current and prior point into rowA and rowB and trade places after
// each row, so no row bytes are copied between the buffers.
struct PngDataDecoder::State {
    PngPixelRules rules;
    z_stream z{};
    bool zReady = false;
    std::vector<uint8_t> rowA, rowB; // each a filter byte and a row
    uint8_t* current = nullptr;
    uint8_t* prior = nullptr;
    size_t bpp = 1;

    uint32_t width = 0, height = 0;
    uint8_t* out = nullptr;
    std::string name;
    size_t pass = 0;        // the pass being read
    uint32_t passWidth = 0, passRows = 0, row = 0;
    size_t rowLength = 0;   // the filter byte and the row's bytes
    size_t filled = 0;      // bytes of the current row inflated so far
    bool rowsDone = false, streamEnded = false;

    // inflateEnd may only follow a successful inflateInit, which zReady records.
    ~State() {
        if (zReady)
            inflateEnd(&z);
    }

    // Moves to the first pass from `from` on that has pixels.
    void startPass(size_t from) {
        const std::span<const PngPass> passes = passesOf(rules);
        for (pass = from; pass < passes.size(); ++pass) {
            passWidth = pngPassLength(width, passes[pass].x0, passes[pass].dx);
            passRows = pngPassLength(height, passes[pass].y0, passes[pass].dy);
            // Small images leave passes empty: at width 3 the second pass, which starts at column
            // 4, has no pixels and no bytes in the stream.
            if (passWidth > 0 && passRows > 0)
                break;
        }
        rowsDone = pass == passes.size();
        if (rowsDone)
            return;
        row = 0;
        filled = 0;
        rowLength = 1 + static_cast<size_t>(pngRowBytes(rules, passWidth));
        // The first row of a pass refers to a row of zeros, but this buffer still holds the last
        // row of the pass before, or of an earlier frame.
        std::memset(prior, 0, rowLength);
    }

    PngError finishRow() {
        const PngPass& p = passesOf(rules)[pass];
        if (!pngUnfilterRow(current[0], current + 1, prior + 1, rowLength - 1, bpp))
            return {PngFault::Malformed, name + " uses the unknown filter type " + std::to_string(current[0])};
        const size_t pixelBytes = rules.outPixelBytes();
        // Maps the row of the pass to its place in the full image. In the pass {2, 0, 4, 4}, row 2
        // lands on y = 8, starts at column 2 and writes every fourth pixel.
        const size_t y = p.y0 + size_t{row} * p.dy;
        uint8_t* target = out + (y * width + p.x0) * pixelBytes;
        const int badIndex = pngExpandRow(rules, current + 1, passWidth, target, pixelBytes * p.dx);
        if (badIndex >= 0)
            return {PngFault::Malformed, name + " uses the palette index " + std::to_string(badIndex) +
                                             ", beyond the " + std::to_string(rules.paletteSize) +
                                             " entries of the PLTE chunk"};
        // The swap must come before startPass, which clears prior; the other way round, the next
        // pass would filter against the row just finished.
        std::swap(current, prior);
        filled = 0;
        if (++row == passRows)
            startPass(pass + 1);
        return {};
    }
};

PngDataDecoder::PngDataDecoder() = default;
PngDataDecoder::~PngDataDecoder() = default;

PngError PngDataDecoder::init(const PngPixelRules& rules, uint32_t maxWidth) {
    try {
        s_ = std::make_unique<State>();
        s_->rules = rules;
        // Sized once for the widest frame. A pass is never wider than its image, so both buffers
        // also hold every interlaced row.
        const size_t length = 1 + static_cast<size_t>(pngRowBytes(rules, maxWidth));
        s_->rowA.assign(length, 0);
        s_->rowB.assign(length, 0);
    } catch (const std::bad_alloc&) {
        s_.reset();
        return {PngFault::NoMemory, "not enough memory for the rows of the image"};
    }
    s_->current = s_->rowA.data();
    s_->prior = s_->rowB.data();
    // Pixels smaller than a byte use a distance of 1: 2-bit grey gives 2 / 8 = 0, raised to 1,
    // while 16-bit RGB gives 48 / 8 = 6.
    s_->bpp = std::max<size_t>(1, rules.bitsPerPixel() / 8);
    if (inflateInit(&s_->z) != Z_OK) {
        s_.reset();
        return {PngFault::NoMemory, "not enough memory to inflate the image data"};
    }
    s_->zReady = true;
    return {};
}

void PngDataDecoder::begin(uint32_t width, uint32_t height, uint8_t* out, std::string name) {
    State& s = *s_;
    // Rewinds zlib for a new stream while keeping its allocations, which is why init has to come
    // first.
    inflateReset(&s.z);
    s.width = width;
    s.height = height;
    s.out = out;
    s.name = std::move(name);
    s.streamEnded = false;
    s.startPass(0);
}

// Bytes after the end of the zlib stream, within the frame's chunks, are
// ignored rather than refused: the stream's Adler-32 has already confirmed
// every pixel, the rows are complete, and some writers pad their last data
// chunk. Output beyond the rows, on the other hand, is refused.
PngError PngDataDecoder::feed(std::span<const uint8_t> bytes) {
    State& s = *s_;
    s.z.next_in = const_cast<Bytef*>(bytes.data()); // zlib does not write through next_in
    s.z.avail_in = static_cast<uInt>(bytes.size());
    // Once the rows are complete, inflate must still run to reach the end of the stream and check
    // its Adler-32. It needs somewhere to write, and a few bytes suffice because a single one is
    // already an error.
    uint8_t spare[16];
    while (s.z.avail_in > 0 && !s.streamEnded) {
        uint8_t* target = s.rowsDone ? spare : s.current + s.filled;
        // Output is limited to the rest of one row, so a row can be finished before the next
        // begins. The room is never 0, since a full row is finished at once and filled returns to
        // 0.
        const size_t room = s.rowsDone ? sizeof spare : s.rowLength - s.filled;
        s.z.next_out = target;
        s.z.avail_out = static_cast<uInt>(room);
        const uInt inBefore = s.z.avail_in;
        const int status = inflate(&s.z, Z_NO_FLUSH);
        const size_t produced = room - s.z.avail_out;
        if (status == Z_NEED_DICT)
            return {PngFault::Malformed, "the zlib stream of " + s.name + " asks for a preset dictionary"};
        if (status == Z_DATA_ERROR)
            return {PngFault::Malformed, "the zlib stream of " + s.name + " is damaged (zlib: " +
                                             (s.z.msg != nullptr ? s.z.msg : "invalid data") + ")"};
        if (status == Z_MEM_ERROR)
            return {PngFault::NoMemory, "not enough memory to inflate the image data"};
        if (s.rowsDone && produced > 0)
            return {PngFault::Malformed, s.name + " has too much image data (more than its " +
                                             std::to_string(s.width) + " x " + std::to_string(s.height) +
                                             " pixels take)"};
        s.filled += s.rowsDone ? 0 : produced;
        if (!s.rowsDone && s.filled == s.rowLength)
            if (PngError e = s.finishRow(); !e.ok())
                return e;
        // Tested after the row is handled, because the call that ends the stream may also deliver
        // the last bytes of the last row.
        if (status == Z_STREAM_END)
            s.streamEnded = true;
        else if (produced == 0 && s.z.avail_in == inBefore)
            break; // no progress: zlib wants more room or input than there is
    }
    return {};
}

PngError PngDataDecoder::finish() {
    const State& s = *s_;
    // Missing rows are reported first, whether or not the stream has ended; the second check
    // therefore only concerns a stream whose pixels are all there.
    if (!s.rowsDone)
        return {PngFault::Malformed, s.name + " has too little image data (its " +
                                         (s.streamEnded ? "zlib stream ends" : "data chunks end") + " before the last row)"};
    if (!s.streamEnded)
        return {PngFault::Malformed,
                "the zlib stream of " + s.name + " is cut short (the rows are complete, its end is missing)"};
    return {};
}

} // namespace vireloop
