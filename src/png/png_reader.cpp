/*
 * Decodes a PNG or APNG chunk by chunk into whole-image buffers and hands out one frame per call
 * of next. open reads all chunks before the first IDAT into facts, derives the pixel rules and
 * allocates; next runs advance until a frame is complete or IEND is reached; restart rewinds and
 * reads the header again for another pass. The pending chunk links these steps: the header that
 * ends a run of image data waits there for the next call. Chunks and warnings are collected until
 * one pass completes, and later passes must end at the same offset with the same checksum.
 */
#include "png/png_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <zlib.h>

#include "png/png_compose.h"
#include "png/png_image_data.h"

namespace vireloop {

namespace {

// zlib's inflate state and window, and the input's buffer.
constexpr uint64_t fixedMemory = 48 * 1024 + pngInputBufferSize;
// Distinct chunk types named in the warnings; further ones share one line.
constexpr size_t maxWarnedTypes = 32;

// Each byte is widened to unsigned before its shift, since a promoted int could not hold 0xFF <<
// 24.
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// zlib's crc32 takes a null buffer (an empty chunk's body) as a request for
// the initial value: nothing to add leaves the running CRC as it is.
uint32_t crcOf(uint32_t crc, const uint8_t* data, size_t n) {
    if (n == 0)
        return crc;
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
}

// The highest byte comes first, as be32 stored it: 0x49444154 gives "IDAT".
std::string nameOf(uint32_t type) {
    return {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
            static_cast<char>(type)};
}

bool isLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// readChunkHeader applies this before a type is put into any message, so that nameOf yields only
// letters there.
bool validType(uint32_t type) {
    return isLetter(type >> 24) && isLetter((type >> 16) & 0xFF) && isLetter((type >> 8) & 0xFF) &&
           isLetter(type & 0xFF);
}

std::string colorTypeName(ColorType t) {
    switch (t) {
    case ColorType::Grey: return "0 (grey)";
    case ColorType::Rgb: return "2 (RGB)";
    case ColorType::Indexed: return "3 (indexed)";
    case ColorType::GreyAlpha: return "4 (grey with alpha)";
    case ColorType::Rgba: return "6 (RGB with alpha)";
    }
    return "";
}

PngError malformed(std::string message) { return {PngFault::Malformed, std::move(message)}; }

std::string num(uint64_t v) { return std::to_string(v); }

// The data size a colour chunk must have (0: at least 3, for iCCP).
uint32_t colorChunkSize(uint32_t type) {
    switch (type) {
    case pngchunk::gAMA: return 4;
    case pngchunk::cHRM: return 32;
    case pngchunk::sRGB: return 1;
    case pngchunk::cICP: return 4;
    case pngchunk::mDCV: return 24;
    case pngchunk::cLLI: return 8;
    default: return 0;
    }
}

// iCCP has no fixed size, so colorChunkSize gives 0 for it as for an unknown type, and it has to
// be named here.
bool isColorChunk(uint32_t type) {
    return type == pngchunk::iCCP || colorChunkSize(type) != 0;
}

bool isMetadataChunk(uint32_t type) {
    return type == pngchunk::tEXt || type == pngchunk::zTXt || type == pngchunk::iTXt || type == pngchunk::eXIf ||
           type == pngchunk::tIME || type == pngchunk::pHYs;
}

// What a pass reads before the image data; a later pass must read the same.
struct HeaderFacts {
    PngHeader header;
    bool animated = false;
    uint32_t frameCount = 1, plays = 1;
    bool defaultImageInAnimation = true;
    std::vector<uint8_t> palette, transparency;
    // Being defaulted, the comparison takes in every member, so a new fact is checked between
    // passes without further code. restart fills this struct by position: a member added or moved
    // here has to be added or moved there too.
    friend bool operator==(const HeaderFacts&, const HeaderFacts&) = default;
};

// The fields of one fcTL chunk after readFrameControl has checked them, held until the frame's
// image data arrive.
struct FrameControl {
    FrameRect rect;
    uint16_t delayNum = 0, delayDen = 100;
    PngDispose dispose = PngDispose::None;
    PngBlend blend = PngBlend::Source;
};

// The side of the first IDAT a chunk was found on. Chunks that may only come before the image data
// are refused by it, and kept chunks record it as part of their place.
enum class Where { BeforeData, AfterData };

// Pixels from calloc: large buffers come as untouched zero pages, so that a
// header that announces a huge image costs no time or memory until its
// rows arrive (which takes input in proportion).
class PixelBuffer {
public:
    bool allocate(size_t n) {
        // The new block is obtained before reset frees the old one, so both exist for a moment.
        // When calloc fails, the old block is gone as well and the buffer is empty.
        p_.reset(static_cast<uint8_t*>(std::calloc(n, 1)));
        size_ = p_ ? n : 0;
        return p_ != nullptr;
    }
    uint8_t* data() const { return p_.get(); }
    bool empty() const { return size_ == 0; }
    // Writes to every page, which gives up the benefit of untouched zero pages, and needs an
    // allocated buffer. restart therefore calls it only when the canvas has been drawn on.
    void clear() { std::memset(p_.get(), 0, size_); }

private:
    struct Free {
        // Memory from calloc has to go back through free; unique_ptr's default delete would be
        // undefined behaviour.
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> p_;
    size_t size_ = 0;
};

} // namespace

// An estimate made from the header alone, before anything is allocated. An animated 8-bit RGB
// image of 100 x 50 gives 5000 * 4 * 3 = 60000 for pixels, 2 * (300 + 1) = 602 for rows and 114688
// fixed, 175290 bytes in all.
uint64_t pngDecodeMemory(const PngHeader& header, bool animated) {
    const uint64_t pixels = uint64_t{header.width} * header.height;
    // Keeps the sum below from overflowing: at 2^56 pixels, 8 bytes times 3 buffers make 3 * 2^59,
    // which still fits in 64 bits.
    if (pixels > (uint64_t{1} << 56))
        return UINT64_MAX;
    const uint64_t pixelBytes = header.bitDepth == 16 ? 8 : 4;
    const uint64_t rowBytes = (uint64_t{header.width} * static_cast<uint32_t>(pngChannels(header.colorType)) * header.bitDepth + 7) / 8;
    // An animation counts three images: the decoded frame, the canvas and the saved canvas. The
    // last is counted from the start although it is allocated only when a frame needs it, so the
    // limit cannot be passed halfway through a file.
    return pixels * pixelBytes * (animated ? 3 : 1) + 2 * (rowBytes + 1) + fixedMemory;
}

// Everything belonging to one opened PNG, made anew by each open. The fields have three lifetimes:
// the limits, info, rules and buffers serve all passes, the fields of a pass are reset by
// startPass, and the record of the first completed pass stays once it is set.
struct PngReader::State {
    PngInput in;
    PngLimits limits;
    PngInfo info;
    HeaderFacts facts; // this pass's
    PngPixelRules rules;
    PngDataDecoder data;
    PixelBuffer frame, canvas, saved;
    size_t canvasBytes = 0;
    // Lets restart leave a canvas alone that is still all zero, so that its pages need not be
    // touched.
    bool canvasTouched = false; // composed into since it was cleared
    uint32_t pixelBytes = 4;
    bool opened = false;
    PngStep step = PngStep::Failed;
    PngError error{PngFault::Malformed, "no PNG is open"};

