/*
 * Writes a PNG or APNG as a sequence of chunks, passing the bytes on to the output file functions
 * and counting them. writeHeader stores the settings that the later calls depend on and resets the
 * counters, so it comes first; then follow writeDefaultImage when the default image is hidden,
 * writeFrame in frame order, and writeTrailer. Image data arrives as finished zlib streams, which
 * are cut into IDAT or fdAT chunks. The fcTL and fdAT chunks draw their numbers from one shared
 * sequence counter. The file takes its final place only with commit, after the trailer, which
 * leaves room for reading it back.
 */
#include "apng/png_chunks.h"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <zlib.h>
#include <utility>
#include <vector>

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

constexpr size_t maxChunkData = 0x7FFFFFFF; // PNG: lengths fit 31 bits

// zlib's running CRC: starting from 0 and passing the result on lets a chunk's head and payload be
// added separately without joining them in memory.
uint32_t crcUpdate(uint32_t crc, const uint8_t* data, uint32_t size) {
    return static_cast<uint32_t>(crc32(crc, data, size));
}

// A chunk the writer may copy: four letters, ancillary (first letter lower
// case), the reserved bit clear (third letter upper case), and none of the
// chunks the writer makes itself or whose place it fixes.
bool copyableChunk(const CopiedChunk& chunk) {
    for (const char letter : chunk.type)
        if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
            return false;
    // Bit 0x20 is what tells lower case from upper case in ASCII. The test of the first letter
    // already refuses IHDR, PLTE, IDAT and IEND; the names below are ancillary and would pass it.
    // The size limit also keeps the later cast to 32 bits exact.
    if ((chunk.type[0] & 0x20) == 0 || (chunk.type[2] & 0x20) != 0 || chunk.data.size() > maxChunkData)
        return false;
    for (const char* own : {"tRNS", "acTL", "fcTL", "fdAT"})
        if (std::memcmp(chunk.type, own, 4) == 0)
            return false;
    return true;
}

} // namespace

// Every byte of the file goes through here, so that the count is the file's
// size even where the file system cannot tell it (a device, a pipe).
ErrorCode ChunkWriter::put(const void* data, size_t size) {
    // A success may only mean that the bytes were buffered, so the count can run ahead of what the
    // system has received.
    const ErrorCode error = writeOutput(file_, data, size);
    if (error == ErrorCode::None)
        bytesWritten_ += size;
    return error;
}

// For fdAT, length includes the four bytes of the sequence number, but data points to the image
// bytes alone: a length of 104 goes with 100 bytes at data. The number is made here and placed in
// the head, so the stream needs no copying to make room for it.
ErrorCode ChunkWriter::writeChunk(const char type[4], const uint8_t* data, uint32_t length) {
    const bool sequenced = std::memcmp(type, "fdAT", 4) == 0;
    if (sequenced && length < 4)
        return ErrorCode::OutputWrite; // no room for the sequence number
    uint8_t head[12];
    putBig32(head, length);
    std::memcpy(head + 4, type, 4);
    uint32_t headSize = 8;
    uint32_t payload = length;
    if (sequenced) {
        putBig32(head + 8, sequenceCounter_++);
        headSize = 12;
        payload = length - 4;
    }
    // The CRC covers the type and the data but not the length field, hence the start at head + 4;
    // for fdAT this takes in the sequence number too.
    uint32_t crc = crcUpdate(0, head + 4, headSize - 4);
    ErrorCode error = put(head, headSize);
    if (error == ErrorCode::None && data != nullptr && payload > 0) {
        crc = crcUpdate(crc, data, payload);
        error = put(data, payload);
    }
    if (error != ErrorCode::None)
        return error;
    uint8_t tail[4];
    putBig32(tail, crc);
    return put(tail, 4);
}

