/*
 * Reads a PNG or APNG back from a descriptor and rebuilds the canvas a viewer would show after
 * each frame, to compare it with an expected one. beginApngCheck reads up to the first frame's
 * chunk and allocates the buffers; nextCheckedFrame then composes one frame a call until it
 * returns End. A frame's data goes from the input buffer through inflate into rows, is unfiltered
 * there in place and is drawn onto the canvas. The state between calls is in ApngCheck, including
 * one chunk head read ahead. Compare a frame before asking for the next, because that call first
 * disposes of it.
 */
#include "apng/apng_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "apng/apng_settings.h"
#include "apng/png_chunks.h"
#include "common/straight_alpha_over.h"

namespace vireloop {
namespace {

constexpr size_t inputBufferSize = 64 * 1024;
// inflate's state record and its 32 KiB window (window bits 15).
constexpr uint64_t inflateBytes = 48 * 1024;
constexpr uint32_t maxChunkLength = 0x7FFFFFFF; // PNG: lengths fit 31 bits
// 256 entries of 3 bytes. The stack arrays that readSmallChunk fills have this size, so its length
// check is also their bound.
constexpr size_t maxSmallChunk = 768;           // PLTE, the largest chunk read whole

// Most significant byte first: 00 00 01 2C gives 300. The casts keep a first byte of 80 or more
// from being shifted into the sign bit of an int.
uint32_t big32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t big16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool isType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// A chunk a reader may skip: bit 5 of its first letter (lower case).
bool ancillary(const uint8_t* type) { return (type[0] & 0x20) != 0; }

// Can be chained: start with 0 and pass the last result back in to go on with the next piece. The
// callers' pieces are no longer than the input buffer, so n fits zlib's uInt.
uint32_t crcOf(uint32_t crc, const uint8_t* data, size_t n) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
}

// Up to want bytes of the file at data (at least one), read through the
// input buffer. Invalid at the end of the file.
CheckStatus readPiece(ApngCheck& c, size_t want, const uint8_t*& data, size_t& got) {
    // The file is read again only when the buffer is used up, and that overwrites it. A piece
    // handed out is therefore valid only until the next read.
    if (c.inputPos == c.inputLen) {
        ssize_t n;
        // A signal can interrupt read before it delivers anything; that is no failure, so the call
        // is repeated.
        do
            n = read(c.fd, c.input.get(), inputBufferSize);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return CheckStatus::ReadFailed;
        // In the middle of a chunk this means a file cut short. readEnd relies on the same status
        // to recognise the proper end of the file.
        if (n == 0)
            return CheckStatus::Invalid;
        c.inputPos = 0;
        c.inputLen = static_cast<size_t>(n);
    }
    data = c.input.get() + c.inputPos;
    // May be less than asked for: with 300 bytes left in the buffer, a want of 1000 gets 300, and
    // the caller has to come back for the rest.
    got = std::min(want, c.inputLen - c.inputPos);
    c.inputPos += got;
    return CheckStatus::Ok;
}

// Joins pieces until n bytes are copied, so a field may straddle two fills of the buffer. With n =
// 0 it succeeds without touching the file, as an empty chunk needs.
CheckStatus readExact(ApngCheck& c, uint8_t* out, size_t n) {
    while (n > 0) {
        const uint8_t* data;
        size_t got;
        if (CheckStatus s = readPiece(c, n, data, got); s != CheckStatus::Ok)
            return s;
        std::memcpy(out, data, got);
        out += got;
        n -= got;
    }
    return CheckStatus::Ok;
}

// Length and type of the next chunk (the pending one first).
CheckStatus nextHead(ApngCheck& c, uint32_t& length, uint8_t type[4]) {
    // The pending head was checked when it was first read. It is given out once; after that the
    // file position is at the chunk's data.
    if (c.pending) {
        c.pending = false;
        length = c.pendingLength;
        std::memcpy(type, c.pendingType, 4);
        return CheckStatus::Ok;
    }
    uint8_t head[8];
    if (CheckStatus s = readExact(c, head, 8); s != CheckStatus::Ok)
        return s;
    length = big32(head);
    std::memcpy(type, head + 4, 4);
    return length > maxChunkLength ? CheckStatus::Invalid : CheckStatus::Ok;
}

// Puts a head back for the next nextHead. There is a single slot, and the chunk's data must still
// be unread, since only the length and type are kept.
void keepPending(ApngCheck& c, uint32_t length, const uint8_t type[4]) {
    c.pending = true;
    c.pendingLength = length;
    std::memcpy(c.pendingType, type, 4);
}

// Reads the four bytes after a chunk's data, so the data must have been consumed exactly. The CRC
// covers type and data but not the length.
CheckStatus checkCrc(ApngCheck& c, uint32_t crc) {
    uint8_t stored[4];
    if (CheckStatus s = readExact(c, stored, 4); s != CheckStatus::Ok)
        return s;
    return big32(stored) == crc ? CheckStatus::Ok : CheckStatus::Invalid;
}

// The data of a small chunk, whole, with its CRC checked.
CheckStatus readSmallChunk(ApngCheck& c, uint32_t length, const uint8_t type[4], uint8_t* data) {
    // Has to come before the read: data points to an array of maxSmallChunk bytes.
    if (length > maxSmallChunk)
        return CheckStatus::Invalid;
    if (CheckStatus s = readExact(c, data, length); s != CheckStatus::Ok)
        return s;
    return checkCrc(c, crcOf(crcOf(0, type, 4), data, length));
}

// The data of a chunk handed to feed in pieces, with its CRC checked.
template <typename Feed>
CheckStatus streamChunk(ApngCheck& c, uint32_t length, const uint8_t type[4], Feed feed) {
    uint32_t crc = crcOf(0, type, 4);
    // feed gets the data before the CRC at the chunk's end is known. What it has written counts
    // only if the whole call returns Ok, so callers must give up the frame on another status.
    for (uint32_t left = length; left > 0;) {
        const uint8_t* data;
        size_t got;
        if (CheckStatus s = readPiece(c, left, data, got); s != CheckStatus::Ok)
            return s;
        crc = crcOf(crc, data, got);
        if (CheckStatus s = feed(data, got); s != CheckStatus::Ok)
            return s;
        left -= static_cast<uint32_t>(got);
    }
    return checkCrc(c, crc);
}

// Even a chunk that is not used must be complete and have a correct CRC.
CheckStatus skipChunk(ApngCheck& c, uint32_t length, const uint8_t type[4]) {
    return streamChunk(c, length, type, [](const uint8_t*, size_t) { return CheckStatus::Ok; });
}

// Reads the signature and IHDR and compares them with the size and colour type the caller expects.
// It also sets the pixel sizes on which the buffers, the unfiltering and the composing depend.
CheckStatus readHeader(ApngCheck& c, uint32_t width, uint32_t height, ColorType colorType) {
    uint8_t signature[8];
    if (CheckStatus s = readExact(c, signature, 8); s != CheckStatus::Ok)
        return s;
    if (std::memcmp(signature, pngSignature, 8) != 0)
        return CheckStatus::Invalid;
    uint32_t length;
    uint8_t type[4], ihdr[maxSmallChunk];
    if (CheckStatus s = nextHead(c, length, type); s != CheckStatus::Ok)
        return s;
    // IHDR must be the first chunk, with its fixed 13 bytes: width, height and five single-byte
    // fields.
    if (!isType(type, "IHDR") || length != 13)
        return CheckStatus::Invalid;
    if (CheckStatus s = readSmallChunk(c, length, type, ihdr); s != CheckStatus::Ok)
        return s;
    c.width = big32(ihdr);
    c.height = big32(ihdr + 4);
    c.colorType = colorType;
    // Bit depth 8 (or 1, 2, 4 when indexed), deflate, filter method 0, no interlacing.
    c.bitDepth = ihdr[8];
    const bool depthFits = c.bitDepth == 8 || (colorType != ColorType::Indexed && c.bitDepth == 16) ||
                           (colorType == ColorType::Indexed && (c.bitDepth == 1 || c.bitDepth == 2 || c.bitDepth == 4));
    if (c.width != width || c.height != height || ihdr[9] != static_cast<uint8_t>(colorType) || !depthFits ||
        ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0 || !isOutputColorType(colorType))
        return CheckStatus::Invalid;
    // Bytes of a pixel at 8 bits a sample. Indexed pixels count as 1 here even at depth 1, 2 or 4;
    // rowBytesOf works out their packed rows from the bit depth.
    c.bytesPerPixel = colorType == ColorType::Rgb         ? 3
                      : colorType == ColorType::GreyAlpha ? 2
                      : colorType == ColorType::Rgba      ? 4
                                                          : 1;
    c.straightAlpha = colorType == ColorType::GreyAlpha || colorType == ColorType::Rgba;
    if (c.bitDepth == 16)
        c.bytesPerPixel *= 2;
    // The canvas keeps 8-bit alpha in a plane of its own, so RGBA has 4 bytes in the file and 3 in
    // the samples. At 16 bits the alpha stays in the pixel, and RGBA takes 8 bytes in both.
    c.canvasBytesPerPixel = c.bytesPerPixel;
    if (c.straightAlpha && c.bitDepth == 8)
        c.canvasBytesPerPixel = c.bytesPerPixel - 1; // the alpha sample goes to the alpha plane
    // tRNS may list fewer entries than the palette has; those it leaves out are opaque.
    std::fill(std::begin(c.indexAlpha), std::end(c.indexAlpha), uint8_t{255});
    return CheckStatus::Ok;
}

CheckStatus readPalette(ApngCheck& c, const uint8_t* data, uint32_t length) {
    const bool grey = c.colorType == ColorType::Grey || c.colorType == ColorType::GreyAlpha;
    // A size other than 0 means a PLTE was already read, so a second one is refused. RGB files may
    // carry a palette, grey ones may not.
    if (c.paletteSize != 0 || grey || length == 0 || length % 3 != 0 || length > 3 * 256)
        return CheckStatus::Invalid;
    c.paletteSize = static_cast<int>(length / 3);
    std::memcpy(c.palette, data, length);
    return CheckStatus::Ok;
}

CheckStatus readTransparency(ApngCheck& c, const uint8_t* data, uint32_t length) {
    if (c.straightAlpha || c.bitDepth == 16)
        return CheckStatus::Invalid; // an alpha channel leaves no room for tRNS; no 16-bit key is written
    if (c.colorType == ColorType::Indexed) {
        // The palette must come first, because its size limits how many alpha values may follow.
        if (c.paletteSize == 0 || length > static_cast<uint32_t>(c.paletteSize))
            return CheckStatus::Invalid;
        std::memcpy(c.indexAlpha, data, length);
        // An entry partly transparent: frames are composed in colours and
        // alpha, which OVER mixes, instead of in indices.
        for (uint32_t i = 0; i < length; ++i)
            if (data[i] != 0 && data[i] != 255) {
                // The canvas now holds red, green and blue instead of one index. This has to be
                // settled before beginApngCheck allocates the canvas with this pixel size.
                c.straightAlpha = true;
                c.canvasBytesPerPixel = 3;
            }
        return CheckStatus::Ok;
    }
    // Two bytes for each sample: 2 for grey, 6 for RGB.
    if (length != 2 * c.bytesPerPixel)
        return CheckStatus::Invalid;
    // 16-bit values: one above 255 matches no 8-bit sample.
    c.hasTransparentValue = true;
    // One sample above 255 switches the whole key off. For grey, 00 7F makes the value 127
    // transparent, while 01 7F leaves the picture without a transparent value.
    for (uint32_t k = 0; k < c.bytesPerPixel; ++k) {
        c.hasTransparentValue = c.hasTransparentValue && data[2 * k] == 0;
        c.transparentValue[k] = data[2 * k + 1];
    }
    return CheckStatus::Ok;
}

// The chunks between IHDR and the first frame's fcTL or IDAT.
CheckStatus readChunksBeforeFrames(ApngCheck& c) {
    bool seenTransparency = false, seenAnimation = false;
    for (;;) {
        uint32_t length;
        uint8_t type[4], data[maxSmallChunk];
        if (CheckStatus s = nextHead(c, length, type); s != CheckStatus::Ok)
            return s;
        // The frames begin here. With a hidden default image an acTL must have been read and IDAT
        // must come first; otherwise an animated file starts with fcTL and a still one with IDAT.
        if (isType(type, "fcTL") || isType(type, "IDAT")) {
            if (c.colorType == ColorType::Indexed && c.paletteSize == 0)
                return CheckStatus::Invalid;
            // A default image outside the animation only where one is expected.
            if (c.hiddenDefault ? !c.animated || !isType(type, "IDAT") : c.animated != isType(type, "fcTL"))
                return CheckStatus::Invalid;
            // Only the head has been read, so nextCheckedFrame can start with this chunk as if it
            // were new.
            keepPending(c, length, type);
            return CheckStatus::Ok;
        }
        const bool palette = isType(type, "PLTE"), transparency = isType(type, "tRNS");
        const bool animation = isType(type, "acTL");
        if (!palette && !transparency && !animation) {
            // fdAT begins with a lower-case letter and would pass as skippable, so it is refused
            // by name. An unknown critical chunk, a second IHDR or an early IEND fails the first
            // test.
            if (!ancillary(type) || isType(type, "fdAT"))
                return CheckStatus::Invalid;
            if (CheckStatus s = skipChunk(c, length, type); s != CheckStatus::Ok)
                return s;
            continue;
        }
        if (CheckStatus s = readSmallChunk(c, length, type, data); s != CheckStatus::Ok)
            return s;
        // Starts as Invalid, so a chunk that fits no branch is refused: a PLTE after tRNS, a
        // second tRNS or acTL, or an acTL of the wrong length or with no frames.
        CheckStatus s = CheckStatus::Invalid;
        if (palette && !seenTransparency)
            s = readPalette(c, data, length);
        else if (transparency && !seenTransparency)
            s = readTransparency(c, data, length);
        else if (animation && !seenAnimation && length == 8 && big32(data) >= 1) {
            c.animated = true;
            c.frameCount = big32(data);
            c.plays = big32(data + 4);
            s = CheckStatus::Ok;
        }
        if (s != CheckStatus::Ok)
            return s;
        seenTransparency = seenTransparency || transparency;
        seenAnimation = seenAnimation || animation;
    }
}

// Overwrites c.frame, which until now described the frame on show. disposeShownFrame must
// therefore have run before this.
CheckStatus readFrameControl(ApngCheck& c, uint32_t length, const uint8_t type[4]) {
    uint8_t data[maxSmallChunk];
    if (length != frameControlSize)
        return CheckStatus::Invalid;
    if (CheckStatus s = readSmallChunk(c, length, type, data); s != CheckStatus::Ok)
        return s;
    // fcTL and fdAT share one counter, in file order. With the first frame in IDAT the numbers run
    // fcTL 0, fcTL 1, fdAT 2 and so on; a gap or a repeat fails.
    if (big32(data) != c.nextSequence++)
        return CheckStatus::Invalid;
    // 64 bits, so that x + w cannot wrap: x = 4294967295 and w = 1 would add up to 0 in 32 bits
    // and pass the test against the width.
    const uint64_t w = big32(data + 4), h = big32(data + 8), x = big32(data + 12), y = big32(data + 16);
    CheckedFrame& f = c.frame;
    f.delayNum = big16(data + 20);
    f.delayDen = big16(data + 22);
    f.disposeOp = DisposeOp{data[24]};
    f.blendOp = BlendOp{data[25]};
    if (w == 0 || h == 0 || x + w > c.width || y + h > c.height || f.disposeOp > DisposePrevious ||
        f.blendOp > BlendOver)
        return CheckStatus::Invalid;
    // The first frame is the whole image.
    if (c.framesComposed == 0 && (x != 0 || y != 0 || w != c.width || h != c.height))
        return CheckStatus::Invalid;
    f.rect = FrameRect{int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
    return CheckStatus::Ok;
}

// Without the filter byte. Packed pixels are rounded up to whole bytes: 10 pixels at depth 2 are
// 20 bits, (20 + 7) / 8 = 3 bytes.
size_t rowBytesOf(const ApngCheck& c, const FrameRect& rect) {
    if (c.bitDepth < 8)
        return (static_cast<size_t>(rect.width) * c.bitDepth + 7) / 8;
    return static_cast<size_t>(rect.width) * c.bytesPerPixel;
}

// Inflates a frame's data chunks (IDAT, or fdAT with their sequence
// numbers) into rows: exactly one zlib stream that fills them exactly.
CheckStatus inflateFrame(ApngCheck& c, const char* dataType) {
    // The extra byte in each row is its filter type.
    const size_t rowsSize = (rowBytesOf(c, c.frame.rect) + 1) * static_cast<size_t>(c.frame.rect.height);
    // One inflate state serves all frames; the reset makes it expect the header of a new zlib
    // stream.
    if (inflateReset(&c.stream) != Z_OK)
        return CheckStatus::NoMemory;
    c.stream.next_out = c.rows.get();
    // Set to the frame's exact size, so that surplus rows leave inflate without room and make it
    // fail, and missing ones can be seen from what is left at the end.
    c.stream.avail_out = static_cast<uInt>(rowsSize);
    bool streamEnded = false;
    auto feed = [&](const uint8_t* data, size_t n) {
        // zlib declares its input pointer without const, though inflate only reads through it.
        c.stream.next_in = const_cast<Bytef*>(data);
        c.stream.avail_in = static_cast<uInt>(n);
        while (c.stream.avail_in > 0) {
            if (streamEnded)
                return CheckStatus::Invalid; // bytes after the stream's end
            const int rc = inflate(&c.stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_END)
                streamEnded = true;
            else if (rc == Z_MEM_ERROR)
                return CheckStatus::NoMemory;
            else if (rc != Z_OK)
                return CheckStatus::Invalid; // corrupt data, or more rows than the frame holds
        }
        return CheckStatus::Ok;
    };
    const bool sequenced = std::strcmp(dataType, "fdAT") == 0;
    bool any = false;
    for (;;) {
        uint32_t length;
        uint8_t type[4];
        if (CheckStatus s = nextHead(c, length, type); s != CheckStatus::Ok)
            return s;
        // The first chunk of another type ends the frame and is kept for the caller. A frame's
        // data chunks must therefore follow one another directly.
        if (!isType(type, dataType)) {
            keepPending(c, length, type);
            break;
        }
        any = true;
        bool sequenceRead = !sequenced;
        uint8_t sequence[4];
        size_t sequenceBytes = 0;
        CheckStatus s = streamChunk(c, length, type, [&](const uint8_t* data, size_t n) {
            // The number can be split between two pieces. If the buffer ends after its second
            // byte, sequenceBytes stays 2 and the next piece supplies the other two.
            while (!sequenceRead && n > 0) { // the first four bytes of an fdAT
                sequence[sequenceBytes++] = *data++;
                --n;
                if (sequenceBytes == 4) {
                    if (big32(sequence) != c.nextSequence++)
                        return CheckStatus::Invalid;
                    sequenceRead = true;
                }
            }
            // A piece that held nothing but sequence bytes has no data left for inflate.
            return n > 0 ? feed(data, n) : CheckStatus::Ok;
        });
        if (s == CheckStatus::Ok && !sequenceRead)
            s = CheckStatus::Invalid; // an fdAT shorter than its sequence number
        if (s != CheckStatus::Ok)
            return s;
    }
    // Three conditions: at least one data chunk, a stream that reached its end with its checksum,
    // and rows filled to the last byte.
    return any && streamEnded && c.stream.avail_out == 0 ? CheckStatus::Ok : CheckStatus::Invalid;
}

// Chooses the neighbour nearest to a + b - cc, where a is left, b above and cc above left. For 50,
// 60 and 52 the estimate is 58, the distances are 8, 2 and 6, and b wins. A tie goes to a, then to
// b; another order would decode other bytes.
uint8_t paeth(int a, int b, int cc) {
    const int p = a + b - cc;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - cc);
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : cc);
}