    // The first pass that reached IEND: where it ended and its checksum.
    bool completedPass = false;
    uint64_t completedEnd = 0;
    uint32_t completedChecksum = 0;

    // This pass.
    uint32_t nextSequence = 0;
    // One ahead of framesDone while a control waits for its data, and equal to it otherwise.
    uint32_t framesBegun = 0; // fcTL chunks read
    uint32_t framesDone = 0;  // frames of the animation decoded
    bool imageDataDone = false;
    bool seenPalette = false, seenTransparency = false;
    std::vector<uint32_t> seenColorChunks;
    // The chunk whose length and type were read last, not yet handled.
    bool pending = false;
    uint32_t pendingLength = 0, pendingType = 0;
    uint64_t pendingOffset = 0;
    // An fcTL read whose frame data have not come yet.
    bool haveControl = false;
    FrameControl control;
    // The last frame's disposal, carried out before the next frame.
    bool disposePending = false;
    FrameRect lastRect;
    PngDispose lastDispose = PngDispose::None;
    // Data bytes of the chunks in info.chunks, counted against maxMemory together with the pixel
    // buffers.
    uint64_t keptBytes = 0;
    // Entry i here, in droppedCounts and in info.warnings describe the same type. noteDropped
    // rewrites a warning by that index, so no other code may insert warnings among them.
    std::vector<uint32_t> droppedTypes;
    std::vector<uint32_t> droppedCounts;

    // True until a pass has reached IEND. Later passes still check each chunk's CRC but store
    // nothing, or the chunks and warnings would be doubled.
    bool keeping() const { return !completedPass; }
    std::string chunkAt() const { return "the " + nameOf(pendingType) + " chunk at offset " + num(pendingOffset); }

    PngError cutShort(const std::string& where) {
        // The input answers a refused read and the end of the file in the same way, with no bytes.
        // This flag tells the two apart.
        if (in.readFailed())
            return {PngFault::ReadError, "a read of the input failed"};
        return {PngFault::CutShort, "the file ends inside " + where};
    }

    PngError read(uint8_t* dst, size_t n, const std::string& where) {
        return in.read(dst, n) ? PngError() : cutShort(where);
    }

    // Reads the next chunk's length and type.
    PngError readChunkHeader() {
        // Taken before the length field is read, so messages give the offset where the chunk
        // starts. The previous chunk must have been consumed up to and including its CRC.
        pendingOffset = in.offset();
        uint8_t bytes[8];
        // Peeks at one byte to tell a file that stops between two chunks, where IEND is missing,
        // from one that stops inside a chunk header.
        const std::span<const uint8_t> first = in.view(1);
        if (first.empty())
            return in.readFailed() ? PngError(PngFault::ReadError, "a read of the input failed")
                                   : PngError(PngFault::CutShort, "the file ends without an IEND chunk");
        if (PngError e = read(bytes, 8, "a chunk header at offset " + num(pendingOffset)); !e.ok())
            return e;
        pendingLength = be32(bytes);
        pendingType = be32(bytes + 4);
        if (!validType(pendingType))
            return malformed("the chunk at offset " + num(pendingOffset) + " has an invalid type (bytes " +
                             num(bytes[4]) + " " + num(bytes[5]) + " " + num(bytes[6]) + " " + num(bytes[7]) + ")");
        if (pendingLength > pngMaxChunkLength)
            return malformed(chunkAt() + " declares " + num(pendingLength) + " bytes, more than 2^31 - 1");
        // Compares the length with what is left of the input before anyone allocates for it, so a
        // short file cannot ask for 2 GB. The 4 is the chunk's CRC: with size 100 and offset 90, a
        // length of 6 fits and 7 does not. The min keeps the difference from wrapping when a file
        // has grown and the offset is past the size noted at opening.
        if (in.size() - std::min(in.size(), in.offset()) < uint64_t{pendingLength} + 4)
            return cutShort(chunkAt());
        pending = true;
        return {};
    }

    // Reads the four bytes after the chunk's data, so it may only be called once the data have
    // been consumed.
    PngError checkCrc(uint32_t crc) {
        uint8_t stored[4];
        if (PngError e = read(stored, 4, chunkAt()); !e.ok())
            return e;
        if (be32(stored) != crc)
            return malformed("the CRC-32 of " + chunkAt() + " is wrong");
        return {};
    }

