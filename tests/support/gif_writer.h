// A GIF89a writer for tests: builds well-formed and deliberately broken files
// block by block, and predicts from its own model the frames a viewer shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/lzw_encoder.h"

namespace vltest {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct GifImage {
    uint16_t left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;             // width * height, in display row order (the writer interlaces rows itself when interlaced)
    std::vector<Rgb> localTable;              // empty: none; size rounded up to a power of two >= 2 when written
    bool interlaced = false;
    LzwOptions lzw;
    std::optional<std::vector<uint8_t>> rawData; // when set: written verbatim instead of min-code-size + LZW sub-blocks (broken streams)
};

struct GraphicControl {
    int disposal = 0; // 0..7, written to bits 2-4 of the packed byte
    bool transparent = false;
    uint8_t transparentIndex = 0;
    uint16_t delay = 0; // hundredths of a second
};

// Rows of an interlaced image in the order the file stores them (GIF89a,
// appendix E): every 8th row from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1. Entry j is the display row of stored row j.
std::vector<int> interlacedRowOrder(int height);

// Every call appends its block at once, in call order; the header (signature,
// screen descriptor, global table) is put in front by bytes().
// A table with more than 256 entries, a sub-block longer than 255 bytes or an
// interlaced image whose indices are not width * height throw
// std::invalid_argument. A plain image may carry fewer or more indices than
// its size (cut or overlong streams); expectedFrames() then paints only the
// pixels that exist.
class GifWriter {
public:
    GifWriter(uint16_t width, uint16_t height);
    GifWriter& signature(std::string sig6);              // default "GIF89a"
    GifWriter& globalTable(std::vector<Rgb> colours);    // size rounded up to a power of two
    GifWriter& loop(uint16_t count);                     // NETSCAPE2.0 application extension
    GifWriter& graphicControl(const GraphicControl& gce);
    GifWriter& image(const GifImage& img);
    GifWriter& comment(const std::string& text);
    GifWriter& extension(uint8_t label, const std::vector<std::vector<uint8_t>>& subBlocks);
    GifWriter& raw(const std::vector<uint8_t>& bytes);   // appended verbatim at this point
    GifWriter& trailer();                                 // 0x3B (not added automatically)
    std::vector<uint8_t> bytes() const;
    bool save(const std::string& path) const;
    // The frames a GIF viewer (a web browser) shows after each image, as RGBA (W*H*4),
    // computed from the writer's own model, not by decoding: canvas starts fully transparent,
    // colour lookup (local table, else global, beyond both the grey (j,j,j)), transparency
    // persisting across images until the next graphic control, disposal 0/1 keep, 2 clears the
    // image rectangle to transparent, 3 (and 4..7) restores the canvas from before the image,
    // images clipped to the screen. Only meaningful for well-formed files built without raw().
    std::vector<std::vector<uint8_t>> expectedFrames() const;

    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }
    size_t imageCount() const;

private:
    // What expectedFrames() needs, in call order.
    struct Event {
        std::optional<GraphicControl> control; // set: a graphic control extension
        std::optional<GifImage> image;         // set: an image
    };
    uint16_t width_, height_;
    std::string signature_ = "GIF89a";
    std::vector<Rgb> globalTable_; // as written (already rounded); empty: none
    std::vector<uint8_t> body_;
    std::vector<Event> events_;
};

// An image of width x height at (left, top) with these indices.
GifImage imageAt(uint16_t left, uint16_t top, uint16_t width, uint16_t height, std::vector<uint8_t> indices);

// A palette of n distinct colours (n up to 2^24), the same for every call.
std::vector<Rgb> distinctColors(int n);

// An animation of `frames` full-screen frames of width x height over a
// 16-colour global table, looping forever, with a square that moves one step
// per frame over a striped background and a delay of 10 per frame.
GifWriter movingAnimation(uint16_t width, uint16_t height, int frames);

} // namespace vltest