// PNG filter method 0, types 0 to 4, in place; the row above the first is zero.
CheckStatus unfilterRows(ApngCheck& c) {
    const size_t rowBytes = rowBytesOf(c, c.frame.rect), stride = rowBytes + 1;
    // The distance back to the matching byte of the pixel on the left: 3 for 8-bit RGB, 8 for
    // 16-bit RGBA.
    const size_t bpp = c.bitDepth < 8 ? 1 : c.bytesPerPixel; // filters work on whole bytes
    for (int32_t y = 0; y < c.frame.rect.height; ++y) {
        uint8_t* row = c.rows.get() + static_cast<size_t>(y) * stride;
        const uint8_t filter = row[0];
        if (filter == 0)
            continue;
        if (filter > 4)
            return CheckStatus::Invalid;
        // The row above without its filter byte. Rows are handled from top to bottom, so it
        // already holds its final values, which the filters need.
        const uint8_t* above = y > 0 ? row - stride + 1 : nullptr;
        uint8_t* cur = row + 1;
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? cur[i - bpp] : 0, b = above ? above[i] : 0;
            const int cc = i >= bpp && above ? above[i - bpp] : 0;
            // The sum for the average is taken as int and does not wrap: 200 and 100 give 150.
            // Only the result below is cut to a byte, so 200 + 150 becomes 94.
            const int add = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : paeth(a, b, cc);
            cur[i] = static_cast<uint8_t>(cur[i] + add);
        }
    }
    return CheckStatus::Ok;
}