    // A chunk's CRC covers its type and data but not its length. Each sum therefore starts from
    // the type, rebuilt here in the file's byte order.
    uint32_t typeCrc() const {
        const uint8_t t[4] = {static_cast<uint8_t>(pendingType >> 24), static_cast<uint8_t>(pendingType >> 16),
                              static_cast<uint8_t>(pendingType >> 8), static_cast<uint8_t>(pendingType)};
        return crcOf(0, t, 4);
    }

    // The pending chunk's data, CRC checked; the chunk is then handled.
    PngError readBody(std::vector<uint8_t>& out) {
        // Allocates the whole length at once. Callers first hold pendingLength to a size they
        // expect or to the memory limit.
        out.resize(pendingLength);
        if (PngError e = read(out.data(), out.size(), chunkAt()); !e.ok())
            return e;
        pending = false;
        return checkCrc(crcOf(typeCrc(), out.data(), out.size()));
    }

    PngError skipBody() {
        // Sums the data piece by piece straight from the input's buffer, so a chunk of any length
        // needs no memory, and a damaged chunk is refused even when its content is not wanted.
        uint32_t crc = typeCrc();
        for (uint32_t left = pendingLength; left > 0;) {
            const std::span<const uint8_t> piece = in.view(left);
            if (piece.empty())
                return cutShort(chunkAt());
            crc = crcOf(crc, piece.data(), piece.size());
            in.consume(piece.size());
            // Cannot wrap, because view returns no more than the number of bytes asked for.
            left -= static_cast<uint32_t>(piece.size());
        }
        pending = false;
        return checkCrc(crc);
    }

    // fcTL and fdAT chunks share one count that starts at 0 in each pass. With 3 expected, 3 is
    // accepted and makes it 4, 5 is told as 3 missing, and 2 as a repeat.
    PngError checkSequence(uint32_t sequence) {
        if (sequence == nextSequence) {
            ++nextSequence;
            return {};
        }
        if (sequence > nextSequence)
            return malformed("sequence number " + num(nextSequence) + " is missing");
        return malformed("sequence number " + num(sequence) + " appears twice");
    }

    // Saturates: a caller's limits may be as large as they come.
    uint64_t memoryInUse() const {
        const uint64_t decoding = pngDecodeMemory(facts.header, facts.animated);
        return decoding > UINT64_MAX - keptBytes ? UINT64_MAX : decoding + keptBytes;
    }

    PngError tooMuchMemory() const {
        return {PngFault::TooLarge, "the image of " + num(facts.header.width) + " x " + num(facts.header.height) +
                                        " pixels and its chunks need more memory than the limit of " +
                                        num(limits.maxMemory) + " bytes"};
    }

    PngChunkPlace place(Where where) const {
        if (where == Where::AfterData)
            return PngChunkPlace::AfterImageData;
        // BeforePalette is also the answer for a file that has no PLTE at all, since only a
        // palette already seen counts.
        return seenPalette ? PngChunkPlace::BeforeImageData : PngChunkPlace::BeforePalette;
    }

    PngError keepChunk(PngChunkRole role, Where where) {
        if (!keeping())
            return skipBody();
        // Compares with what is left instead of adding, so nothing overflows. With a limit of 1000
        // and 900 in use, a chunk of 100 bytes passes and one of 101 does not; use beyond the
        // limit leaves 0.
        if (pendingLength > limits.maxMemory - std::min(limits.maxMemory, memoryInUse()))
            return tooMuchMemory();
        PngKeptChunk kept;
        kept.type = nameOf(pendingType);
        kept.role = role;
        kept.place = place(where);
        // Comes before the chunk is counted and stored, so one that is cut short or has a wrong
        // CRC never shows up in info.
        if (PngError e = readBody(kept.data); !e.ok())
            return e;
        keptBytes += pendingLength;
        info.chunks.push_back(std::move(kept));
        return {};
    }

    PngError dropChunk() {
        if (keeping())
            noteDropped(pendingType);
        return skipBody();
    }

    void noteDropped(uint32_t type) {
        const auto known = std::find(droppedTypes.begin(), droppedTypes.end(), type);
        const std::string why = " not safe to copy into a re-encoded image";
        if (known != droppedTypes.end()) {
            // The first drop wrote the plain warning with a count of 1. The second raises it to 2
            // and replaces the text with "dropped 2 times", so a type keeps a single line however
            // often it occurs.
            const size_t i = static_cast<size_t>(known - droppedTypes.begin());
            info.warnings[i] = "the " + nameOf(type) + " chunk was dropped " + num(++droppedCounts[i]) +
                               " times: it is" + why;
            return;
        }
        // Reached by the 33rd distinct type. The entry added here makes the list longer than
        // maxWarnedTypes, so further new types end at the test below without a word.
        if (droppedTypes.size() == maxWarnedTypes) {
            info.warnings.push_back("further unknown chunks were dropped: they are" + why);
            droppedTypes.push_back(0); // a type no chunk has: noted once
            droppedCounts.push_back(0);
            return;
        }
        if (droppedTypes.size() > maxWarnedTypes)
            return;
        droppedTypes.push_back(type);
        droppedCounts.push_back(1);
        info.warnings.push_back("the " + nameOf(type) + " chunk was dropped: it is" + why);
    }

    PngError readSignature() {
        uint8_t signature[8];
        // A file too short for the signature counts as not being a PNG, instead of as one that was
        // cut short.
        if (!in.read(signature, sizeof signature)) {
            if (in.readFailed())
                return {PngFault::ReadError, "a read of the input failed"};
            return {PngFault::NotPng, "the file is not a PNG: it is shorter than the PNG signature"};
        }
        if (!hasPngSignature(signature))
            return {PngFault::NotPng, "the file is not a PNG: its first 8 bytes are not the PNG signature"};
        return {};
    }

