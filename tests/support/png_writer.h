// A small PNG / APNG writer for building test inputs: samples packed at any
// bit depth, rows filtered with chosen filters, Adam7 interlacing, zlib
// streams, and a chunk writer that writes what it is told, including what a
// valid file must not have (wrong CRCs, sequence gaps, chunks out of order),
// so that each test says in a few lines what is odd about its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vltest {

// An image as samples, one value per sample (at most 2^depth - 1), pixels
// left to right and rows top to bottom without gaps.
struct PngSamples {
    uint32_t width = 0, height = 0;
    int channels = 1; // 1 grey or index, 2 grey and alpha, 3 RGB, 4 RGBA
    std::vector<uint16_t> samples;

    PngSamples() = default;
    PngSamples(uint32_t w, uint32_t h, int c) : width(w), height(h), channels(c), samples(size_t{w} * h * size_t(c)) {}
    uint16_t& at(uint32_t x, uint32_t y, int c) {
        return samples[(size_t{y} * width + x) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    }
    uint16_t at(uint32_t x, uint32_t y, int c) const {
        return samples[(size_t{y} * width + x) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    }
};

// Channels of a PNG colour type (0, 2, 3, 4, 6).
int channelsOfColorType(int colorType);

// Samples whose every value is taken from a simple hash of its position,
// reduced below 2^depth: varied, and the same on every run.
PngSamples patternSamples(uint32_t width, uint32_t height, int channels, int bitDepth, uint32_t seed);

// The image's rows packed at bitDepth (Adam7 passes in order when
// interlaced), each after its filter byte; row r of the whole sequence is
// filtered with filters[r % filters.size()] (0 None ... 4 Paeth).
std::vector<uint8_t> filteredRows(const PngSamples& image, int bitDepth, bool interlaced,
                                  const std::vector<uint8_t>& filters = {0});

// A zlib stream (RFC 1950) of bytes at the given level.
std::vector<uint8_t> zlibStream(const std::vector<uint8_t>& bytes, int level = 6);

// zlibStream(filteredRows(...)), every filter type in turn.
std::vector<uint8_t> imageStream(const PngSamples& image, int bitDepth, bool interlaced = false);

struct FrameFields {
    uint32_t width = 0, height = 0, x = 0, y = 0;
    uint16_t delayNum = 1, delayDen = 10;
    uint8_t dispose = 0, blend = 0;
};

class PngWriter {
public:
    PngWriter(); // the signature
    // Any bytes, as they are.
    PngWriter& raw(const std::vector<uint8_t>& bytes);
    // A chunk with its length and CRC-32; crcDelta is added to the CRC (1: a wrong one).
    PngWriter& chunk(const std::string& type, const std::vector<uint8_t>& data, uint32_t crcDelta = 0);
    PngWriter& ihdr(uint32_t width, uint32_t height, int bitDepth, int colorType, bool interlaced = false);
    PngWriter& plte(const std::vector<uint8_t>& rgb);
    PngWriter& trns(const std::vector<uint8_t>& bytes);
    PngWriter& actl(uint32_t frames, uint32_t plays);
    // fcTL and fdAT take the next sequence number, from 0 on.
    PngWriter& fctl(const FrameFields& f);
    // The stream as IDAT or fdAT chunks of at most pieceSize bytes (0: one chunk).
    PngWriter& idat(const std::vector<uint8_t>& stream, size_t pieceSize = 0);
    PngWriter& fdat(const std::vector<uint8_t>& stream, size_t pieceSize = 0);
    PngWriter& iend();
    // The sequence number the next fcTL or fdAT takes.
    PngWriter& sequence(uint32_t next);

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t sequence_ = 0;
};

// Rewrites the CRC-32 of every whole chunk after the signature, so that a
// damaged chunk reaches the checks behind its CRC.
void refreshCrcs(std::vector<uint8_t>& png);

void putBe32(std::vector<uint8_t>& out, uint32_t v);
void putBe16(std::vector<uint8_t>& out, uint16_t v);

} // namespace vltest