// Lowers the window size declared in the zlib header to the smallest power of two, from 256 bytes
// up, that holds the whole uncompressed image, never raising it. No match can reach back further
// than the data that precedes it, so the deflate data stays valid as it is, and the Adler-32 does
// not cover the header. Streams that are not deflate, or declare more than 32 KiB, are left alone.
void tightenZlibHeader(uint8_t* data, uint32_t size, uint64_t filteredImageSize) {
    if (size < 2 || (data[0] & 0x0F) != 8 || (data[0] >> 4) > 7)
        return;
    int cinfo = data[0] >> 4;
    uint64_t half = uint64_t{1} << (cinfo + 7);
    // half is half the declared window, 1 << (cinfo + 8). For 1000 bytes and cinfo 7 it falls from
    // 16384 to 512, where the image no longer fits, leaving cinfo 2: a window of 1024.
    while (filteredImageSize <= half && half >= 256) {
        half >>= 1;
        --cinfo;
    }
    const uint8_t cmf = static_cast<uint8_t>(cinfo * 16 + 8);
    if (cmf == data[0])
        return;
    const unsigned top = data[1] & 0xE0u; // FLEVEL and FDICT stay as written
    data[0] = cmf;
    // The two header bytes read as a big-endian number must be a multiple of 31. For 78 DA and
    // 1000 bytes, cmf is 0x28 and top 0xC0: 10432 % 31 is 16, so 15 is added and the header
    // becomes 28 CF. A remainder of 0 adds 31, which still fits the five check bits.
    data[1] = static_cast<uint8_t>(top + 31 - ((cmf * 256u + top) % 31));
}

ErrorCode ChunkWriter::open(const std::string& outputPath, TempFileHook* hook, ReplaceRule rule) {
    return openOutputFile(file_, outputPath, hook, std::move(rule));
}