    PngError readImageHeader() {
        // Whether the input stops before or inside the chunk header, the message speaks of IHDR,
        // the only chunk that may stand here.
        if (PngError e = readChunkHeader(); !e.ok())
            return e.fault == PngFault::CutShort ? PngError(PngFault::CutShort, "the file ends inside its IHDR chunk")
                                                 : e;
        if (pendingType != pngchunk::IHDR)
            return malformed("the file does not begin with an IHDR chunk");
        // Also what makes the indices 0 to 12 into the body valid below.
        if (pendingLength != pngHeaderSize)
            return malformed("the IHDR chunk has " + num(pendingLength) + " bytes, not 13");
        std::vector<uint8_t> b;
        if (PngError e = readBody(b); !e.ok())
            return e;
        PngHeader& h = facts.header;
        h.width = be32(&b[0]);
        h.height = be32(&b[4]);
        h.bitDepth = b[8];
        if (h.width == 0 || h.height == 0)
            return malformed("the image is empty (" + num(h.width) + " x " + num(h.height) + " pixels)");
        if (h.width > pngMaxDimension || h.height > pngMaxDimension)
            return malformed("the image size " + num(h.width) + " x " + num(h.height) + " exceeds 2^31 - 1");
        // Rules out the gaps in 0 to 6 before the cast, so colorType holds only named values and
        // colorTypeName has a text for each of them.
        if (b[9] > 6 || b[9] == 1 || b[9] == 5)
            return malformed("the colour type " + num(b[9]) + " does not exist");
        h.colorType = static_cast<ColorType>(b[9]);
        if (!pngDepthAllowed(b[9], b[8]))
            return malformed("the bit depth " + num(b[8]) + " is not allowed for colour type " +
                             colorTypeName(h.colorType));
        if (b[10] != 0)
            return malformed("the compression method " + num(b[10]) + " does not exist");
        if (b[11] != 0)
            return malformed("the filter method " + num(b[11]) + " does not exist");
        if (b[12] > 1)
            return malformed("the interlace method " + num(b[12]) + " does not exist");
        h.interlaced = b[12] == 1;
        // Both sides are at most 2^31 - 1 by now, so the product stays below 2^62.
        if (uint64_t{h.width} * h.height > limits.maxPixels)
            return {PngFault::TooLarge, "the image of " + num(h.width) + " x " + num(h.height) +
                                            " pixels exceeds the limit of " + num(limits.maxPixels) + " pixels"};
        // No acTL has been read yet, so this counts the buffers of a still image. readHeader asks
        // again once it knows about the animation.
        if (memoryInUse() > limits.maxMemory)
            return tooMuchMemory();
        return {};
    }

    PngError readPalette(Where where) {
        const ColorType type = facts.header.colorType;
        if (where == Where::AfterData)
            return malformed("the PLTE chunk comes after the image data");
        if (seenPalette)
            return malformed("the file has two PLTE chunks");
        if (type == ColorType::Grey || type == ColorType::GreyAlpha)
            return malformed("a PLTE chunk is not allowed with colour type " + colorTypeName(type));
        // Only RGB can get here: the grey types have just been refused, RGBA may not have a tRNS
        // chunk, and readTransparency refuses one that precedes an indexed image's palette.
        if (seenTransparency)
            return malformed("the PLTE chunk comes after the tRNS chunk");
        if (pendingLength == 0 || pendingLength % 3 != 0 || pendingLength > 768)
            return malformed("the PLTE chunk has " + num(pendingLength) +
                             " bytes, not 1 to 256 entries of 3 bytes");
        const uint32_t entries = pendingLength / 3;
        // A depth of 2 allows 4 entries. Fewer are accepted, and setRules passes the actual number
        // on as paletteSize.
        if (type == ColorType::Indexed && entries > (1u << facts.header.bitDepth))
            return malformed("the PLTE chunk has " + num(entries) + " entries, more than bit depth " +
                             num(facts.header.bitDepth) + " can index");
        seenPalette = true;
        return readBody(facts.palette);
    }

    PngError readTransparency(Where where) {
        const ColorType type = facts.header.colorType;
        if (where == Where::AfterData)
            return malformed("the tRNS chunk comes after the image data");
        if (seenTransparency)
            return malformed("the file has two tRNS chunks");
        if (type == ColorType::GreyAlpha || type == ColorType::Rgba)
            return malformed("a tRNS chunk is not allowed with colour type " + colorTypeName(type) +
                             ", which has an alpha channel");
        // The palette has to be there already, because the number of alpha entries is compared
        // with its size below.
        if (type == ColorType::Indexed && !seenPalette)
            return malformed("the tRNS chunk comes before the PLTE chunk");
        // One 16-bit sample for grey, three for RGB. An indexed image also gets 6 here, but its
        // length is judged by the palette test instead.
        const uint32_t expected = type == ColorType::Grey ? 2 : 6;
        if (type != ColorType::Indexed && pendingLength != expected)
            return malformed("the tRNS chunk has " + num(pendingLength) + " bytes, not " + num(expected) +
                             " for colour type " + colorTypeName(type));
        // Fewer entries than the palette has are allowed; setRules makes the remaining colours
        // opaque.
        if (type == ColorType::Indexed && pendingLength > facts.palette.size() / 3)
            return malformed("the tRNS chunk has " + num(pendingLength) + " entries, more than the " +
                             num(facts.palette.size() / 3) + " of the PLTE chunk");
        seenTransparency = true;
        return readBody(facts.transparency);
    }