// The alpha of one grey or RGB sample.
int alphaOf(const ApngCheck& c, const uint8_t* s) {
    // A pixel is transparent only if all its samples equal the tRNS value. In RGB the first sample
    // is compared here and the other two below.
    if (!c.hasTransparentValue || s[0] != c.transparentValue[0])
        return 255;
    if (c.bytesPerPixel == 3 && (s[1] != c.transparentValue[1] || s[2] != c.transparentValue[2]))
        return 255;
    return 0;
}

// Visits every row of rect: fn(index of the row's first pixel in the canvas).
template <typename Fn>
void forEachRow(const ApngCheck& c, const FrameRect& r, Fn fn) {
    // The result is a pixel index, not a byte offset. On a canvas 100 wide, a rectangle at x = 5,
    // y = 2 gives 205, then 305.
    for (int32_t y = r.y; y < r.y + r.height; ++y)
        fn(static_cast<size_t>(y) * c.width + static_cast<size_t>(r.x));
}

// Serves both directions: readFrame saves the canvas area with it and disposeShownFrame puts it
// back. Both sides have the layout of the whole canvas, so the same offsets apply.
void copyRegion(const ApngCheck& c, const FrameRect& r, const uint8_t* fromSamples, const uint8_t* fromAlpha,
                uint8_t* toSamples, uint8_t* toAlpha) {
    const size_t n = static_cast<size_t>(r.width), bpp = c.canvasBytesPerPixel;
    forEachRow(c, r, [&](size_t p) {
        std::memcpy(toSamples + p * bpp, fromSamples + p * bpp, n * bpp);
        std::memcpy(toAlpha + p, fromAlpha + p, n);
    });
}