ErrorCode ChunkWriter::writeHeader(const OutputFormat& format, const ApngSettings& settings) {
    if (!isOutputColorType(format.colorType))
        return ErrorCode::Internal;
    // 16-bit samples with no palette, and no 16-bit key to write.
    if (format.bitDepth != 8 &&
        (format.bitDepth != 16 || format.colorType == ColorType::Indexed ||
         ((format.colorType == ColorType::Grey || format.colorType == ColorType::Rgb) && format.hasKey)))
        return ErrorCode::Internal;
    // Checked before the first byte is written, so a refused chunk leaves no half-written header.
    for (const CopiedChunk& chunk : settings.copiedChunks)
        if (!copyableChunk(chunk))
            return ErrorCode::Internal;
    sequenceCounter_ = 0;
    framesWritten_ = 0;
    frameCount_ = settings.frameCount;
    hiddenDefault_ = settings.hiddenDefaultImage;
    // A single frame behind a hidden default image still needs acTL and fcTL, as a plain PNG
    // reader would show the default image only.
    animated_ = frameCount_ > 1 || hiddenDefault_;
    defaultWritten_ = false;
    frameDelays_ = settings.frameDelays;
    frameWritten_ = settings.frameWritten;
    frameDetail_ = settings.frameDetail;
    const uint32_t bitDepth = outputBitDepth(format, settings.levers);
    // Packed rows round up to whole bytes, and each row adds a filter byte: 10 pixels of 4 bits by
    // 5 rows give 5 * 5 + 5 = 30. The size is that of the full canvas and serves for the streams
    // of smaller frames as well, as an upper bound.
    filteredImageSize_ = bitDepth < 8 ? (uint64_t{settings.width} * bitDepth + 7) / 8 * settings.height + settings.height
                                      : filteredSizeOf(settings.width, settings.height, uint64_t(format.bytesPerPixel));
    oneDataChunk_ = settings.levers.oneDataChunk;
    softwareText_ = settings.levers.noText ? std::string() : settings.softwareText;
#ifdef VIRELOOP_TEST_HOOKS
    corruptFrame_ = settings.corruptFrame;
#endif
    const uint32_t width = settings.width, height = settings.height, frameCount = settings.frameCount;
    ErrorCode error = put(pngSignature, sizeof pngSignature);
    uint8_t ihdr[13];
    putBig32(ihdr, width);
    putBig32(ihdr + 4, height);
    ihdr[8] = static_cast<uint8_t>(bitDepth);
    ihdr[9] = static_cast<uint8_t>(format.colorType);
    ihdr[10] = 0; // compression: deflate
    ihdr[11] = 0; // filter method 0
    ihdr[12] = 0; // not interlaced
    if (error == ErrorCode::None)
        error = writeChunk("IHDR", ihdr, sizeof ihdr);
    if (error == ErrorCode::None && animated_) {
        uint8_t actl[8];
        putBig32(actl, frameCount);
        putBig32(actl + 4, settings.loopCount);
        error = writeChunk("acTL", actl, sizeof actl);
    }
    // The input's own "Software" text gives way to the one this file ends
    // with: the program that wrote the file is this one (two texts under
    // one keyword would leave a reader to guess).
    const auto replacedText = [&](const CopiedChunk& chunk) {
        static constexpr char software[] = "Software"; // with the separating zero
        // Nine bytes are compared, so a keyword that merely begins with "Software" does not match.
        // When no text of our own will be written, the input's text is kept.
        return !softwareText_.empty() && std::memcmp(chunk.type, "tEXt", 4) == 0 &&
               chunk.data.size() >= sizeof software && std::memcmp(chunk.data.data(), software, sizeof software) == 0;
    };
    // error is shared with the enclosing function: after the first failure the remaining chunks
    // are skipped, and the steps after it do nothing.
    const auto writeCopied = [&](bool beforePalette) {
        for (const CopiedChunk& chunk : settings.copiedChunks)
            if (error == ErrorCode::None && chunk.beforePalette == beforePalette && !replacedText(chunk))
                error = writeChunk(chunk.type, chunk.data.data(), static_cast<uint32_t>(chunk.data.size()));
    };
    writeCopied(true);
    const int paletteSize = std::clamp(format.paletteSize, 0, 256);
    if (error == ErrorCode::None && format.colorType == ColorType::Indexed && paletteSize > 0)
        error = writeChunk("PLTE", &format.palette[0][0], static_cast<uint32_t>(3 * paletteSize));
    // An alpha channel leaves no room for tRNS.
    const bool alphaChannel = format.colorType == ColorType::GreyAlpha || format.colorType == ColorType::Rgba;
    const int trnsSize = alphaChannel ? 0 : std::clamp(format.trnsSize, 0, 256);
    if (error == ErrorCode::None && trnsSize > 0)
        error = writeChunk("tRNS", format.trns, static_cast<uint32_t>(trnsSize));
    // These chunks follow PLTE and tRNS but still come before the image data, which starts only
    // with the next call on the writer.
    writeCopied(false);
    return error;
}

ErrorCode ChunkWriter::writeImageData(bool sequenced, uint8_t* stream, uint32_t size) {
    // Changes the caller's buffer in place, and must come before the loop because the chunk CRCs
    // are computed over the changed bytes.
    tightenZlibHeader(stream, size, filteredImageSize_);
    for (uint32_t done = 0; done < size;) {
        // One chunk holds at most 2^31 - 1 bytes, an fdAT's sequence number included.
        const uint32_t piece = std::min(size - done, oneDataChunk_ ? uint32_t{INT32_MAX} - 4 : maxImageDataPiece);
        const ErrorCode error =
            sequenced ? writeChunk("fdAT", stream + done, piece + 4) : writeChunk("IDAT", stream + done, piece);
        if (error != ErrorCode::None)
            return error;
        done += piece;
    }
    return ErrorCode::None;
}

