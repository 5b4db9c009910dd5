/*
 * Splits a PNG or APNG into chunks, checks their order and contents, and gathers the compressed
 * data of each frame; a separate helper inflates such data. parseApng records each chunk and
 * passes it to readChunk, which picks the handler by type. The handlers share one ParseState,
 * which tracks the chunks seen, the next sequence number and the frame now taking data. Structural
 * errors mostly do not stop the walk: the first message is kept and parsing goes on, so the chunk
 * list stays useful for a broken file. Checks that need the whole file run after the last chunk.
 */
#include "support/apng_reader.h"

#include <zlib.h>

#include <array>
#include <fstream>
#include <iterator>

namespace vltest {

namespace {

constexpr std::array<uint8_t, 8> kPngSignature = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t kChunkOverhead = 12; // length, type, CRC
constexpr size_t kIhdrSize = 13, kActlSize = 8, kFctlSize = 26;

uint32_t be32(const uint8_t* p) {
    // Each byte is widened before the shift; a byte of 128 or more shifted left by 24 as an int
    // would not fit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Parser state over the chunk stream; errors keep the first one.
struct ParseState {
    ApngFile& file;
    // idatEnded is set by the first other chunk after an IDAT; an IDAT that comes later still is
    // then an error.
    bool seenIhdr = false, seenPlte = false, seenIdat = false, idatEnded = false, seenIend = false;
    // One counter runs over fcTL and fdAT together, in file order.
    uint32_t nextSequence = 0;
    bool frameOpen = false;       // the last fcTL still takes data
    bool frameFromIdat = false;   // that fcTL preceded the IDAT chunks
    bool frameHasData = false;

    void fail(const std::string& message) {
        if (file.error.empty()) file.error = message;
    }
    void checkSequence(uint32_t sequence, const std::string& type) {
        if (sequence != nextSequence)
            fail(type + " sequence number " + std::to_string(sequence) + " where " + std::to_string(nextSequence) + " was expected");
        // If 3 is expected and 5 arrives, the gap is reported and 6 is expected next.
        nextSequence = sequence + 1; // resynchronise so one gap is reported once
    }
    // Runs when the next fcTL arrives and once more at the end of the file, the two points where a
    // frame can no longer receive data.
    void closeFrame() {
        if (frameOpen && !frameHasData) fail("fcTL " + std::to_string(file.frames.back().sequence) + " has no image data");
        frameOpen = false;
    }
};

void readIhdr(ParseState& s, const PngChunk& c) {
    // Leaves before any field is written, so the first IHDR's values stay in force.
    if (s.seenIhdr) return s.fail("second IHDR chunk");
    s.seenIhdr = true;
    // Has to come before the fixed offsets below are read.
    if (c.data.size() != kIhdrSize) return s.fail("IHDR of " + std::to_string(c.data.size()) + " bytes");
    ApngFile& f = s.file;
    f.width = be32(&c.data[0]);
    f.height = be32(&c.data[4]);
    f.bitDepth = c.data[8];
    f.colorType = c.data[9];
    f.interlace = c.data[12];
    if (f.width == 0 || f.height == 0) s.fail("IHDR with a zero width or height");
    if (c.data[10] != 0 || c.data[11] != 0) s.fail("IHDR with an unknown compression or filter method");
}

void readFctl(ParseState& s, const PngChunk& c) {
    if (!s.file.animated) return s.fail("fcTL without acTL");
    if (c.data.size() != kFctlSize) return s.fail("fcTL of " + std::to_string(c.data.size()) + " bytes");
    // Must precede the push_back below, since closeFrame names the previous frame through
    // frames.back().
    s.closeFrame();
    ApngFrame fr;
    const uint8_t* d = c.data.data();
    fr.sequence = be32(d);
    fr.width = be32(d + 4);
    fr.height = be32(d + 8);
    fr.x = be32(d + 12);
    fr.y = be32(d + 16);
    fr.delayNum = be16(d + 20);
    fr.delayDen = be16(d + 22);
    fr.dispose = d[24];
    fr.blend = d[25];
    s.checkSequence(fr.sequence, "fcTL");
    s.file.frames.push_back(std::move(fr));
    s.frameOpen = true;
    // An fcTL ahead of the image data describes the IDAT image; one after it needs fdAT chunks.
    s.frameFromIdat = !s.seenIdat;
    s.frameHasData = false;
}

void readIdat(ParseState& s, const PngChunk& c) {
    if (s.idatEnded) return s.fail("IDAT chunks are not contiguous");
    ApngFile& f = s.file;
    // A plain PNG has no fcTL, so its first IDAT creates one frame of the full image size, and the
    // rest of the code can treat both formats alike.
    if (!s.seenIdat && !f.animated) {
        ApngFrame whole;
        whole.width = f.width;
        whole.height = f.height;
        f.frames.push_back(std::move(whole));
        s.frameOpen = true;
        s.frameFromIdat = true;
    }
    // With acTL but no open fcTL, the image is only a fallback for viewers without animation; its
    // data is not added to a frame.
    if (!s.seenIdat && f.animated && !s.frameOpen) f.defaultImageIsFrame = false;
    s.seenIdat = true;
    if (!s.frameOpen || !s.frameFromIdat) return; // a default image outside the animation
    f.frames.back().zdata.insert(f.frames.back().zdata.end(), c.data.begin(), c.data.end());
    s.frameHasData = true;
}

void readFdat(ParseState& s, const PngChunk& c) {
    if (!s.file.animated) return s.fail("fdAT without acTL");
    if (c.data.size() < 4) return s.fail("fdAT without a sequence number");
    uint32_t sequence = be32(c.data.data());
    // Checked before the frame test, so a stray fdAT still advances the counter and causes no
    // second mismatch later.
    s.checkSequence(sequence, "fdAT");
    // A frame whose fcTL came before IDAT takes its data from IDAT alone, so fdAT is refused there
    // too.
    if (!s.frameOpen || s.frameFromIdat) return s.fail("fdAT " + std::to_string(sequence) + " without its own fcTL");
    ApngFrame& fr = s.file.frames.back();
    fr.dataSequences.push_back(sequence);
    // Skips the four bytes of sequence number; what remains continues the frame's zlib stream
    // across chunks.
    fr.zdata.insert(fr.zdata.end(), c.data.begin() + 4, c.data.end());
    s.frameHasData = true;
}

void readChunk(ParseState& s, const PngChunk& c) {
    ApngFile& f = s.file;
    if (s.seenIend) return s.fail(c.type + " after IEND");
    // The chunk is already in the list, so its zero-based index is the size minus one. A bad CRC
    // does not stop the chunk from being interpreted.
    if (!c.crcOk) s.fail("bad CRC in " + c.type + " chunk " + std::to_string(f.chunks.size() - 1));
    if (!s.seenIhdr && c.type != "IHDR") s.fail("IHDR is not the first chunk");
    // Set before the dispatch and for unknown types as well, so even an unrecognised chunk between
    // two IDATs breaks the run.
    if (s.seenIdat && c.type != "IDAT") s.idatEnded = true;
    const bool beforeImage = !s.seenIdat;
    if (c.type == "IHDR") {
        if (f.chunks.size() != 1) s.fail("IHDR is not the first chunk");
        readIhdr(s, c);
    } else if (c.type == "PLTE") {
        if (!beforeImage || s.seenPlte) s.fail("PLTE out of order");
        // 768 bytes are 256 entries of three bytes each.
        if (c.data.empty() || c.data.size() % 3 != 0 || c.data.size() > 768) s.fail("PLTE of " + std::to_string(c.data.size()) + " bytes");
        s.seenPlte = true;
        f.plte = c.data;
    } else if (c.type == "tRNS") {
        // Colour type 3 uses a palette, and tRNS then gives alpha per palette entry, so PLTE has
        // to come first.
        if (!beforeImage || (f.colorType == 3 && !s.seenPlte)) s.fail("tRNS out of order");
        f.trns = c.data;
    } else if (c.type == "acTL") {
        if (!beforeImage || f.animated) s.fail("acTL out of order");
        if (c.data.size() != kActlSize) return s.fail("acTL of " + std::to_string(c.data.size()) + " bytes");
        f.animated = true;
        f.numFrames = be32(&c.data[0]);
        f.numPlays = be32(&c.data[4]);
        if (f.numFrames == 0) s.fail("acTL with zero frames");
    } else if (c.type == "fcTL") {
        readFctl(s, c);
    } else if (c.type == "IDAT") {
        readIdat(s, c);
    } else if (c.type == "fdAT") {
        readFdat(s, c);
    } else if (c.type == "IEND") {
        s.seenIend = true;
        if (!c.data.empty()) s.fail("IEND with data");
    }
}

} // namespace

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ApngFile parseApng(const std::vector<uint8_t>& bytes) {
    ApngFile f;
    ParseState s{f};
    if (bytes.size() < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
        f.error = "bad PNG signature";
        return f;
    }
    size_t pos = kPngSignature.size();
    while (pos < bytes.size()) {
        if (bytes.size() - pos < kChunkOverhead) {
            s.fail("chunk header cut short at offset " + std::to_string(pos));
            break;
        }
        uint32_t length = be32(&bytes[pos]);
        // The test above ensures at least 12 bytes are left, so the subtraction cannot wrap. With
        // 20 bytes left, a length of 8 fits and 9 is cut short.
        if (length > bytes.size() - pos - kChunkOverhead) {
            s.fail("chunk cut short at offset " + std::to_string(pos));
            break;
        }
        PngChunk c;
        c.type.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4), bytes.begin() + static_cast<std::ptrdiff_t>(pos + 8));
        const uint8_t* data = &bytes[pos + 8];
        c.data.assign(data, data + length);
        // The CRC covers the type and the data but not the length field, hence the start at pos +
        // 4 and the four extra bytes.
        uLong crc = crc32(0L, &bytes[pos + 4], static_cast<uInt>(length + 4));
        c.crcOk = crc == be32(data + length);
        // Stored before it is read, because readChunk derives the chunk's position from the list
        // size.
        f.chunks.push_back(std::move(c));
        readChunk(s, f.chunks.back());
        pos += kChunkOverhead + length;
    }
    // The last frame has no following fcTL to close it.
    s.closeFrame();
    if (!s.seenIhdr) s.fail("no IHDR chunk");
    if (!s.seenIdat) s.fail("no IDAT chunk");
    if (!s.seenIend) s.fail("no IEND chunk");
    // In an animated file frames come from fcTL chunks, so a default image outside the animation
    // is not counted.
    if (f.animated && f.frames.size() != f.numFrames)
        s.fail("acTL announces " + std::to_string(f.numFrames) + " frames, the file has " + std::to_string(f.frames.size()));
    f.ok = f.error.empty();
    return f;
}

bool inflateZlib(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string* error) {
    auto failWith = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    // On failure out keeps the bytes inflated up to that point.
    out.clear();
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return failWith("inflateInit failed");
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    std::array<uint8_t, 65536> buffer;
    // Each pass drains up to 64 KiB. The loop ends at the end of the stream, on an error, or with
    // Z_BUF_ERROR once inflate can make no progress because the input has run out.
    while (rc == Z_OK) {
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - zs.avail_out));
    }
    // The message and the unread byte count are taken before inflateEnd releases the stream.
    std::string message = zs.msg ? zs.msg : "";
    uInt left = zs.avail_in;
    inflateEnd(&zs);
    if (rc == Z_STREAM_END && left != 0) return failWith(std::to_string(left) + " bytes after the end of the zlib stream");
    if (rc == Z_STREAM_END) return true;
    if (rc == Z_BUF_ERROR || rc == Z_OK) return failWith("zlib stream cut short");
    return failWith("zlib error " + std::to_string(rc) + (message.empty() ? "" : ": " + message));
}

} // namespace vltest