// 16-bit samples: the canvas holds every pixel as the file does; blend_op
// SOURCE replaces the area, OVER is the exact OVER of straight alpha (types
// 4 and 6; the others are opaque, and OVER replaces too).
CheckStatus composeWide(ApngCheck& c) {
    const FrameRect& r = c.frame.rect;
    const size_t stride = rowBytesOf(c, r) + 1, bpp = c.bytesPerPixel;
    const bool over = c.frame.blendOp == BlendOver && c.straightAlpha;
    // Colour samples without alpha: 8 / 2 - 1 = 3 for RGBA, 4 / 2 - 1 = 1 for grey with alpha, 6 /
    // 2 = 3 for RGB. Twice this number is the byte offset of the alpha sample.
    const int colors = int(bpp / 2) - (c.straightAlpha ? 1 : 0);
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* s = c.rows.get() + static_cast<size_t>(y) * stride + 1;
        uint8_t* d = c.samples.get() + (static_cast<size_t>(r.y + y) * c.width + static_cast<size_t>(r.x)) * bpp;
        if (!over) {
            std::memcpy(d, s, static_cast<size_t>(r.width) * bpp);
            continue;
        }
        for (int32_t x = 0; x < r.width; ++x, s += bpp, d += bpp)
            straightOver16(d, d + 2 * colors, s, s + 2 * colors, colors);
    }
    return CheckStatus::Ok;
}