    PngError readColorChunk(Where where) {
        const std::string name = nameOf(pendingType);
        if (where == Where::AfterData)
            return malformed("the " + name + " chunk comes after the image data");
        if (seenPalette)
            return malformed("the " + name + " chunk comes after the PLTE chunk");
        if (std::find(seenColorChunks.begin(), seenColorChunks.end(), pendingType) != seenColorChunks.end())
            return malformed("the file has two " + name + " chunks");
        // Remembered by type for this pass alone. A later pass meets the same chunks again, so
        // startPass empties the list.
        seenColorChunks.push_back(pendingType);
        const uint32_t size = colorChunkSize(pendingType);
        if (size != 0 && pendingLength != size)
            return malformed("the " + name + " chunk has " + num(pendingLength) + " bytes, not " + num(size));
        if (size == 0 && pendingLength < 3)
            return malformed("the " + name + " chunk has " + num(pendingLength) + " bytes, too few for a profile");
        return keepChunk(PngChunkRole::Color, where);
    }

    PngError readAnimationControl(Where where) {
        if (where == Where::AfterData)
            return malformed("the acTL chunk comes after the image data");
        // The flag serves as the mark for a chunk already seen, too. It is set at the end of this
        // method, after the body has passed its checks.
        if (facts.animated)
            return malformed("the file has two acTL chunks");
        if (pendingLength != pngAnimationControlSize)
            return malformed("the acTL chunk has " + num(pendingLength) + " bytes, not 8");
        std::vector<uint8_t> b;
        if (PngError e = readBody(b); !e.ok())
            return e;
        const uint32_t frames = be32(&b[0]);
        // The count is only held to its range here. Whether the file really has that many frames
        // is settled in readFrameControl, which refuses one too many, and in finishPass, which
        // refuses too few.
        if (frames == 0 || frames > pngMaxDimension)
            return malformed("the acTL chunk announces " + num(frames) + " frames, not 1 to 2^31 - 1");
        facts.animated = true;
        facts.frameCount = frames;
        facts.plays = be32(&b[4]);
        return {};
    }

    PngError readFrameControl(Where where) {
        if (!facts.animated)
            return malformed("an fcTL chunk comes without an acTL chunk before it");
        if (pendingLength != pngFrameControlSize)
            return malformed("the fcTL chunk has " + num(pendingLength) + " bytes, not 26");
        std::vector<uint8_t> b;
        if (PngError e = readBody(b); !e.ok())
            return e;
        // The sequence number is judged before the other fields, so a lost or repeated chunk is
        // told as that and not by whatever it upsets afterwards.
        if (PngError e = checkSequence(be32(&b[0])); !e.ok())
            return e;
        // A control still waiting means that two fcTL chunks came without image data between them.
        // framesBegun has not been raised yet, so it is the number of the earlier frame.
        if (haveControl)
            return malformed("the APNG's frame " + num(framesBegun) + " has no image data");
        const std::string which = "the APNG's frame " + num(uint64_t{framesBegun} + 1);
        if (framesBegun == facts.frameCount)
            return malformed("the file has more frames than the " + num(facts.frameCount) +
                             " its acTL chunk announces");
        // Held in 64 bits so that the sums below cannot wrap: x = 0xFFFFFFFF with w = 2 gives 2^32
        // + 1 and is refused, where 32 bits would give 1.
        const uint64_t w = be32(&b[4]), h = be32(&b[8]), x = be32(&b[12]), y = be32(&b[16]);
        if (w == 0 || h == 0)
            return malformed(which + " is empty (" + num(w) + " x " + num(h) + " pixels)");
        if (x + w > facts.header.width || y + h > facts.header.height)
            return malformed(which + " lies outside the canvas");
        if (b[24] > 2)
            return malformed(which + " has the unknown dispose_op " + num(b[24]));
        if (b[25] > 1)
            return malformed(which + " has the unknown blend_op " + num(b[25]));
        // An fcTL before the first IDAT makes the IDAT image the first frame, and that image has
        // the size of the header. A smaller or shifted rectangle would not match its rows.
        if (where == Where::BeforeData && (x != 0 || y != 0 || w != facts.header.width || h != facts.header.height))
            return malformed(which + " is the default image and must cover the canvas");
        // The casts cannot turn negative: each value is bounded by the canvas, whose sides are at
        // most 2^31 - 1.
        control.rect = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                        static_cast<int32_t>(h)};
        control.delayNum = be16(&b[20]);
        const uint16_t den = be16(&b[22]);
        // APNG reads a denominator of 0 as hundredths of a second, so 5/0 becomes 5/100. No frame
        // is handed out with a zero denominator.
        control.delayDen = den == 0 ? 100 : den;
        control.dispose = static_cast<PngDispose>(b[24]);
        control.blend = static_cast<PngBlend>(b[25]);
        haveControl = true;
        ++framesBegun;
        return {};
    }

    PngError handleChunk(Where where) {
        // IDAT, fdAT and IEND never arrive here, because readHeader and advance deal with them
        // first. Each branch either consumes the whole chunk or returns an error, so the caller
        // can go straight on to the next header.
        switch (pendingType) {
        case pngchunk::IHDR: return malformed("the file has a second IHDR chunk");
        case pngchunk::PLTE: return readPalette(where);
        case pngchunk::tRNS: return readTransparency(where);
        case pngchunk::acTL: return readAnimationControl(where);
        case pngchunk::fcTL: return readFrameControl(where);
        default: break;
        }
        if (isColorChunk(pendingType))
            return readColorChunk(where);
        if (isMetadataChunk(pendingType))
            return keepChunk(PngChunkRole::Metadata, where);
        // Stands after the known types, some of which are critical themselves. An unknown critical
        // chunk may change what the image data mean, so the file is refused instead of the chunk
        // being skipped.
        if (isCriticalChunk(pendingType))
            return {PngFault::Unsupported,
                    "the file has a critical chunk \"" + nameOf(pendingType) + "\" that this reader does not know"};
        // What is left is unknown and not critical, and its safe-to-copy bit decides. A chunk
        // without that bit may describe pixels or chunks that a new encoding changes.
        if (isSafeToCopy(pendingType))
            return keepChunk(PngChunkRole::Unknown, where);
        return dropChunk();
    }

