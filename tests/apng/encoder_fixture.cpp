/*
 * Makes the formats, canvases and expected pixels that the output tests share, and drives an
 * encoder through an animation. Formats are built by copying another one and changing fields, so
 * an edit to a base format reaches those derived from it. encodeAnimation and encodeFramesInto
 * share run, which allocates, opens the output and hands over the frames in order; encodeAnimation
 * then also finishes, commits and, on failure, abandons. Canvases come from a seeded generator, so
 * a test sees the same bytes on each run, and toRgba or toRgba16 gives the pixels to compare a
 * decoded file with.
 */
#include "encoder_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <zlib.h>

namespace vltest_apng {

using namespace vireloop;

OutputFormat indexedWithKey() {
    OutputFormat f = indexedWithoutKey();
    f.hasKey = true;
    f.key = 5;
    // The alpha table ends at the key, entry 5; entries 6 to 15 lie past it and count as opaque in
    // toRgba.
    f.trnsSize = 6;
    for (int i = 0; i < 6; ++i)
        f.trns[i] = i == 5 ? 0 : 255;
    return f;
}

OutputFormat indexedWithoutKey() {
    OutputFormat f;
    f.colorType = ColorType::Indexed;
    f.bytesPerPixel = 1;
    f.paletteSize = 16;
    for (int i = 0; i < 16; ++i) {
        f.palette[i][0] = static_cast<uint8_t>(i * 16);
        f.palette[i][1] = static_cast<uint8_t>(255 - i * 16);
        f.palette[i][2] = static_cast<uint8_t>(i * 7);
    }
    return f;
}

OutputFormat greyWithKey() {
    OutputFormat f;
    f.colorType = ColorType::Grey;
    f.bytesPerPixel = 1;
    f.hasKey = true;
    f.key = 7;
    f.trnsSize = 2;
    // A grey tRNS sample takes two bytes, most significant first, so level 7 goes into the second.
    f.trns[1] = 7;
    return f;
}

OutputFormat rgbWithKey() {
    OutputFormat f = rgbWithoutKey();
    f.hasKey = true;
    // Red is in the lowest byte: 1 + 512 + 196608 = 197121. The packed key, the three separate
    // fields and the tRNS bytes must name the same colour; toRgba reads only the separate fields.
    f.key = 1 + 256 * 2 + 65536 * 3;
    f.keyRed = 1;
    f.keyGreen = 2;
    f.keyBlue = 3;
    f.trnsSize = 6;
    const uint8_t trns[6] = {0, 1, 0, 2, 0, 3};
    std::memcpy(f.trns, trns, 6);
    return f;
}

OutputFormat rgbWithoutKey() {
    OutputFormat f;
    f.colorType = ColorType::Rgb;
    f.bytesPerPixel = 3;
    return f;
}

OutputFormat indexedWithAlpha() {
    OutputFormat f = indexedWithoutKey();
    f.hasKey = true;
    f.key = 0;
    const uint8_t alpha[4] = {0, 64, 128, 200};
    std::memcpy(f.trns, alpha, 4);
    f.trnsSize = 4;
    return f;
}

OutputFormat greyAlpha() {
    OutputFormat f;
    f.colorType = ColorType::GreyAlpha;
    f.bytesPerPixel = 2;
    f.hasKey = true;
    return f;
}

OutputFormat rgba() {
    OutputFormat f;
    f.colorType = ColorType::Rgba;
    f.bytesPerPixel = 4;
    f.hasKey = true;
    return f;
}

OutputFormat sixteenBits(OutputFormat (*format)()) {
    OutputFormat f = format();
    f.bitDepth = 16;
    // Two bytes per sample now, so RGB goes from 3 to 6 and RGBA from 4 to 8. Key and tRNS fields
    // are taken over unchanged.
    f.bytesPerPixel *= 2;
    return f;
}

OutputFormat grey16() {
    OutputFormat f = sixteenBits(greyWithKey);
    // greyWithKey brings its key along; clearing the flag and the size drops it, and the byte left
    // in trns is then outside the table.
    f.hasKey = false;
    f.trnsSize = 0;
    return f;
}

OutputFormat rgb16() { return sixteenBits(rgbWithoutKey); }
OutputFormat greyAlpha16() { return sixteenBits(greyAlpha); }
OutputFormat rgba16() { return sixteenBits(rgba); }

Image toRgba16(const OutputFormat& f, const Image& canvas, uint32_t width, uint32_t height) {
    Image rgba(size_t{width} * height * 8);
    const size_t bpp = size_t(f.bytesPerPixel);
    const bool grey = f.colorType == ColorType::Grey || f.colorType == ColorType::GreyAlpha;
    const bool alpha = f.colorType == ColorType::GreyAlpha || f.colorType == ColorType::Rgba;
    for (size_t p = 0; p < size_t{width} * height; ++p) {
        const uint8_t* in = &canvas[p * bpp];
        uint8_t* out = &rgba[8 * p];
        // Grey repeats its one sample in red, green and blue; the colour formats step two bytes
        // per channel. No key is looked up, so a format with a key colour would come out opaque
        // here.
        for (size_t k = 0; k < 3; ++k)
            std::memcpy(out + 2 * k, in + (grey ? 0 : 2 * k), 2);
        if (alpha)
            std::memcpy(out + 6, in + bpp - 2, 2);
        else
            out[6] = out[7] = 255;
    }
    return rgba;
}

namespace {

ApngSettings settingsOf(const Animation& a, CancelFlag cancel) {
    ApngSettings s;
    s.width = a.width;
    s.height = a.height;
    s.frameCount = static_cast<uint32_t>(a.frames.size());
    s.loopCount = a.loopCount;
    s.method = a.method;
    s.iterations = a.iterations;
    s.levers = a.levers;
    s.softwareText = a.softwareText;
    s.copiedChunks = a.copiedChunks;
    s.hiddenDefaultImage = !a.defaultImage.empty();
    s.cancel = cancel;
    // Points into the animation's own vector, so the animation must outlive the use of these
    // settings.
    s.frameDelays = a.delays.empty() ? nullptr : a.delays.data();
    return s;
}

ErrorCode run(ApngEncoder& enc, const Animation& a, const std::string& path, size_t upTo, CancelFlag cancel) {
    const ApngSettings s = settingsOf(a, cancel);
    const uint64_t canvasBytes = uint64_t{a.width} * a.height * uint64_t(a.format.bytesPerPixel);
    ErrorCode e = allocateFrameImages(enc, canvasBytes);
    if (e == ErrorCode::None)
        e = startOutput(enc, path, a.format, s);
    if (e == ErrorCode::None && !a.defaultImage.empty())
        e = writeDefaultImage(enc, a.defaultImage.data());
    if (e != ErrorCode::None)
        return e;
    // upTo is inclusive: 1 hands over frames 0 and 1. encodeAnimation passes the frame count,
    // which never cuts the loop short. The settings still announce the full count when it stops
    // early.
    for (size_t i = 0; i < a.frames.size() && i <= upTo; ++i) {
        // Once changes is set it needs an entry for each frame handed over, as changes[i] is read
        // without a check.
        if (a.changes.empty())
            e = optimiseFrame(enc, a.frames[i].data(), static_cast<uint32_t>(i));
        else
            e = optimiseFrame(enc, a.frames[i].data(), static_cast<uint32_t>(i), a.changes[i].data(),
                              static_cast<int>(a.changes[i].size()));
        if (e != ErrorCode::None)
            return e;
    }
    return ErrorCode::None;
}

} // namespace

ErrorCode encodeAnimation(const Animation& a, const std::string& outputPath, CancelFlag cancel) {
    ApngEncoder enc;
    ErrorCode e = run(enc, a, outputPath, a.frames.size(), cancel);
    if (e == ErrorCode::None)
        e = finishOutput(enc);
    if (e == ErrorCode::None)
        e = commitOutput(enc);
    // Reached after a failure in any step; e keeps the first error, since the later steps are
    // skipped.
    if (e != ErrorCode::None)
        abandonOutput(enc);
    return e;
}

ErrorCode encodeFramesInto(ApngEncoder& enc, const Animation& a, const std::string& outputPath, size_t upTo) {
    return run(enc, a, outputPath, upTo, nullptr);
}

Image toRgba(const OutputFormat& f, const Image& canvas, uint32_t width, uint32_t height) {
    Image rgba(size_t{width} * height * 4);
    for (size_t p = 0; p < size_t{width} * height; ++p) {
        uint8_t* out = &rgba[4 * p];
        if (f.colorType == ColorType::Indexed) {
            const uint8_t index = canvas[p];
            std::memcpy(out, f.palette[index], 3);
            // For indexedWithKey, index 5 gives trns[5] = 0, while index 9 is past the six entries
            // and gives 255.
            out[3] = index < f.trnsSize ? f.trns[index] : 255;
        } else if (f.colorType == ColorType::Grey) {
            out[0] = out[1] = out[2] = canvas[p];
            out[3] = (f.hasKey && canvas[p] == f.key) ? 0 : 255;
        } else if (f.colorType == ColorType::GreyAlpha) {
            out[0] = out[1] = out[2] = canvas[2 * p];
            out[3] = canvas[2 * p + 1];
        } else if (f.colorType == ColorType::Rgba) {
            std::memcpy(out, &canvas[4 * p], 4);
        } else {
            std::memcpy(out, &canvas[3 * p], 3);
            const bool key = f.hasKey && out[0] == f.keyRed && out[1] == f.keyGreen && out[2] == f.keyBlue;
            out[3] = key ? 0 : 255;
        }
    }
    return rgba;
}

Image pixelNoise(const OutputFormat& f, uint32_t width, uint32_t height, uint32_t seed) {
    const size_t pixels = size_t{width} * height, bpp = size_t(f.bytesPerPixel);
    if (f.colorType == ColorType::Indexed)
        return noise(pixels, seed, uint8_t(f.paletteSize));
    Image img = noise(pixels * bpp, seed);
    if (f.colorType != ColorType::GreyAlpha && f.colorType != ColorType::Rgba)
        return img;
    // At 16 bits also alphas whose one byte is that of an opaque or a clear pixel.
    static constexpr uint16_t alphas[2][6] = {{0, 64, 128, 200, 255, 255}, {0, 0x00FF, 0x8000, 0xFF00, 0xFFFF, 0xFFFF}};
    const bool wide = f.bitDepth == 16;
    // A separate seed keeps the alphas from following the colour bytes. The opaque value is listed
    // twice, so about a third of the pixels are opaque.
    const Image pick = noise(pixels, seed + 1000, 6);
    for (size_t p = 0; p < pixels; ++p) {
        uint8_t* pixel = &img[p * bpp];
        const uint16_t alpha = alphas[wide ? 1 : 0][pick[p]];
        if (wide)
            pixel[bpp - 2] = static_cast<uint8_t>(alpha >> 8);
        pixel[bpp - 1] = static_cast<uint8_t>(alpha);
        // Clears the colour as well, so that fully transparent pixels have one form, the all-zero
        // key.
        if (alpha == 0)
            std::fill(pixel, pixel + bpp, uint8_t{0});
    }
    return img;
}

Image noise(size_t size, uint32_t seed, uint8_t modulo) {
    Image bytes(size);
    // The shifts and xors below can never leave a state of 0; the added 1 keeps seed 0 from
    // starting there.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The lowest 8 bits are dropped. A modulo of 6 gives 0 to 5, and 0 gives full bytes.
        b = static_cast<uint8_t>(modulo ? (x >> 8) % modulo : x >> 8);
    }
    return bytes;
}

vireloop::CanvasGeometry geometryOf(uint32_t w, uint32_t h, uint32_t bpp) {
    vireloop::CanvasGeometry g;
    // An ASSERT cannot be used in a function that returns a value, so after a failure the test
    // goes on with the g it gets.
    EXPECT_TRUE(vireloop::computeGeometry(w, h, bpp, g));
    return g;
}

std::vector<uint8_t> zlibLevel(const std::vector<uint8_t>& data, int level) {
    // size goes in as the room available and comes back as the stream's length, to which the
    // buffer is then cut.
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), level), Z_OK);
    out.resize(size);
    return out;
}

} // namespace vltest_apng