// Composes in colours and alpha: blend_op SOURCE replaces the area, OVER is
// the exact OVER of straight alpha.
CheckStatus composeStraightAlpha(ApngCheck& c) {
    const FrameRect& r = c.frame.rect;
    const size_t stride = rowBytesOf(c, r) + 1;
    // bpp is the step in the file's row, colors the step on the canvas. They differ: 4 and 3 for
    // RGBA, 1 and 3 for a palette.
    const uint32_t bpp = c.bytesPerPixel, colors = c.canvasBytesPerPixel;
    const bool over = c.frame.blendOp == BlendOver, indexed = c.colorType == ColorType::Indexed;
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* row = c.rows.get() + static_cast<size_t>(y) * stride + 1;
        const size_t first = static_cast<size_t>(r.y + y) * c.width + static_cast<size_t>(r.x);
        uint8_t* samples = c.samples.get() + first * colors;
        uint8_t* alpha = c.alpha.get() + first;
        for (int32_t x = 0; x < r.width; ++x, samples += colors, ++alpha) {
            const uint8_t* color;
            uint8_t a;
            if (indexed) {
                uint32_t index = row[x];
                if (c.bitDepth < 8) { // the first pixel in the high bits
                    // At depth 2, pixel 5 starts at bit 10: byte 1, bit 2 within it, so a shift by
                    // 8 - 2 - 2 = 4 and a mask of 3.
                    const uint32_t bit = uint32_t(x) * c.bitDepth;
                    index = (row[bit / 8] >> (8 - c.bitDepth - bit % 8)) & ((1u << c.bitDepth) - 1);
                }
                if (index >= uint32_t(c.paletteSize))
                    return CheckStatus::Invalid;
                color = c.palette[index];
                a = c.indexAlpha[index];
            } else {
                color = row + size_t(x) * bpp;
                // The alpha follows the colours in the row: byte 3 of RGBA, byte 1 of grey with
                // alpha.
                a = color[colors];
            }
            if (over) {
                straightOver8(samples, *alpha, color, a, int(colors));
                continue;
            }
            std::memcpy(samples, color, colors);
            *alpha = a;
        }
    }
    return CheckStatus::Ok;
}

// Key formats: blend_op SOURCE replaces the area; OVER lays the frame's
// opaque pixels over the canvas and leaves it where the frame is
// transparent. Their pixels are opaque or fully transparent; should one not
// be, it is marked with alpha 1, which no match accepts.
CheckStatus composeFrame(ApngCheck& c) {
    // Tested first because 16-bit pixels with alpha also have straightAlpha set, but keep their
    // alpha in the samples.
    if (c.bitDepth == 16)
        return composeWide(c);
    if (c.straightAlpha)
        return composeStraightAlpha(c);
    const FrameRect& r = c.frame.rect;
    const size_t stride = rowBytesOf(c, r) + 1;
    const uint32_t bpp = c.bytesPerPixel;
    const bool over = c.frame.blendOp == BlendOver;
    // The alpha of every palette index; -1 beyond PLTE.
    int16_t indexAlpha[256];
    for (int i = 0; i < 256; ++i)
        indexAlpha[i] = static_cast<int16_t>(i < c.paletteSize ? c.indexAlpha[i] : -1);
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* src = c.rows.get() + static_cast<size_t>(y) * stride + 1;
        const size_t first = static_cast<size_t>(r.y + y) * c.width + static_cast<size_t>(r.x);
        uint8_t* samples = c.samples.get() + first * bpp;
        uint8_t* alpha = c.alpha.get() + first;
        const uint8_t* packed = src;
        uint8_t unpacked = 0;
        for (int32_t x = 0; x < r.width; ++x, src += c.bitDepth < 8 ? 0 : bpp, samples += bpp, ++alpha) {
            // The index is unpacked into a byte of its own and src is pointed at it, so the code
            // below reads one byte at src whatever the depth. src itself must not advance then,
            // hence the step of 0.
            if (c.bitDepth < 8) { // the first pixel in the high bits
                const uint32_t bit = uint32_t(x) * c.bitDepth;
                unpacked = static_cast<uint8_t>((packed[bit / 8] >> (8 - c.bitDepth - bit % 8)) & ((1u << c.bitDepth) - 1));
                src = &unpacked;
            }
            const int a = c.colorType == ColorType::Indexed ? indexAlpha[src[0]] : alphaOf(c, src);
            // An index without a palette entry. It is checked before the skip below, so a bad
            // index fails under OVER too.
            if (a < 0)
                return CheckStatus::Invalid;
            if (over && a == 0)
                continue;
            // Indexed pixels are stored as indices into the file's palette, not as colours; the
            // comparison looks the colours up later.
            samples[0] = src[0];
            if (bpp == 3) {
                samples[1] = src[1];
                samples[2] = src[2];
            }
            *alpha = over && a != 255 ? 1 : static_cast<uint8_t>(a);
        }
    }
    return CheckStatus::Ok;
}

