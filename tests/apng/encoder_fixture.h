// Drives an ApngEncoder the way the conversion driver does, and maps canvases
// to the RGBA a viewer shows, for the tests of the output side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "apng/apng_encoder.h"
#include "apng/apng_settings.h"
#include "support/temp_folder.h"

namespace vltest_apng {

using Image = std::vector<uint8_t>;

using TempDir = vltest::TempFolder;

// Output formats: 16 palette entries with index 5 as the key; grey with
// level 7 as the key; RGB with (1, 2, 3) as the key; RGB without a key.
vireloop::OutputFormat indexedWithKey();
vireloop::OutputFormat indexedWithoutKey();
vireloop::OutputFormat greyWithKey();
vireloop::OutputFormat rgbWithKey();
vireloop::OutputFormat rgbWithoutKey();
// Formats with real alpha: the 16 entries of indexedWithoutKey with entry 0
// transparent (the key) and entries 1 to 3 of alpha 64, 128 and 200; grey
// and alpha; RGBA. The last two have the all-zero pixel as their key.
vireloop::OutputFormat indexedWithAlpha();
vireloop::OutputFormat greyAlpha();
vireloop::OutputFormat rgba();
// Each of grey, RGB (no key), grey and alpha, and RGBA at 16 bits.
vireloop::OutputFormat sixteenBits(vireloop::OutputFormat (*format)());
vireloop::OutputFormat grey16();
vireloop::OutputFormat rgb16();
vireloop::OutputFormat greyAlpha16();
vireloop::OutputFormat rgba16();

struct Animation {
    uint32_t width = 0, height = 0;
    vireloop::OutputFormat format;
    std::vector<Image> frames;        // canvases, width * height * bytesPerPixel
    std::vector<vireloop::FrameDelay> delays; // empty: none given
    uint16_t loopCount = 0;
    vireloop::CompressionMethod method = vireloop::MethodZlib;
    int32_t iterations = 1;
    vireloop::Levers levers; // none: the default layout
    std::string softwareText = "Vireloop test"; // the tEXt chunk's; empty: none
    std::vector<vireloop::CopiedChunk> copiedChunks;
    Image defaultImage; // when given, written as the hidden default image before the frames
    // When set, frame i is handed over with changes[i]: the rectangles in
    // which it may differ from frame i - 1, as the conversion driver knows them.
    std::vector<std::vector<vireloop::FrameRect>> changes;
};

// Runs every step from allocateFrameImages to commitOutput; on a failure
// calls abandonOutput and returns it.
vireloop::ErrorCode encodeAnimation(const Animation& animation, const std::string& outputPath,
                                    vireloop::CancelFlag cancel = nullptr);

// Up to optimiseFrame of frame `upTo` only, leaving the output uncommitted.
vireloop::ErrorCode encodeFramesInto(vireloop::ApngEncoder& encoder, const Animation& animation,
                                     const std::string& outputPath, size_t upTo);

// The canvas as a viewer shows it: palette / grey / RGB to RGBA, key pixels
// transparent; grey and alpha, and RGBA, as they are.
Image toRgba(const vireloop::OutputFormat& format, const Image& canvas, uint32_t width, uint32_t height);

// A canvas of format (any of the above) with varied pixels: for the alpha
// formats opaque, partly and fully transparent ones, the fully transparent
// ones canonical (the key), as the output side is given them.
Image pixelNoise(const vireloop::OutputFormat& format, uint32_t width, uint32_t height, uint32_t seed);

// A canvas of a 16-bit format as a viewer shows it: RGBA of two bytes per
// sample, the most significant first.
Image toRgba16(const vireloop::OutputFormat& format, const Image& canvas, uint32_t width, uint32_t height);

// Deterministic pseudo-random bytes.
Image noise(size_t size, uint32_t seed, uint8_t modulo = 0);

// The geometry of a w x h canvas of bpp bytes per pixel (a test failure when
// it has none).
vireloop::CanvasGeometry geometryOf(uint32_t w, uint32_t h, uint32_t bpp);

// data compressed by zlib at this level, as one zlib stream.
std::vector<uint8_t> zlibLevel(const std::vector<uint8_t>& data, int level);

} // namespace vltest_apng