    // The signature, IHDR and every chunk before the first IDAT, into facts.
    PngError readHeader() {
        if (PngError e = readSignature(); !e.ok())
            return e;
        if (PngError e = readImageHeader(); !e.ok())
            return e;
        for (;;) {
            if (PngError e = readChunkHeader(); !e.ok())
                return e;
            // Leaves the loop with the IDAT still pending: its header has been consumed but its
            // data have not, and the first call of advance takes it from there.
            if (pendingType == pngchunk::IDAT)
                break;
            if (pendingType == pngchunk::IEND)
                return malformed("the file has no IDAT chunk");
            if (pendingType == pngchunk::fdAT)
                return malformed("an fdAT chunk comes before the IDAT chunks");
            if (PngError e = handleChunk(Where::BeforeData); !e.ok())
                return e;
        }
        if (facts.header.colorType == ColorType::Indexed && !seenPalette)
            return malformed("colour type 3 (indexed) needs a PLTE chunk before the image data");
        // A control read before the IDAT claims that image as the first frame. A still image
        // counts as true as well, and only an APNG whose first fcTL comes later gives false.
        facts.defaultImageInAnimation = !facts.animated || haveControl;
        // Asked again because an acTL seen since IHDR triples the pixel part of the estimate, and
        // the kept chunks have added their bytes.
        if (memoryInUse() > limits.maxMemory)
            return tooMuchMemory();
        return {};
    }

    void setRules() {
        const PngHeader& h = facts.header;
        rules = PngPixelRules();
        rules.colorType = h.colorType;
        rules.bitDepth = h.bitDepth;
        rules.interlaced = h.interlaced;
        pixelBytes = rules.outPixelBytes();
        const std::vector<uint8_t>& t = facts.transparency;
        if (h.colorType == ColorType::Indexed) {
            rules.paletteSize = static_cast<uint32_t>(facts.palette.size() / 3);
            for (uint32_t i = 0; i < rules.paletteSize; ++i) {
                std::copy_n(&facts.palette[3 * size_t{i}], 3, rules.palette[i]);
                // tRNS may be shorter than the palette: with 4 colours and 2 alpha entries,
                // colours 2 and 3 get 255.
                rules.palette[i][3] = i < t.size() ? t[i] : 255;
            }
            return;
        }
        // The PNG rules: of a key below 16 bits only the low bits count.
        const uint16_t mask = static_cast<uint16_t>(h.bitDepth == 16 ? 0xFFFF : (1u << h.bitDepth) - 1);
        rules.hasKey = !t.empty();
        // Two bytes give the one key of a grey image, six give the three of RGB. At depth 4 the
        // mask is 0x000F, so a stored 0x1234 counts as 4. Without a tRNS chunk the loop does not
        // run.
        for (size_t i = 0; i < t.size() / 2; ++i)
            rules.key[i] = static_cast<uint16_t>(be16(&t[2 * i]) & mask);
    }

    PngError allocate() {
        const PngHeader& h = facts.header;
        // Needs pixelBytes, so setRules has to run first. The size has already been held to
        // maxMemory by readHeader as part of the larger estimate.
        const size_t bytes = static_cast<size_t>(uint64_t{h.width} * h.height * pixelBytes);
        canvasBytes = bytes;
        // The canvas is for animations only, as a still image is shown straight from frame. The
        // saved canvas waits until a frame asks for it.
        if (!frame.allocate(bytes) || (facts.animated && !canvas.allocate(bytes)))
            return {PngFault::NoMemory, "not enough memory for an image of " + num(h.width) + " x " +
                                            num(h.height) + " pixels"};
        return data.init(rules, h.width);
    }

    // Resets what a pass reads, for a new pass.
    void startPass() {
        // The rules and buffers are left as they were. They stay right because restart refuses a
        // pass whose facts differ from the first.
        facts = HeaderFacts();
        nextSequence = framesBegun = framesDone = 0;
        imageDataDone = seenPalette = seenTransparency = false;
        seenColorChunks.clear();
        pending = haveControl = disposePending = false;
        if (keeping()) { // an earlier pass that kept chunks did not finish
            info.chunks.clear();
            info.warnings.clear();
            droppedTypes.clear();
            droppedCounts.clear();
            keptBytes = 0;
        }
    }

    // Reads one run of consecutive IDAT or fdAT chunks, the pending chunk
    // first, into frame, and the chunk header after it.
    PngError readFrameData(uint32_t width, uint32_t height, const std::string& name) {
        // Noted now, because pendingType changes as soon as the header of the next chunk is read.
        const uint32_t type = pendingType;
        data.begin(width, height, frame.data(), name);
        while (pending && pendingType == type) {
            uint32_t crc = typeCrc();
            uint32_t left = pendingLength;
            // The sequence number is part of the chunk's data and CRC but not of the compressed
            // stream, so it is summed and then kept from the decoder. A chunk of exactly 4 bytes
            // is valid and adds no image data.
            if (type == pngchunk::fdAT) {
                if (left < 4)
                    return malformed(chunkAt() + " has " + num(left) + " bytes, too few for its sequence number");
                uint8_t sequence[4];
                if (PngError e = read(sequence, 4, chunkAt()); !e.ok())
                    return e;
                crc = crcOf(crc, sequence, 4);
                if (PngError e = checkSequence(be32(sequence)); !e.ok())
                    return e;
                left -= 4;
            }
            while (left > 0) {
                const std::span<const uint8_t> piece = in.view(left);
                if (piece.empty())
                    return cutShort(chunkAt());
                crc = crcOf(crc, piece.data(), piece.size());
                // Data are decoded before the CRC at the end of the chunk is known, so damage may
                // be told as a decoding error first. The frame is not handed out until both have
                // passed.
                if (PngError e = data.feed(piece); !e.ok())
                    return e;
                in.consume(piece.size());
                left -= static_cast<uint32_t>(piece.size());
            }
            pending = false;
            if (PngError e = checkCrc(crc); !e.ok())
                return e;
            // Only the next header can tell whether the run goes on. If it is of another type it
            // stays pending, and advance handles it on the following call.
            if (PngError e = readChunkHeader(); !e.ok())
                return e;
        }
        return data.finish();
    }

