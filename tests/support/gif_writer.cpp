/*
 * Builds GIF streams block by block and predicts the frames a viewer shows for them. Calls that
 * add blocks append their bytes to body_ at once, while graphic controls and images are also
 * recorded in events_. bytes() puts the signature, screen descriptor and global table in front of
 * body_; expectedFrames() replays events_ on a canvas model without reading the bytes. Blocks keep
 * the order of the calls, so a graphic control goes before its image and the trailer last. Bytes
 * from raw() or a direct extension() call do not affect the predicted frames.
 */
#include "support/gif_writer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vltest {

namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr int kMaxSubBlock = 255;

void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// The table as written: padded with black up to a power of two >= 2.
std::vector<Rgb> roundedTable(std::vector<Rgb> colours) {
    // An empty list gives 2 black entries, 5 colours give 8 and 256 stay as they are. Larger
    // tables are refused because the 3-bit size field cannot express them.
    if (colours.size() > 256) throw std::invalid_argument("GifWriter: colour table above 256 entries");
    size_t size = 2;
    while (size < colours.size()) size *= 2;
    colours.resize(size, Rgb{0, 0, 0});
    return colours;
}

// The 3-bit size field k of a rounded table of 2^(k+1) entries.
uint8_t tableSizeField(size_t entries) {
    // 2 entries give 0, 16 give 3 and 256 give 7.
    uint8_t k = 0;
    while ((size_t{2} << k) < entries) ++k;
    return k;
}

void putTable(std::vector<uint8_t>& out, const std::vector<Rgb>& table) {
    for (const Rgb& c : table) {
        out.push_back(c.r);
        out.push_back(c.g);
        out.push_back(c.b);
    }
}

void putSubBlocks(std::vector<uint8_t>& out, const std::vector<uint8_t>& data, int blockSize, bool terminator) {
    // A size of 0 would keep the loop from advancing, and one above 255 would not fit the length
    // byte. 600 bytes at 255 come out as blocks of 255, 255 and 90.
    blockSize = std::clamp(blockSize, 1, kMaxSubBlock);
    for (size_t pos = 0; pos < data.size(); pos += static_cast<size_t>(blockSize)) {
        size_t n = std::min(data.size() - pos, static_cast<size_t>(blockSize));
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    }
    if (terminator) out.push_back(0);
}

// The indices in the order the stream stores them.
std::vector<uint8_t> streamOrder(const GifImage& img) {
    // Only interlaced images must have exactly width * height indices, because whole rows are
    // copied from computed offsets; others pass through at any length.
    if (!img.interlaced) return img.indices;
    if (img.indices.size() != size_t{img.width} * img.height)
        throw std::invalid_argument("GifWriter: interlaced image needs width * height indices");
    std::vector<uint8_t> out;
    out.reserve(img.indices.size());
    for (int row : interlacedRowOrder(img.height)) {
        auto begin = img.indices.begin() + static_cast<std::ptrdiff_t>(size_t{img.width} * static_cast<size_t>(row));
        out.insert(out.end(), begin, begin + img.width);
    }
    return out;
}

// Canvas model of expectedFrames(): RGBA, fully transparent at the start.
struct ViewerCanvas {
    int width, height;
    std::vector<uint8_t> rgba;

    ViewerCanvas(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0) {}
    // Does no bounds check: paint and clear clip to the screen before they call it.
    uint8_t* pixel(int x, int y) { return &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4]; }
    // Fills the part of the rectangle that lies on the screen with transparent black.
    void clear(int left, int top, int w, int h) {
        for (int y = top; y < std::min(top + h, height); ++y)
            for (int x = left; x < std::min(left + w, width); ++x) std::fill_n(pixel(x, y), 4, uint8_t{0});
    }
};

// Colour of index j: the local table, else the global table, else grey (j, j, j).
Rgb lookUp(uint8_t j, const std::vector<Rgb>& local, const std::vector<Rgb>& global) {
    // With a local table of 4 entries and a global one of 16, index 2 comes from the local table,
    // index 9 from the global one, and index 20 is grey (20, 20, 20).
    if (j < local.size()) return local[j];
    if (j < global.size()) return global[j];
    return Rgb{j, j, j};
}

// Paints the image; pixels outside the screen are dropped (clipping, as
// viewers do for images that reach beyond the logical screen).
void paint(ViewerCanvas& canvas, const GifImage& img, const std::vector<Rgb>& global,
           const GraphicControl& control) {
    // The table is padded as image() writes it, so an index in the padding shows black instead of
    // falling through to the global table.
    std::vector<Rgb> local = img.localTable.empty() ? std::vector<Rgb>{} : roundedTable(img.localTable);
    // Surplus indices are ignored and missing ones leave the canvas as it was. A width of 0 makes
    // this 0, so the divisions by width below are not reached.
    size_t available = std::min(img.indices.size(), size_t{img.width} * img.height);
    for (size_t n = 0; n < available; ++n) {
        int x = img.left + static_cast<int>(n % img.width);
        int y = img.top + static_cast<int>(n / img.width);
        if (x >= canvas.width || y >= canvas.height) continue;
        uint8_t index = img.indices[n];
        if (control.transparent && index == control.transparentIndex) continue;
        Rgb c = lookUp(index, local, global);
        uint8_t* p = canvas.pixel(x, y);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = 255;
    }
}

} // namespace

