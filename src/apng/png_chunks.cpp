#include "apng/png_chunks.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace vireloop {
namespace {

void putBig32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

void putBig16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

uint32_t crcUpdate(uint32_t crc, const uint8_t* data, uint32_t size) {
    return static_cast<uint32_t>(crc32(crc, data, size));
}

// Every byte of the file goes through here, so that the count is the file's
// size even where the file system cannot tell it (a device, a pipe).
ApngError put(PngWriter& writer, const void* data, size_t size) {
    const ApngError error = writeOutput(writer.file, data, size);
    if (error == ApngError::None)
        writer.bytesWritten += size;
    return error;
}

} // namespace

ApngError writeChunk(PngWriter& writer, const char type[4], const uint8_t* data, uint32_t length) {
    const bool sequenced = std::memcmp(type, "fdAT", 4) == 0;
    if (sequenced && length < 4)
        return ApngError::WriteFailed; // no room for the sequence number
    uint8_t head[12];
    putBig32(head, length);
    std::memcpy(head + 4, type, 4);
    uint32_t headSize = 8;
    uint32_t payload = length;
    if (sequenced) {
        putBig32(head + 8, writer.sequenceCounter++);
        headSize = 12;
        payload = length - 4;
    }
    uint32_t crc = crcUpdate(0, head + 4, headSize - 4);
    ApngError error = put(writer, head, headSize);
    if (error == ApngError::None && data != nullptr && payload > 0) {
        crc = crcUpdate(crc, data, payload);
        error = put(writer, data, payload);
    }
    if (error != ApngError::None)
        return error;
    uint8_t tail[4];
    putBig32(tail, crc);
    return put(writer, tail, 4);
}

ApngError writeFileHeader(PngWriter& writer, const OutputFormat& format, uint32_t width,
                          uint32_t height, uint32_t frameCount, uint16_t loopCount) {
    ApngError error = put(writer, pngSignature, sizeof pngSignature);
    uint8_t ihdr[13];
    putBig32(ihdr, width);
    putBig32(ihdr + 4, height);
    ihdr[8] = 8; // bit depth
    ihdr[9] = static_cast<uint8_t>(format.colorType);
    ihdr[10] = 0; // compression: deflate
    ihdr[11] = 0; // filter method 0
    ihdr[12] = 0; // not interlaced
    if (error == ApngError::None)
        error = writeChunk(writer, "IHDR", ihdr, sizeof ihdr);
    if (error == ApngError::None && frameCount > 1) {
        uint8_t actl[8];
        putBig32(actl, frameCount);
        putBig32(actl + 4, loopCount);
        error = writeChunk(writer, "acTL", actl, sizeof actl);
    }
    const int paletteSize = std::clamp(format.paletteSize, 0, 256);
    if (error == ApngError::None && format.colorType == 3 && paletteSize > 0)
        error = writeChunk(writer, "PLTE", &format.palette[0][0], static_cast<uint32_t>(3 * paletteSize));
    const int trnsSize = std::clamp(format.trnsSize, 0, 256);
    if (error == ApngError::None && trnsSize > 0)
        error = writeChunk(writer, "tRNS", format.trns, static_cast<uint32_t>(trnsSize));
    return error;
}

void tightenZlibHeader(uint8_t* data, uint32_t size, uint64_t filteredImageSize) {
    if (size < 2 || (data[0] & 0x0F) != 8 || (data[0] >> 4) > 7)
        return;
    int cinfo = data[0] >> 4;
    uint64_t half = uint64_t{1} << (cinfo + 7);
    while (filteredImageSize <= half && half >= 256) {
        half >>= 1;
        --cinfo;
    }
    const uint8_t cmf = static_cast<uint8_t>(cinfo * 16 + 8);
    if (cmf == data[0])
        return;
    const unsigned top = data[1] & 0xE0u; // FLEVEL and FDICT stay as written
    data[0] = cmf;
    data[1] = static_cast<uint8_t>(top + 31 - ((cmf * 256u + top) % 31));
}

ApngError writeImageData(PngWriter& writer, uint32_t frameIndex, uint8_t* data, uint32_t size,
                         uint64_t filteredImageSize) {
    tightenZlibHeader(data, size, filteredImageSize);
    for (uint32_t done = 0; done < size;) {
        const uint32_t piece = std::min(size - done, maxImageDataPiece);
        const ApngError error = frameIndex == 0 ? writeChunk(writer, "IDAT", data + done, piece)
                                                : writeChunk(writer, "fdAT", data + done, piece + 4);
        if (error != ApngError::None)
            return error;
        done += piece;
    }
    return ApngError::None;
}

ApngError writeFrame(PngWriter& writer, uint32_t frameIndex, uint32_t frameCount,
                     const FrameControl& control, uint8_t* data, uint32_t size,
                     uint64_t filteredImageSize) {
    if (frameCount > 1) {
        uint8_t fctl[frameControlSize];
        putBig32(fctl, writer.sequenceCounter++);
        putBig32(fctl + 4, static_cast<uint32_t>(control.rect.width));
        putBig32(fctl + 8, static_cast<uint32_t>(control.rect.height));
        putBig32(fctl + 12, static_cast<uint32_t>(control.rect.x));
        putBig32(fctl + 16, static_cast<uint32_t>(control.rect.y));
        putBig16(fctl + 20, control.delayNum);
        putBig16(fctl + 22, delayDenominator);
        fctl[24] = control.disposeOp;
        fctl[25] = control.blendOp;
        const ApngError error = writeChunk(writer, "fcTL", fctl, frameControlSize);
        if (error != ApngError::None)
            return error;
    }
    return writeImageData(writer, frameIndex, data, size, filteredImageSize);
}

ApngError writeTrailerChunks(PngWriter& writer) {
    static constexpr char keyword[] = "Software";
    const size_t textSize = std::strlen(identificationText);
    uint8_t text[sizeof keyword + 64];
    static_assert(sizeof keyword == 9, "keyword and its zero byte");
    if (textSize > 64)
        return ApngError::WriteFailed;
    std::memcpy(text, keyword, sizeof keyword); // includes the separating zero
    std::memcpy(text + sizeof keyword, identificationText, textSize);
    ApngError error = writeChunk(writer, "tEXt", text, static_cast<uint32_t>(sizeof keyword + textSize));
    if (error == ApngError::None)
        error = writeChunk(writer, "IEND", nullptr, 0);
    return error;
}

ApngError writeFileTrailer(PngWriter& writer) {
    const ApngError error = writeTrailerChunks(writer);
    if (error != ApngError::None)
        return error;
    return commitOutputFile(writer.file);
}

} // namespace vireloop
