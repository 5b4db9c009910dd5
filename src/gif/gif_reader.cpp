/*
 * Parses the structure of a GIF around its pixel data: the screen header, the block introducers,
 * extensions and image descriptors. A pass starts after readScreen, or after rewindToBlocks for a
 * later one, and then asks nextBlock what follows; the matching reader must be called next, as the
 * introducer byte is already consumed. Extensions leave their results in the caller's target, so a
 * graphic control is read before the image it applies to. Colour tables are always filled to 256
 * entries, which gives any index byte a colour.
 */
#include "gif/gif_reader.h"

#include <cstring>

namespace vireloop {

void setGreyTable(ColorTable& table) {
    for (int j = 0; j < 256; ++j)
        table.rgb[j][0] = table.rgb[j][1] = table.rgb[j][2] = static_cast<uint8_t>(j);
}

// The low byte comes first: 0x2C 0x01 gives 300. On a short read v is left unchanged.
static bool readU16(GifInput& in, uint16_t& v) {
    uint8_t b[2];
    if (readBytes(in, b, 2) != 2)
        return false;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

static bool readTable(GifInput& in, ColorTable& table, int entries) {
    return readBytes(in, &table.rgb[0][0], static_cast<size_t>(entries) * 3) ==
           static_cast<size_t>(entries) * 3;
}

ErrorCode readScreen(GifInput& in, GifScreen& screen) {
    uint8_t sig[6];
    if (readBytes(in, sig, 6) != 6)
        return ErrorCode::SignatureUnreadable;
    // Only "GIF" is checked; the version bytes are not examined.
    if (sig[0] != 'G' || sig[1] != 'I' || sig[2] != 'F')
        return ErrorCode::WrongSignature;
    if (!readU16(in, screen.width) || !readU16(in, screen.height) || !readByte(in, screen.flags) ||
        !readByte(in, screen.backgroundIndex) || !readByte(in, screen.aspectRatio))
        return shortReadError(in);
    // Entries the file does not supply stay grey: after a table of 4 colours, index 200 is still
    // grey 200.
    setGreyTable(screen.globalTable);
    screen.globalTableSize = 0;
    if (screen.flags & gifColorTableFlag) {
        // The size field is an exponent: 2 gives 2 << 2 = 8 entries, or 24 bytes.
        screen.globalTableSize = 2 << (screen.flags & gifColorTableSizeMask);
        if (!readTable(in, screen.globalTable, screen.globalTableSize))
            return shortReadError(in);
    }
    screen.dataOffset = inputOffset(in);
    return ErrorCode::None;
}

// Starts at 0 and skips the header instead of seeking past it, because seeking restarts the
// checksum and the header must count in it as it did in the first pass. With a global table of 4
// colours the skip is 6 + 7 + 12 = 25 bytes. A short skip is a read error, since these bytes were
// there before.
ErrorCode rewindToBlocks(GifInput& in, const GifScreen& screen) {
    if (ErrorCode f = seekInput(in, 0); f != ErrorCode::None)
        return f;
    return skipBytes(in, screen.dataOffset) ? ErrorCode::None : ErrorCode::ReadError;
}

ErrorCode nextBlock(GifInput& in, BlockKind& kind) {
    kind = BlockKind::End;
    // This default makes an input that already ran out end normally, unless the system reported an
    // error. If the input instead runs out on this very byte, the short read is returned as a
    // failure.
    uint8_t b = gifTrailer;
    // At the end already: an earlier read of this pass hit the end of the file.
    if (!in.atEnd && !readByte(in, b))
        return shortReadError(in);
    if (b == gifExtensionIntroducer)
        kind = BlockKind::Extension;
    else if (b == gifImageSeparator)
        kind = BlockKind::Image;
    // gifTrailer, or any other byte: nothing after it is read.
    if (kind == BlockKind::End && in.readError)
        return ErrorCode::ReadError;
    return ErrorCode::None;
}

// Raw values 3 to 7 all mean restoring the previous canvas. Before the first image there is no
// earlier frame, so clearing the area takes its place.
Disposal effectiveDisposal(int raw, bool beforeFirstImage) {
    if (raw >= 3)
        return beforeFirstImage ? Disposal::Background : Disposal::Previous;
    return static_cast<Disposal>(raw);
}

static ErrorCode readGraphicControl(GifInput& in, const ExtensionTarget& target) {
    // The block size byte and the terminator are not examined: exactly four
    // data bytes and a terminator always follow.
    uint8_t b[6];
    if (readBytes(in, b, 6) != 6)
        return shortReadError(in);
    // The packed byte holds the transparency flag in bit 0 and the disposal in bits 2 to 4: 0x09
    // means transparent with disposal 2.
    const uint8_t packed = b[1];
    // The control keeps the delay as read, but the frame's own entry is replaced only by delays
    // above 1; for 0 and 1 it keeps the value it had.
    const uint16_t delay = static_cast<uint16_t>(b[2] | (b[3] << 8));
    GraphicControl& control = target.control;
    control.transparent = (packed & 1) != 0;
    control.transparentIndex = b[4];
    control.delay = delay;
    control.seenSinceImage = true;
    control.disposal = effectiveDisposal((packed >> 2) & 7, target.frameIndex == 0);
    // A graphic control after the last image addresses no frame: ignored.
    if (delay > 1 && target.frameIndex < target.frameDelays.size())
        target.frameDelays[target.frameIndex] = delay;
    return ErrorCode::None;
}

ErrorCode readExtension(GifInput& in, const ExtensionTarget& target) {
    uint8_t label;
    if (!readByte(in, label))
        return shortReadError(in);
    if (label == gifGraphicControlLabel)
        return readGraphicControl(in, target);
    // Comments, plain text and other applications are read past unexamined.
    const bool application = label == gifApplicationLabel && target.pass == Pass::First;
    bool afterNetscape = false;
    // A data block's length is one byte, so 255 is the most that can arrive.
    uint8_t data[256];
    for (;;) {
        uint8_t n;
        if (!readByte(in, n))
            return shortReadError(in);
        if (n == 0)
            return ErrorCode::None;
        // Blocks of no interest are read as well, to leave the input just after the extension's
        // terminator.
        if (readBytes(in, data, n) != n)
            return shortReadError(in);
        if (!application)
            continue;
        // The loop count counts only in the block directly after the name. The data 1, 5, 0 gives
        // 5; the first byte is not examined, and a later such block replaces the value.
        if (afterNetscape && n == 3)
            target.loopCount = static_cast<uint16_t>(data[1] | (data[2] << 8));
        afterNetscape = n == 11 && std::memcmp(data, "NETSCAPE2.0", 11) == 0;
    }
}

ErrorCode readImageDescriptor(GifInput& in, const GifScreen& screen, ImageDescriptor& image,
                              ColorTable& current) {
    if (!readU16(in, image.left) || !readU16(in, image.top) || !readU16(in, image.width) ||
        !readU16(in, image.height) || !readByte(in, image.flags))
        return shortReadError(in);
    // A local table overwrites only its own entries, so with 4 local colours the indices from 4 up
    // keep the global table's colours, or grey where it had none.
    current = screen.globalTable;
    image.localTableSize = 0;
    if (image.flags & gifColorTableFlag) {
        image.localTableSize = 2 << (image.flags & gifColorTableSizeMask);
        if (!readTable(in, current, image.localTableSize))
            return shortReadError(in);
    }
    return ErrorCode::None;
}

} // namespace vireloop