// The dispose_op of the frame shown so far, before the next one is drawn.
void disposeShownFrame(ApngCheck& c) {
    if (c.framesComposed == 0)
        return;
    const FrameRect& r = c.frame.rect;
    // A local copy, so that the frame's own dispose_op stays as the file gave it.
    uint8_t op = c.frame.disposeOp;
    if (op == DisposePrevious && c.framesComposed == 1)
        op = DisposeBackground; // nothing before the first frame but the cleared canvas
    if (op == DisposeBackground) {
        const size_t n = static_cast<size_t>(r.width);
        forEachRow(c, r, [&](size_t p) {
            std::memset(c.samples.get() + p * c.canvasBytesPerPixel, 0, n * c.canvasBytesPerPixel);
            std::memset(c.alpha.get() + p, 0, n);
        });
    } else if (op == DisposePrevious) {
        // Correct only while c.frame and the saved area still belong to the frame on show, that
        // is, before readFrame takes in the next one.
        copyRegion(c, r, c.savedSamples.get(), c.savedAlpha.get(), c.samples.get(), c.alpha.get());
    }
}

// After the last frame: ancillary chunks, IEND, and the end of the file.
CheckStatus readEnd(ApngCheck& c, uint32_t length, const uint8_t type[4]) {
    // The file must have delivered as many frames as announced, and IEND carries no data.
    if (c.framesComposed != c.frameCount || length != 0)
        return CheckStatus::Invalid;
    if (CheckStatus s = checkCrc(c, crcOf(0, type, 4)); s != CheckStatus::Ok)
        return s;
    const uint8_t* data;
    size_t got;
    // Asks for one byte beyond IEND. Here Invalid from readPiece is the good case, the end of the
    // file, while a read error is passed on.
    const CheckStatus s = readPiece(c, 1, data, got);
    if (s == CheckStatus::Ok)
        return CheckStatus::Invalid; // bytes after IEND
    if (s != CheckStatus::Invalid)
        return s;
    // Later calls return End at once instead of reading past the end.
    c.ended = true;
    return CheckStatus::End;
}

CheckStatus readFrame(ApngCheck& c, uint32_t length, const uint8_t type[4]) {
    if (c.framesComposed == c.frameCount)
        return CheckStatus::Invalid; // more frames than acTL announces
    const bool first = c.framesComposed == 0;
    if (c.animated) {
        if (CheckStatus s = readFrameControl(c, length, type); s != CheckStatus::Ok)
            return s;
    } else {
        // A still picture has no fcTL, so a frame over the whole image stands in for it. The head
        // in hand is the IDAT itself and goes back for inflateFrame to find.
        c.frame = CheckedFrame{FrameRect{0, 0, int32_t(c.width), int32_t(c.height)}, 0, 0, DisposeNone, BlendSource};
        keepPending(c, length, type);
    }
    // Must happen before composeFrame draws, because dispose PREVIOUS brings back the area as it
    // was before this frame.
    if (c.frame.disposeOp == DisposePrevious)
        copyRegion(c, c.frame.rect, c.samples.get(), c.alpha.get(), c.savedSamples.get(), c.savedAlpha.get());
    // The first frame of the animation uses IDAT unless a hidden default image has already taken
    // it; later frames use fdAT.
    CheckStatus s = inflateFrame(c, first && !c.hiddenDefault ? "IDAT" : "fdAT");
    if (s == CheckStatus::Ok)
        s = unfilterRows(c);
    if (s == CheckStatus::Ok)
        s = composeFrame(c);
    if (s == CheckStatus::Ok) {
        // Counted only once it is fully drawn. The count decides whether there is a frame to
        // dispose of and whether the next must cover the whole image.
        ++c.framesComposed;
        s = CheckStatus::Frame;
    }
    return s;
}

// The default image outside the animation, composed on the cleared canvas
// like a whole first frame.
CheckStatus readHiddenDefault(ApngCheck& c, uint32_t length, const uint8_t type[4]) {
    // framesComposed stays 0, so this picture does not count against acTL's number, and the first
    // animated frame must still cover the whole image.
    c.frame = CheckedFrame{FrameRect{0, 0, int32_t(c.width), int32_t(c.height)}, 0, 0, DisposeBackground, BlendSource};
    keepPending(c, length, type);
    CheckStatus s = inflateFrame(c, "IDAT");
    if (s == CheckStatus::Ok)
        s = unfilterRows(c);
    if (s == CheckStatus::Ok)
        s = composeFrame(c);
    if (s == CheckStatus::Ok) {
        // disposeShownFrame does nothing while no frame is counted, so this flag tells
        // nextCheckedFrame to clear the canvas.
        c.showsDefault = true;
        s = CheckStatus::Frame;
    }
    return s;
}

} // namespace

// Closes the descriptor given to beginApngCheck, also when that call failed. inflateEnd runs only
// after inflateInit has succeeded.
ApngCheck::~ApngCheck() {
    if (inflating)
        inflateEnd(&stream);
    if (fd >= 0)
        close(fd);
}

uint64_t apngCheckMemoryNeeded(uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
    const uint64_t pixels = uint64_t{width} * height;
    // Twice for the canvas and its saved copy, with one byte more in each pixel for the alpha
    // plane; then the filtered rows, the input buffer and inflate's own memory.
    return 2 * pixels * (bytesPerPixel + 1) + filteredSizeOf(width, height, bytesPerPixel) + inputBufferSize +
           inflateBytes;
}