    PngImageView view(const uint8_t* pixels, uint32_t width, uint32_t height) const {
        // Samples take one byte when a pixel has 4 bytes and two when it has 8.
        return {width, height, static_cast<uint8_t>(pixelBytes / 4), pixels};
    }

    // The IDAT image of a still image, or the default image outside the animation.
    PngError readImage(PngFrame& f) {
        const PngHeader& h = facts.header;
        if (PngError e = readFrameData(h.width, h.height, facts.animated ? "the default image" : "the image");
            !e.ok())
            return e;
        f = PngFrame();
        f.defaultImage = facts.animated;
        f.rect = {0, 0, static_cast<int32_t>(h.width), static_cast<int32_t>(h.height)};
        // A single image needs no composing, so both views point into the same buffer.
        f.pixels = f.shown = view(frame.data(), h.width, h.height);
        return {};
    }

    PngError readAnimationFrame(PngFrame& f) {
        const FrameControl c = control;
        const FrameRect& r = c.rect;
        // Decodes into frame and leaves the canvas alone, so a frame that fails halfway has not
        // been partly drawn.
        if (PngError e = readFrameData(static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height),
                                       "frame " + num(uint64_t{framesDone} + 1));
            !e.ok())
            return e;
        // From here on, another run of fdAT needs a new fcTL, and advance refuses one that comes
        // without it.
        haveControl = false;
        const uint32_t w = facts.header.width;
        // The previous frame's disposal is put off until now because the caller was given a view
        // of the canvas. It has to come before the new frame is saved or blended.
        if (disposePending && lastDispose == PngDispose::Background)
            pngClearRect(canvas.data(), w, lastRect, pixelBytes);
        else if (disposePending && lastDispose == PngDispose::Previous)
            pngCopyRect(canvas.data(), saved.data(), w, lastRect, pixelBytes);
        // The APNG rules: PREVIOUS on the first frame acts as BACKGROUND.
        const PngDispose dispose =
            c.dispose == PngDispose::Previous && framesDone == 0 ? PngDispose::Background : c.dispose;
        // Must stand between the disposal above and the blend below: the copy is what the canvas
        // held before this frame. Only the frame's own rectangle is saved, since nothing outside
        // it changes.
        if (dispose == PngDispose::Previous) {
            if (saved.empty() && !saved.allocate(canvasBytes))
                return {PngFault::NoMemory, "not enough memory for the saved canvas of dispose_op PREVIOUS"};
            pngCopyRect(saved.data(), canvas.data(), w, r, pixelBytes);
        }
        pngBlendFrame(canvas.data(), w, frame.data(), r, c.blend, pixelBytes);
        canvasTouched = true;
        disposePending = true;
        lastRect = r;
        // The adjusted value is kept, not the file's. With PREVIOUS on the first frame, the next
        // call would otherwise copy from a saved canvas that was never filled.
        lastDispose = dispose;
        f = PngFrame();
        // Indices count from 0 here, whereas the messages number frames from 1.
        f.index = framesDone++;
        f.rect = r;
        f.dispose = dispose;
        f.blend = c.blend;
        f.delayNum = c.delayNum;
        f.delayDen = c.delayDen;
        // Both views point into buffers that the next call of next overwrites, so a caller who
        // needs the pixels longer has to copy them.
        f.pixels = view(frame.data(), static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height));
        f.shown = view(canvas.data(), facts.header.width, facts.header.height);
        return {};
    }

    PngError finishPass() {
        if (pendingLength != 0)
            return malformed("the IEND chunk has " + num(pendingLength) + " bytes, not 0");
        // Consumes the CRC of IEND, so the offset and checksum compared below cover the file up to
        // there. Whatever follows IEND is not read and does not count.
        if (PngError e = skipBody(); !e.ok())
            return e;
        if (haveControl)
            return malformed("the APNG's frame " + num(framesBegun) + " has no image data");
        // Too many frames have been refused in readFrameControl, so a difference here means too
        // few.
        if (facts.animated && framesBegun != facts.frameCount)
            return malformed("the acTL chunk announces " + num(facts.frameCount) + " frames, but the file has " +
                             num(framesBegun));
        // The first pass has nothing to compare with and relies on the size and time alone. Each
        // later one must also end at the same offset with the same checksum.
        if (!in.unchanged() || (completedPass && (in.offset() != completedEnd || in.checksum() != completedChecksum)))
            return {PngFault::InputChanged, "the input changed while it was read"};
        if (!completedPass) {
            // From here on keeping is false, and the chunks and warnings in info are final.
            completedPass = true;
            completedEnd = in.offset();
            completedChecksum = in.checksum();
        }
        return {};
    }

    // One step of next: a frame into f, or the end.
    PngError advance(PngFrame& f, bool& ended) {
        for (;;) {
            // A header left by readHeader or readFrameData is used before a new one is read;
            // reading again would take the chunk's data for a header.
            if (PngError e = pending ? PngError() : readChunkHeader(); !e.ok())
                return e;
            switch (pendingType) {
            case pngchunk::IDAT:
                // readFrameData takes in a whole run of IDAT chunks, so another one here was
                // separated from the run by some other chunk.
                if (imageDataDone)
                    return malformed("the IDAT chunks are not consecutive");
                imageDataDone = true;
                return haveControl ? readAnimationFrame(f) : readImage(f);
            case pngchunk::fdAT:
                if (!facts.animated)
                    return malformed("an fdAT chunk comes without an acTL chunk");
                // The control is used up by a frame's first run of data. With none begun, fdAT
                // came before any fcTL; otherwise a second run has turned up for the same frame.
                if (!haveControl)
                    return malformed(framesBegun == 0 ? std::string("an fdAT chunk comes before the first fcTL chunk")
                                                      : "the fdAT chunks of frame " + num(framesBegun) +
                                                            " are not consecutive");
                return readAnimationFrame(f);
            case pngchunk::IEND: ended = true; return finishPass();
            default:
                if (PngError e = handleChunk(Where::AfterData); !e.ok())
                    return e;
            }
        }
    }

    // A failure of a pass over a file that changed is told as such.
    PngError explained(PngError e) const {
        // A file rewritten during a pass usually shows up as a bad CRC or length, which would
        // mislead. Running out of memory says nothing about the file and is reported as it is.
        if (!e.ok() && e.fault != PngFault::NoMemory && !in.unchanged())
            return {PngFault::InputChanged, "the input changed while it was read"};
        return e;
    }
};