// For a height of 10 the passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9: each row once.
std::vector<int> interlacedRowOrder(int height) {
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    std::vector<int> rows;
    for (int pass = 0; pass < 4; ++pass)
        for (int row = kStart[pass]; row < height; row += kStep[pass]) rows.push_back(row);
    return rows;
}

GifWriter::GifWriter(uint16_t width, uint16_t height) : width_(width), height_(height) {}

GifWriter& GifWriter::signature(std::string sig6) {
    signature_ = std::move(sig6);
    return *this;
}

// Kept apart from body_, so the table lands at the front whenever this is called, and the last
// call counts for all images.
GifWriter& GifWriter::globalTable(std::vector<Rgb> colours) {
    globalTable_ = roundedTable(std::move(colours));
    return *this;
}

GifWriter& GifWriter::loop(uint16_t count) {
    static const std::string kNetscape = "NETSCAPE2.0";
    std::vector<uint8_t> id(kNetscape.begin(), kNetscape.end());
    // Sub-block id 1 followed by the count, low byte first; a count of 0 stands for endless
    // looping.
    std::vector<uint8_t> loopBlock{1, static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
    return extension(kApplicationLabel, {id, loopBlock});
}

GifWriter& GifWriter::graphicControl(const GraphicControl& gce) {
    // Disposal sits in bits 2 to 4 and the transparency flag in bit 0: disposal 2 with
    // transparency gives 9. The mask keeps a larger disposal from spilling into the bits above.
    uint8_t packed = static_cast<uint8_t>(((gce.disposal & 7) << 2) | (gce.transparent ? 1 : 0));
    std::vector<uint8_t> block{packed, static_cast<uint8_t>(gce.delay & 0xFF), static_cast<uint8_t>(gce.delay >> 8),
                               gce.transparentIndex};
    extension(kGraphicControlLabel, {block});
    events_.push_back(Event{gce, std::nullopt});
    return *this;
}

GifWriter& GifWriter::image(const GifImage& img) {
    std::vector<Rgb> local = img.localTable.empty() ? std::vector<Rgb>{} : roundedTable(img.localTable);
    body_.push_back(kImageSeparator);
    putU16(body_, img.left);
    putU16(body_, img.top);
    putU16(body_, img.width);
    putU16(body_, img.height);
    uint8_t flags = img.interlaced ? 0x40 : 0x00;
    // A local table of 16 entries gives 0x83, or 0xC3 when interlaced.
    if (!local.empty()) flags = static_cast<uint8_t>(flags | 0x80 | tableSizeField(local.size()));
    body_.push_back(flags);
    putTable(body_, local);
    // rawData takes the place of everything after the table, so it has to bring its own code size
    // byte, sub-blocks and terminator.
    if (img.rawData) {
        body_.insert(body_.end(), img.rawData->begin(), img.rawData->end());
    } else {
        std::vector<uint8_t> ordered = streamOrder(img);
        int written = img.lzw.minCodeSize >= 0 ? img.lzw.minCodeSize : smallestCodeSize(ordered);
        // A size byte outside what the encoder can code with is written as given
        // over data coded with the smallest valid size.
        int coding = (written >= 2 && written <= 11) ? written : smallestCodeSize(ordered);
        body_.push_back(static_cast<uint8_t>(written & 0xFF));
        putSubBlocks(body_, lzwEncode(ordered, coding, img.lzw), img.lzw.subBlockSize, img.lzw.terminator);
    }
    events_.push_back(Event{std::nullopt, img});
    return *this;
}

GifWriter& GifWriter::comment(const std::string& text) {
    std::vector<std::vector<uint8_t>> blocks;
    // A text of 300 characters becomes blocks of 255 and 45; an empty one leaves just the
    // terminator.
    for (size_t pos = 0; pos < text.size(); pos += kMaxSubBlock) {
        size_t n = std::min(text.size() - pos, static_cast<size_t>(kMaxSubBlock));
        blocks.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(pos),
                            text.begin() + static_cast<std::ptrdiff_t>(pos + n));
    }
    return extension(kCommentLabel, blocks);
}

GifWriter& GifWriter::extension(uint8_t label, const std::vector<std::vector<uint8_t>>& subBlocks) {
    body_.push_back(kExtensionIntroducer);
    body_.push_back(label);
    for (const auto& block : subBlocks) {
        if (block.size() > kMaxSubBlock) throw std::invalid_argument("GifWriter: sub-block above 255 bytes");
        body_.push_back(static_cast<uint8_t>(block.size()));
        body_.insert(body_.end(), block.begin(), block.end());
    }
    body_.push_back(0);
    return *this;
}