uint64_t apngCheckMemoryNeeded(uint32_t width, uint32_t height, const OutputFormat& format) {
    const uint64_t pixels = uint64_t{width} * height;
    const uint64_t bpp = uint64_t(format.bytesPerPixel);
    // For 8-bit RGBA the canvas takes 3 bytes and 1 of alpha, so both copies together need 8 bytes
    // a pixel. The rows still count the file's 4.
    return 2 * pixels * (checkCanvasBytesPerPixel(format) + 1) + filteredSizeOf(width, height, bpp) +
           inputBufferSize + inflateBytes;
}

// Must agree with what readHeader and readTransparency choose for a file of this format, since the
// memory estimate and straightAlphaMatches build on it. 16-bit RGBA gives 8, 8-bit RGBA 3, and a
// palette 3 or 1 depending on its alpha.
uint32_t checkCanvasBytesPerPixel(const OutputFormat& format) {
    if (format.bitDepth == 16)
        return uint32_t(format.bytesPerPixel);
    if (format.colorType == ColorType::GreyAlpha || format.colorType == ColorType::Rgba)
        return uint32_t(format.bytesPerPixel) - 1;
    return format.colorType == ColorType::Indexed && hasRealAlpha(format) ? 3 : uint32_t(format.bytesPerPixel);
}

CheckStatus beginApngCheck(ApngCheck& c, int fd, uint32_t width, uint32_t height, ColorType colorType,
                           bool hiddenDefaultImage) {
    // From here on the descriptor belongs to c, whatever this function returns, and the caller
    // must not close it.
    c.fd = fd;
    c.hiddenDefault = hiddenDefaultImage;
    c.input.reset(new (std::nothrow) uint8_t[inputBufferSize]);
    if (!c.input)
        return CheckStatus::NoMemory;
    if (CheckStatus s = readHeader(c, width, height, colorType); s != CheckStatus::Ok)
        return s;
    const uint64_t pixels = uint64_t{width} * height, bpp = c.bytesPerPixel;
    const uint64_t rowsSize = filteredSizeOf(width, height, bpp);
    // The upper limit also lets the size of a frame's rows fit zlib's 32-bit avail_out.
    if (pixels == 0 || rowsSize > INT32_MAX)
        return CheckStatus::Invalid;
    // The palette's alpha decides how the canvas holds its pixels.
    if (CheckStatus s = readChunksBeforeFrames(c); s != CheckStatus::Ok)
        return s;
    const uint64_t canvasBpp = c.canvasBytesPerPixel;
    // The parentheses zero the memory, so the canvas starts out fully transparent. A failed
    // allocation gives null instead of throwing.
    const auto bytes = [](uint64_t n) { return new (std::nothrow) uint8_t[static_cast<size_t>(n)](); };
    c.samples.reset(bytes(pixels * canvasBpp));
    c.alpha.reset(bytes(pixels));
    c.savedSamples.reset(bytes(pixels * canvasBpp));
    c.savedAlpha.reset(bytes(pixels));
    c.rows.reset(bytes(rowsSize));
    if (!c.samples || !c.alpha || !c.savedSamples || !c.savedAlpha || !c.rows)
        return CheckStatus::NoMemory;
    c.stream = z_stream{};
    if (inflateInit(&c.stream) != Z_OK)
        return CheckStatus::NoMemory;
    // Also marks a complete start: nextCheckedFrame refuses to work without it, so the buffers are
    // there whenever it draws.
    c.inflating = true;
    return CheckStatus::Ok;
}

CheckStatus nextCheckedFrame(ApngCheck& c) {
    if (c.ended)
        return CheckStatus::End;
    if (!c.inflating)
        return CheckStatus::Invalid; // not begun
    if (c.showsDefault) { // the animation starts on a cleared canvas
        const size_t pixels = size_t{c.width} * c.height;
        std::memset(c.samples.get(), 0, pixels * c.canvasBytesPerPixel);
        std::memset(c.alpha.get(), 0, pixels);
        c.showsDefault = false;
    }
    // Comes before the next head is read, even if that turns out to be IEND. After End the canvas
    // may therefore no longer show the last frame.
    disposeShownFrame(c);
    for (;;) {
        uint32_t length;
        uint8_t type[4];
        if (CheckStatus s = nextHead(c, length, type); s != CheckStatus::Ok)
            return s;
        if (c.hiddenDefault && !c.defaultRead) {
            c.defaultRead = true;
            return isType(type, "IDAT") ? readHiddenDefault(c, length, type) : CheckStatus::Invalid;
        }
        if (isType(type, "IEND"))
            return readEnd(c, length, type);
        // A still picture has one run of IDAT. A further IDAT after it falls through to the test
        // below and fails as a critical chunk.
        if (isType(type, c.animated ? "fcTL" : "IDAT") && (c.animated || c.framesComposed == 0))
            return readFrame(c, length, type);
        // Only ancillary chunks may stand between frames and after the last one.
        if (!ancillary(type) || isType(type, "fcTL") || isType(type, "fdAT"))
            return CheckStatus::Invalid;
        if (CheckStatus s = skipChunk(c, length, type); s != CheckStatus::Ok)
            return s;
    }
}

