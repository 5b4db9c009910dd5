// Whole decodes with the PNG reader, every frame copied out, for tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "png/png_reader.h"

namespace vltest {

struct DecodedFrame {
    vireloop::PngFrame fields; // its views point nowhere once copied
    std::vector<uint8_t> pixels, shown;
};

struct Decoded {
    vireloop::PngError error; // the first failure, of open or of a frame
    vireloop::PngInfo info;
    std::vector<DecodedFrame> frames;
};

inline std::vector<uint8_t> copyOf(const vireloop::PngImageView& v) {
    return std::vector<uint8_t>(v.rgba, v.rgba + v.rowBytes() * v.height);
}

// Reads every frame of one pass of an opened reader.
inline void readPass(vireloop::PngReader& reader, Decoded& out) {
    vireloop::PngFrame f;
    while (reader.next(f) == vireloop::PngStep::Frame)
        out.frames.push_back({f, copyOf(f.pixels), copyOf(f.shown)});
    if (reader.step() == vireloop::PngStep::Failed)
        out.error = reader.error();
    out.info = reader.info();
}

inline Decoded decodeAll(std::span<const uint8_t> bytes, const vireloop::PngLimits& limits = {}) {
    Decoded out;
    vireloop::PngReader reader;
    out.error = reader.open(vireloop::PngSource::memory(bytes), limits);
    if (out.error.ok())
        readPass(reader, out);
    return out;
}

} // namespace vltest