// Accepted once and only ahead of the first frame. The image goes into IDAT without an fcTL before
// it, which is what marks it as no part of the animation, and framesWritten_ does not count it.
ErrorCode ChunkWriter::writeDefaultImage(uint8_t* stream, uint32_t size) {
    if (!hiddenDefault_ || defaultWritten_ || framesWritten_ != 0)
        return ErrorCode::Internal;
    // Set before the write, so a failed attempt cannot be repeated behind a partial one.
    defaultWritten_ = true;
    return writeImageData(false, stream, size);
}

ErrorCode ChunkWriter::writeFrame(const DecidedFrame& frame, uint8_t* stream, uint32_t size) {
    if (frame.frameIndex != framesWritten_)
        return ErrorCode::OutputWrite; // out of order: the sequence numbers would not follow the frames
    if (hiddenDefault_ && !defaultWritten_)
        return ErrorCode::Internal;
    const FrameDelay delay = frameDelays_ != nullptr && frame.frameIndex < frameCount_
                                 ? frameDelays_[frame.frameIndex]
                                 : FrameDelay{defaultFrameDelay, 100};
#ifdef VIRELOOP_TEST_HOOKS
    // The byte changes before the chunk CRC is computed, so the chunk itself still checks out and
    // only the zlib stream inside it is damaged.
    if (corruptFrame_ == int64_t{frame.frameIndex} && size > 0)
        stream[size / 2] = static_cast<uint8_t>(~stream[size / 2]);
#endif
    if (animated_) {
        uint8_t fctl[frameControlSize];
        // With one data chunk per frame, the numbers run fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3,
        // fdAT 4. Behind a hidden default image the first frame uses fdAT too: IDAT, fcTL 0, fdAT
        // 1, fcTL 2, fdAT 3.
        putBig32(fctl, sequenceCounter_++);
        putBig32(fctl + 4, static_cast<uint32_t>(frame.rect.width));
        putBig32(fctl + 8, static_cast<uint32_t>(frame.rect.height));
        putBig32(fctl + 12, static_cast<uint32_t>(frame.rect.x));
        putBig32(fctl + 16, static_cast<uint32_t>(frame.rect.y));
        putBig16(fctl + 20, delay.num);
        putBig16(fctl + 22, delay.den);
        fctl[24] = frame.disposeOp;
        fctl[25] = frame.blendOp;
        if (const ErrorCode error = writeChunk("fcTL", fctl, frameControlSize); error != ErrorCode::None)
            return error;
    }
    if (const ErrorCode error = writeImageData(frame.frameIndex != 0 || hiddenDefault_, stream, size);
        error != ErrorCode::None)
        return error;
    // Counted only once all its chunks were accepted. The first callback therefore receives the
    // number of finished frames, starting at 1, while the second receives the frame's index,
    // starting at 0.
    ++framesWritten_;
    if (frameWritten_)
        frameWritten_(framesWritten_);
    if (frameDetail_)
        frameDetail_(WrittenFrame{frame.frameIndex, frame.rect, frame.disposeOp, frame.blendOp, size});
    return ErrorCode::None;
}

ErrorCode ChunkWriter::writeTrailer() {
    ErrorCode error = ErrorCode::None;
    if (!softwareText_.empty()) {
        static constexpr char keyword[] = "Software";
        std::vector<uint8_t> text(std::begin(keyword), std::end(keyword)); // with the separating zero
        text.insert(text.end(), softwareText_.begin(), softwareText_.end());
        error = writeChunk("tEXt", text.data(), static_cast<uint32_t>(text.size()));
    }
    if (error == ErrorCode::None)
        error = writeChunk("IEND", nullptr, 0);
    // Flushing hands the last buffered bytes to the system, so that a descriptor from
    // openForReading sees the complete file. The output is still uncommitted after this.
    if (error == ErrorCode::None)
        error = flushOutputFile(file_);
    return error;
}

int ChunkWriter::openForReading() const { return openOutputForReading(file_); }

ErrorCode ChunkWriter::commit() { return commitOutputFile(file_); }

void ChunkWriter::discard() { discardOutputFile(file_); }

} // namespace vireloop