PngReader::PngReader() = default;
PngReader::~PngReader() = default;

PngError PngReader::open(const PngSource& source, const PngLimits& limits) {
    try {
        // The new State is complete before it replaces the old one, so if this allocation fails, a
        // PNG opened earlier stays as it was.
        s_ = std::make_unique<State>();
    } catch (const std::bad_alloc&) {
        return {PngFault::NoMemory, "not enough memory to read a PNG"};
    }
    State& s = *s_;
    s.limits = limits;
    try {
        s.error = s.in.open(source);
        if (s.error.ok())
            s.error = s.explained(s.readHeader());
        if (s.error.ok()) {
            // Copied out of facts because startPass clears those, while info serves the caller
            // throughout and is what restart compares with.
            PngInfo& i = s.info;
            i.header = s.facts.header;
            i.sampleBytes = s.facts.header.bitDepth == 16 ? 2 : 1;
            i.animated = s.facts.animated;
            i.frameCount = s.facts.frameCount;
            i.plays = s.facts.plays;
            i.defaultImageInAnimation = s.facts.defaultImageInAnimation;
            i.palette = s.facts.palette;
            i.transparency = s.facts.transparency;
            s.setRules();
            s.error = s.allocate();
        }
    } catch (const std::bad_alloc&) {
        s.error = {PngFault::NoMemory, "not enough memory to read the PNG's chunks"};
    }
    // Stays true when a later pass fails, so restart may try again after an error in next but not
    // after a failed open.
    s.opened = s.error.ok();
    s.step = s.opened ? PngStep::Frame : PngStep::Failed;
    return s.error;
}

const PngInfo& PngReader::info() const {
    static const PngInfo none;
    return s_ ? s_->info : none;
}

PngStep PngReader::next(PngFrame& frame) {
    // After the end or a failure this repeats the same step without touching the input or the
    // frame.
    if (!s_ || s_->step != PngStep::Frame)
        return step();
    State& s = *s_;
    bool ended = false;
    try {
        s.error = s.explained(s.advance(frame, ended));
    } catch (const std::bad_alloc&) {
        s.error = {PngFault::NoMemory, "not enough memory to read the PNG's chunks"};
    }
    // The error is looked at first: advance sets ended before finishPass makes its last checks, so
    // a pass that fails there is a failure and not an end.
    s.step = !s.error.ok() ? PngStep::Failed : ended ? PngStep::End : PngStep::Frame;
    return s.step;
}

PngStep PngReader::step() const { return s_ ? s_->step : PngStep::Failed; }

const PngError& PngReader::error() const {
    // A fixed object, so the reference returned without a PNG stays valid.
    static const PngError none(PngFault::Malformed, "no PNG is open");
    return s_ ? s_->error : none;
}

PngError PngReader::restart() {
    if (!s_ || !s_->opened)
        return error();
    State& s = *s_;
    // The facts of the first reading, rebuilt from info in the member order of HeaderFacts.
    const HeaderFacts first{s.info.header,   s.info.animated, s.info.frameCount, s.info.plays,
                            s.info.defaultImageInAnimation,  s.info.palette,    s.info.transparency};
    try {
        s.startPass();
        // Each pass composes onto a transparent black canvas, so what the last one drew has to go.
        // A pass stopped before its first frame left nothing to clear.
        if (s.canvasTouched)
            s.canvas.clear();
        s.canvasTouched = false;
        s.error = s.in.rewind() ? s.explained(s.readHeader()) : PngError(PngFault::ReadError, "the input cannot be read again");
        // Checked before any frame is read: the buffers and pixel rules were made for the first
        // facts, and a larger image would not fit them.
        if (s.error.ok() && !(s.facts == first))
            s.error = {PngFault::InputChanged, "the input changed while it was read"};
    } catch (const std::bad_alloc&) {
        s.error = {PngFault::NoMemory, "not enough memory to read the PNG's chunks"};
    }
    s.step = s.error.ok() ? PngStep::Frame : PngStep::Failed;
    return s.error;
}

// Covers the bytes consumed so far in the current pass, so it speaks for the whole PNG only after
// next has returned End.
uint32_t PngReader::inputChecksum() const { return s_ ? s_->in.checksum() : 0; }

// With no PNG open this is false, although for one held in memory the input always answers true.
bool PngReader::inputUnchanged() const { return s_ && s_->in.unchanged(); }

FileIdentity PngReader::inputIdentity() const { return s_ ? s_->in.identity() : FileIdentity{}; }

uint64_t PngReader::inputSize() const { return s_ ? s_->in.size() : 0; }

} // namespace vireloop