namespace {

// The colour samples (one grey or red, green and blue) and the alpha of a
// canvas pixel of a format with real alpha.
struct ExpectedPixel {
    // Points into the caller's canvas or the format's palette and owns nothing.
    const uint8_t* color;
    uint8_t alpha;
};

ExpectedPixel expectedPixel(const OutputFormat& format, const uint8_t* pixel) {
    // A palette entry beyond the format's tRNS is opaque. In the other formats the alpha is the
    // last byte of the pixel.
    if (format.colorType == ColorType::Indexed)
        return {format.palette[pixel[0]], pixel[0] < format.trnsSize ? format.trns[pixel[0]] : uint8_t{255}};
    return {pixel, pixel[format.bytesPerPixel - 1]};
}

// Alpha everywhere, colour where alpha > 0: what a viewer can show.
bool straightAlphaMatches(const ApngCheck& c, const uint8_t* shown, const uint8_t* alpha, const uint8_t* canvas,
                          const OutputFormat& format) {
    const size_t pixels = size_t{c.width} * c.height, colors = c.canvasBytesPerPixel;
    // The file may have led to another canvas layout than the format implies; the samples would
    // then not line up.
    if (colors != checkCanvasBytesPerPixel(format))
        return false;
    // The expected canvas still holds the alpha inside its pixels, so the two pointers move at
    // different steps, 4 and 3 for RGBA.
    const size_t step = size_t(format.bytesPerPixel);
    for (size_t p = 0; p < pixels; ++p, canvas += step, shown += colors) {
        const ExpectedPixel e = expectedPixel(format, canvas);
        if (alpha[p] != e.alpha || (e.alpha != 0 && std::memcmp(shown, e.color, colors) != 0))
            return false;
    }
    return true;
}

// 16-bit samples, whole pixels as the file holds them: alpha everywhere,
// colour where alpha > 0 (types 0 and 2: every sample).
bool wideMatches(const ApngCheck& c, const uint8_t* shown, const uint8_t* canvas, const OutputFormat& format) {
    const size_t pixels = size_t{c.width} * c.height, bpp = c.bytesPerPixel;
    if (format.bitDepth != 16)
        return false;
    // Without an alpha channel there are no hidden colours to excuse, so the two canvases must be
    // equal byte for byte.
    if (!c.straightAlpha)
        return std::memcmp(shown, canvas, pixels * bpp) == 0;
    for (size_t p = 0; p < pixels; ++p, shown += bpp, canvas += bpp) {
        // The last two bytes of the pixel. A pixel counts as invisible only if both are 0; 00 01
        // is already visible and its colour must match.
        const uint8_t* alpha = canvas + bpp - 2;
        if (std::memcmp(shown + bpp - 2, alpha, 2) != 0 ||
            ((alpha[0] != 0 || alpha[1] != 0) && std::memcmp(shown, canvas, bpp - 2) != 0))
            return false;
    }
    return true;
}

// A palette whose entries are opaque or fully transparent, more than one of
// them transparent, composed in indices: alpha everywhere, colour where
// alpha > 0.
bool indexedAlphaMatches(const ApngCheck& c, const uint8_t* shown, const uint8_t* alpha, const uint8_t* canvas,
                         const OutputFormat& format) {
    const size_t pixels = size_t{c.width} * c.height;
    for (size_t p = 0; p < pixels; ++p) {
        // The two indices refer to different palettes, the format's and the file's. Alpha and
        // colours are compared, so a reordered palette still matches.
        const ExpectedPixel e = expectedPixel(format, canvas + p);
        if (alpha[p] != e.alpha || (e.alpha != 0 && std::memcmp(c.palette[shown[p]], e.color, 3) != 0))
            return false;
    }
    return true;
}

} // namespace

// shown and alpha are laid out like c's canvas, canvas like the format describes. The branches go
// from the special layouts to the plain ones, and the order matters: 16-bit pixels may have
// straightAlpha set as well.
bool canvasMatches(const ApngCheck& c, const uint8_t* shown, const uint8_t* alpha, const uint8_t* canvas,
                   const OutputFormat& format) {
    if (format.colorType != c.colorType || uint32_t(format.bytesPerPixel) != c.bytesPerPixel || !shown)
        return false;
    if (c.bitDepth == 16)
        return wideMatches(c, shown, canvas, format);
    // This is the depth of the expected canvas. The file itself may use 1, 2 or 4 bits for a
    // palette, since composing has unpacked its indices to bytes.
    if (format.bitDepth != 8)
        return false;
    if (c.straightAlpha)
        return straightAlphaMatches(c, shown, alpha, canvas, format);
    if (hasRealAlpha(format))
        return format.colorType == ColorType::Indexed && indexedAlphaMatches(c, shown, alpha, canvas, format);
    const size_t pixels = size_t{c.width} * c.height;
    if (c.bytesPerPixel == 1) {
        // Without a key this is -1, which no byte equals, so each pixel is then expected to be
        // opaque.
        const int key = format.hasKey ? static_cast<int>(format.key & 255) : -1;
        for (size_t p = 0; p < pixels; ++p) {
            const uint8_t g = canvas[p], s = shown[p];
            // Where the key stands, only the alpha is compared; the sample beneath a transparent
            // pixel does not matter.
            if (g == key) {
                if (alpha[p] != 0)
                    return false;
            } else if (alpha[p] != 255) {
                return false;
            } else if (g != s && (c.colorType != ColorType::Indexed || std::memcmp(format.palette[g], c.palette[s], 3) != 0)) {
                return false; // grey levels, or palette entries of different colours
            }
        }
        return true;
    }
    for (size_t p = 0; p < pixels; ++p, canvas += 3, shown += 3) {
        // All three samples must equal the key; a pixel that shares just one or two of them is an
        // ordinary opaque colour.
        const bool clear = format.hasKey && canvas[0] == format.keyRed && canvas[1] == format.keyGreen &&
                           canvas[2] == format.keyBlue;
        if (clear) {
            if (alpha[p] != 0)
                return false;
        } else if (alpha[p] != 255 || canvas[0] != shown[0] || canvas[1] != shown[1] || canvas[2] != shown[2]) {
            return false;
        }
    }
    return true;
}

// Compares the canvas as the last nextCheckedFrame left it, so it belongs after a call that
// returned Frame.
bool checkedFrameMatches(const ApngCheck& c, const uint8_t* canvas, const OutputFormat& format) {
    return canvasMatches(c, c.samples.get(), c.alpha.get(), canvas, format);
}

} // namespace vireloop