GifWriter& GifWriter::raw(const std::vector<uint8_t>& bytes) {
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
}

GifWriter& GifWriter::trailer() {
    // bytes() does not add this by itself, so a stream without a trailer can be made by not
    // calling it.
    body_.push_back(kTrailer);
    return *this;
}

std::vector<uint8_t> GifWriter::bytes() const {
    std::vector<uint8_t> out(signature_.begin(), signature_.end());
    putU16(out, width_);
    putU16(out, height_);
    // Colour resolution (bits 4-6) is set to 8 bits per primary; viewers ignore it.
    uint8_t flags = 0x70;
    // Without a global table the flags stay 0x70 and no table follows; 4 colours give 0xF1.
    if (!globalTable_.empty()) flags = static_cast<uint8_t>(flags | 0x80 | tableSizeField(globalTable_.size()));
    out.push_back(flags);
    out.push_back(0); // background colour index
    out.push_back(0); // pixel aspect ratio
    putTable(out, globalTable_);
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

bool GifWriter::save(const std::string& path) const {
    std::vector<uint8_t> data = bytes();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first so that the file is closed even after a short write; its result also
    // reports data that could not be flushed.
    return std::fclose(f) == 0 && ok;
}

size_t GifWriter::imageCount() const {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [](const Event& e) { return e.image.has_value(); }));
}

std::vector<std::vector<uint8_t>> GifWriter::expectedFrames() const {
    ViewerCanvas canvas(width_, height_);
    std::vector<std::vector<uint8_t>> frames;
    GraphicControl control;   // transparency persists until the next graphic control
    int disposal = 0;         // belongs to the next image only
    for (const Event& e : events_) {
        if (e.control) {
            control = *e.control;
            disposal = e.control->disposal & 7;
            continue;
        }
        const GifImage& img = *e.image;
        // Copied before painting, since a disposal of 3 or above brings this state back. The frame
        // itself is recorded after painting but before disposal.
        std::vector<uint8_t> before = canvas.rgba;
        paint(canvas, img, globalTable_, control);
        frames.push_back(canvas.rgba);
        if (disposal == 2) canvas.clear(img.left, img.top, img.width, img.height);
        if (disposal >= 3) canvas.rgba = std::move(before);
        // An image without a graphic control of its own must not inherit the disposal of the one
        // before.
        disposal = 0;
    }
    return frames;
}

std::vector<Rgb> distinctColors(int n) {
    // Multiplying by an odd constant is a bijection on 24-bit values, so the
    // colours are distinct and well spread.
    std::vector<Rgb> colours;
    colours.reserve(static_cast<size_t>(std::max(n, 0)));
    for (uint32_t i = 0; i < static_cast<uint32_t>(std::max(n, 0)); ++i) {
        // i = 0 gives 0x2545F4, the colour (37, 69, 244), and i = 1 gives 0xC37D6D. With the sum
        // cut to 24 bits, the colours stay distinct up to 2^24 of them.
        uint32_t v = (i * 0x9E3779u + 0x2545F4u) & 0xFFFFFFu;
        colours.push_back(Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    }
    return colours;
}

GifWriter movingAnimation(uint16_t width, uint16_t height, int frames) {
    GifWriter gif(width, height);
    gif.globalTable(distinctColors(16)).loop(0);
    int side = std::max(1, std::min<int>(width, height) / 4);
    for (int f = 0; f < frames; ++f) {
        GifImage img;
        img.width = width;
        img.height = height;
        img.indices.resize(size_t{width} * height);
        // The square steps 3 right and 2 down per frame and wraps at the edge: on a 100 x 80
        // screen side is 20, so in frame 30 sx = 90 % 81 = 9 and sy = 60.
        int sx = (f * 3) % std::max(1, width - side + 1);
        int sy = (f * 2) % std::max(1, height - side + 1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                bool inSquare = x >= sx && x < sx + side && y >= sy && y < sy + side;
                // Diagonal stripes of colours 0 and 1 that do not depend on f, so only the square
                // changes between frames; it uses colours 2 to 15, within the table of 16.
                uint8_t stripe = static_cast<uint8_t>(((x + y) / 4) % 2);
                img.indices[size_t{width} * static_cast<size_t>(y) + static_cast<size_t>(x)] =
                    inSquare ? static_cast<uint8_t>(2 + f % 14) : stripe;
            }
        gif.graphicControl(GraphicControl{0, false, 0, 10}).image(img);
    }
    return gif.trailer();
}

// Leaves the other fields at their defaults; the number of indices is not compared with width *
// height here.
GifImage imageAt(uint16_t left, uint16_t top, uint16_t width, uint16_t height, std::vector<uint8_t> indices) {
    GifImage image;
    image.left = left;
    image.top = top;
    image.width = width;
    image.height = height;
    image.indices = std::move(indices);
    return image;
}

} // namespace vltest
