// APNG composition: the OVER operator against the formula's exact value,
// and whole animations (every dispose_op and blend_op, partial alpha,
// frames at offsets, 8 and 16 bits, interlaced, palette with alpha) against
// a reference viewer written here.
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

#include "decode_all.h"
#include "png/png_compose.h"
#include "support/png_writer.h"

namespace {

using namespace vireloop;
using vltest::FrameFields;
using vltest::PngSamples;
using vltest::PngWriter;

// The formula in floating point: alpha and colour before rounding.
void exactOver(long double A, long double cs, long double as, long double cd, long double ad, long double& c,
               long double& a) {
    // Both alphas become fractions of full scale A, and colour is divided back out of the
    // premultiplied sum. With A 255, source 200 at alpha 51 over canvas 13 at alpha 255: fs is
    // 0.2, fo is 1, and c is 200 * 0.2 + 13 * 0.8 = 50.4, so the integer result has to be 50.
    const long double fs = as / A, fd = ad / A;
    const long double fo = fs + fd * (1 - fs);
    a = fo * A;
    // Two fully transparent pixels give fo 0, where the quotient has no value; the canvas colour
    // stands in.
    c = fo == 0 ? cd : (cs * fs + cd * fd * (1 - fs)) / fo;
}

// Each result is the nearest integer to the formula's value (a half
// either way, so that floating point need not decide a tie), and an opaque
// source replaces the canvas pixel, a transparent one leaves it.
TEST(ApngCompose, OverGivesTheNearestIntegerToTheFormula) {
    // Source and canvas values of the first channel; the two other channels are fixed at 99 over 7
    // and 3 over 250.
    const int colors[][2] = {{200, 13}, {0, 255}, {255, 255}, {1, 0}, {128, 127}};
    for (int as = 0; as <= 255; ++as)
        for (int ad = 0; ad <= 255; ++ad)
            for (const auto& cc : colors) {
                uint8_t d[4] = {static_cast<uint8_t>(cc[1]), 7, 250, static_cast<uint8_t>(ad)};
                const uint8_t s[4] = {static_cast<uint8_t>(cc[0]), 99, 3, static_cast<uint8_t>(as)};
                // pngOver8 writes its result into d, so the formula needs the canvas pixel as it
                // was.
                const uint8_t before[4] = {d[0], d[1], d[2], d[3]};
                pngOver8(d, s);
                // The two ends are held to byte equality, which is stricter than the rounding
                // bound. They also leave source alphas 1 to 254 for exactOver, so fo is above 0
                // there.
                if (as == 255) {
                    ASSERT_EQ(0, std::memcmp(d, s, 4));
                    continue;
                }
                if (as == 0) {
                    ASSERT_EQ(0, std::memcmp(d, before, 4));
                    continue;
                }
                for (int k = 0; k < 3; ++k) {
                    long double c = 0, a = 0;
                    exactOver(255, s[k], as, before[k], ad, c, a);
                    // The 1e-9 absorbs the floating point error of exactOver, so that a tie passes
                    // whichever way it was rounded.
                    ASSERT_LE(std::fabs(c - d[k]), 0.5L + 1e-9L) << as << " " << ad << " " << k;
                    ASSERT_LE(std::fabs(a - d[3]), 0.5L + 1e-9L) << as << " " << ad;
                }
            }
    // All pairs of 16-bit alphas would be over four billion, so steps of 251 and 253 sample about
    // 68,000. Source alpha runs from 1 to 65512, so neither the transparent nor the opaque end
    // occurs and every pair is measured against the formula.
    for (uint32_t as = 1; as < 65535; as += 251)
        for (uint32_t ad = 0; ad <= 65535; ad += 253) {
            // The colours vary with the alphas. The second product can pass 32 bits, but unsigned
            // wrapping leaves the low 16 bits, the ones kept, unchanged.
            const uint32_t cs = (as * 7919u) & 0xFFFF, cd = (ad * 104729u) & 0xFFFF;
            // Samples are stored high byte first. The second and third channels put full scale
            // over 0 and 0 over full scale, the widest differences.
            uint8_t d[8] = {static_cast<uint8_t>(cd >> 8), static_cast<uint8_t>(cd), 0, 0, 0xFF, 0xFF,
                            static_cast<uint8_t>(ad >> 8), static_cast<uint8_t>(ad)};
            const uint8_t s[8] = {static_cast<uint8_t>(cs >> 8), static_cast<uint8_t>(cs), 0xFF, 0xFF, 0, 0,
                                  static_cast<uint8_t>(as >> 8), static_cast<uint8_t>(as)};
            const uint32_t before[3] = {cd, 0, 0xFFFF}, source[3] = {cs, 0xFFFF, 0};
            pngOver16(d, s);
            for (int k = 0; k < 3; ++k) {
                long double c = 0, a = 0;
                exactOver(65535, source[k], as, before[k], ad, c, a);
                const int got = d[2 * k] << 8 | d[2 * k + 1];
                ASSERT_LE(std::fabs(c - got), 0.5L + 1e-9L) << as << " " << ad << " " << k;
                ASSERT_LE(std::fabs(a - (d[6] << 8 | d[7])), 0.5L + 1e-9L) << as << " " << ad;
            }
        }
}

// __extension__ keeps pedantic builds from warning about the non-standard type. The largest
// products in over are near 65535 cubed, far below its range.
__extension__ typedef unsigned __int128 Wide;

// A reference viewer: an integer canvas, OVER from the premultiplied form
// of the formula in exact integers, rounded half up by its remainder.
struct ReferenceViewer {
    uint32_t width, height, sampleBytes;
    // Row by row, four values per pixel, each from 0 to A() whatever the sample size; bytes()
    // alone splits them into bytes.
    std::vector<uint32_t> canvas; // RGBA samples
    // The whole canvas as it was before the latest frame with dispose 2 was drawn; empty until
    // there is one.
    std::vector<uint32_t> saved;

    uint32_t A() const { return sampleBytes == 2 ? 65535 : 255; }

    // Rounds p / q with halves upwards: 5 / 2 leaves remainder 1, twice that reaches 2, and the
    // result is 3. q must not be 0.
    static uint32_t rounded(Wide p, Wide q) {
        const Wide r = p % q;
        return static_cast<uint32_t>(p / q + (2 * r >= q ? 1 : 0));
    }

    void over(uint32_t* d, const uint32_t* s) const {
        const Wide a = A();
        if (s[3] == 0)
            return;
        // Above 0, because a transparent source has already returned, so it can divide. Source 200
        // at 51 over 13 at 255 gives alpha 65025 and a colour sum of 3277260, which is 50.4 and
        // rounds to 50. An opaque source needs no case of its own: the canvas term drops out.
        const Wide alpha = s[3] * a + d[3] * (a - s[3]); // times A^2
        for (int k = 0; k < 3; ++k)
            d[k] = rounded(Wide{s[k]} * s[3] * a + Wide{d[k]} * d[3] * (a - s[3]), alpha);
        // Written last, since the colour sums above still need the canvas pixel's old alpha.
        d[3] = rounded(alpha, a);
    }

    // Visits the frame's rectangle row by row, the order in which compose reads the frame's
    // samples. The callback gets the pixel and its index in canvas, which finds the same pixel in
    // saved. The rectangle must lie inside the canvas.
    void region(const FrameFields& f, const std::function<void(uint32_t*, size_t)>& each) {
        for (uint32_t y = f.y; y < f.y + f.height; ++y)
            for (uint32_t x = f.x; x < f.x + f.width; ++x)
                each(&canvas[(size_t{y} * width + x) * 4], (size_t{y} * width + x) * 4);
    }

    // Composes frame (its RGBA samples) and returns the dispose that acts.
    void compose(const FrameFields& f, const std::vector<uint32_t>& rgba, bool first, uint8_t previousDispose,
                 const FrameFields& previous) {
        // The previous frame is disposed of before anything is saved or drawn. With PREVIOUS after
        // PREVIOUS, the second frame therefore saves the restored canvas, not the one still
        // showing the first.
        if (previousDispose == 1)
            region(previous, [](uint32_t* p, size_t) { std::fill(p, p + 4, 0u); });
        if (previousDispose == 2)
            region(previous, [this](uint32_t* p, size_t at) { std::copy_n(&saved[at], 4, p); });
        // A first frame saves nothing, so its caller must pass dispose 1 in place of 2 for the
        // next frame; otherwise the restore would read an empty saved.
        if (f.dispose == 2 && !first)
            saved = canvas;
        size_t i = 0;
        region(f, [&](uint32_t* p, size_t) {
            // SOURCE copies alpha too, so a transparent frame pixel clears what was on the canvas.
            if (f.blend == 0)
                std::copy_n(&rgba[i], 4, p);
            else
                over(p, &rgba[i]);
            i += 4;
        });
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        for (uint32_t v : canvas) {
            if (sampleBytes == 2)
                out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        }
        return out;
    }
};

struct Animation {
    const char* name;
    // True where the IDAT image has no fcTL before it; the reader still hands it on, ahead of the
    // frames.
    bool defaultImageOutside;
    std::vector<FrameFields> frames;
};

// Canvas 12 x 10. Every dispose_op after every blend_op, frames at offsets
// and at the edges; PREVIOUS over PREVIOUS; a first frame with PREVIOUS
// (acting as BACKGROUND) after a default image outside the animation.
const Animation animations[] = {
    {"every op",
     false,
     {{12, 10, 0, 0, 1, 10, 0, 0},
      {5, 4, 3, 2, 1, 10, 2, 1},
      {6, 6, 0, 0, 1, 10, 1, 1},
      {6, 6, 6, 4, 1, 10, 2, 0},
      {4, 9, 8, 1, 1, 10, 2, 1},
      {12, 10, 0, 0, 1, 10, 0, 1},
      {1, 1, 11, 9, 1, 10, 1, 1},
      {3, 3, 9, 7, 1, 10, 0, 1}}},
    {"first frame PREVIOUS",
     true,
     {{5, 5, 2, 2, 1, 10, 2, 1}, {4, 4, 0, 0, 1, 10, 2, 1}, {7, 3, 5, 6, 1, 10, 0, 1}}},
};

struct Format {
    int colorType, depth;
    bool interlaced;
};

// Frame samples with a share of fully transparent, fully opaque and partly
// transparent pixels (colour type 6), or palette indices (type 3).
PngSamples frameSamples(const Format& f, uint32_t w, uint32_t h, uint32_t seed) {
    if (f.colorType == 3)
        return vltest::patternSamples(w, h, 1, 6, seed); // 64 entries
    PngSamples s = vltest::patternSamples(w, h, 4, f.depth, seed);
    const uint16_t max = f.depth == 16 ? 0xFFFF : 0xFF;
    // Of every four pixels one is made transparent and one opaque; the other two keep the
    // pattern's alpha.
    for (size_t p = 0; p < s.samples.size() / 4; ++p)
        if (p % 4 == 0)
            s.samples[p * 4 + 3] = 0;
        else if (p % 4 == 1)
            s.samples[p * 4 + 3] = max;
    return s;
}

std::vector<uint8_t> paletteRgb() {
    std::vector<uint8_t> rgb;
    // 53 is odd, so i * 53 modulo 256 differs for all 64 entries and a wrong index shows in red.
    for (uint32_t i = 0; i < 64; ++i)
        for (uint32_t k = 0; k < 3; ++k)
            rgb.push_back(static_cast<uint8_t>(i * 53 + k * 17));
    return rgb;
}

std::vector<uint8_t> paletteAlpha() {
    std::vector<uint8_t> a;
    // The partial values run from 10 at entry 2 to 235 at entry 47, so none reaches 0 or 255.
    for (uint32_t i = 0; i < 48; ++i) // entries 48 to 63 opaque
        a.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : i * 5));
    return a;
}

std::vector<uint32_t> rgbaOf(const Format& f, const PngSamples& s) {
    if (f.colorType != 3)
        return std::vector<uint32_t>(s.samples.begin(), s.samples.end());
    const std::vector<uint8_t> rgb = paletteRgb(), alpha = paletteAlpha();
    std::vector<uint32_t> out;
    for (uint16_t i : s.samples) {
        out.insert(out.end(), {rgb[i * 3u], rgb[i * 3u + 1], rgb[i * 3u + 2]});
        // Indices past the end of tRNS are opaque: entry 50 gets 255.
        out.push_back(i < alpha.size() ? alpha[i] : 255);
    }
    return out;
}

std::vector<uint8_t> bytesOf(const std::vector<uint32_t>& samples, uint32_t sampleBytes) {
    std::vector<uint8_t> out;
    for (uint32_t v : samples) {
        if (sampleBytes == 2)
            out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

TEST(ApngCompose, AnimationsShowWhatAReferenceViewerShows) {
    const Format formats[] = {{6, 8, false}, {6, 16, false}, {6, 8, true}, {6, 16, true}, {3, 8, false}, {3, 8, true}};
    for (const Format& format : formats)
        for (const Animation& a : animations) {
            SCOPED_TRACE(testing::Message() << a.name << ", type " << format.colorType << " depth " << format.depth
                                            << " interlaced " << format.interlaced);
            const uint32_t sampleBytes = format.depth == 16 ? 2 : 1;
            PngWriter png;
            png.ihdr(12, 10, format.depth, format.colorType, format.interlaced)
                .actl(static_cast<uint32_t>(a.frames.size()), 0);
            if (format.colorType == 3)
                png.plte(paletteRgb()).trns(paletteAlpha());
            if (a.defaultImageOutside)
                png.idat(vltest::imageStream(frameSamples(format, 12, 10, 77), format.depth, format.interlaced));
            std::vector<std::vector<uint32_t>> frames;
            for (size_t i = 0; i < a.frames.size(); ++i) {
                const FrameFields& f = a.frames[i];
                // Each frame has its own seed, so a frame drawn in another's place would show.
                const PngSamples s = frameSamples(format, f.width, f.height, static_cast<uint32_t>(i) + 1);
                frames.push_back(rgbaOf(format, s));
                png.fctl(f);
                const std::vector<uint8_t> stream = vltest::imageStream(s, format.depth, format.interlaced);
                // The first frame's data goes in IDAT only if the default image belongs to the
                // animation.
                if (i == 0 && !a.defaultImageOutside)
                    png.idat(stream);
                else
                    png.fdat(stream, 10);
            }
            png.iend();
            const vltest::Decoded d = vltest::decodeAll(png.bytes());
            ASSERT_TRUE(d.error.ok()) << d.error.message;
            const size_t skip = a.defaultImageOutside ? 1 : 0;
            ASSERT_EQ(d.frames.size(), a.frames.size() + skip);

            // The canvas starts as transparent black.
            ReferenceViewer viewer{12, 10, sampleBytes, std::vector<uint32_t>(12 * 10 * 4, 0), {}};
            uint8_t pendingDispose = 0;
            for (size_t i = 0; i < a.frames.size(); ++i) {
                SCOPED_TRACE(i + 1);
                const FrameFields& f = a.frames[i];
                viewer.compose(f, frames[i], i == 0, pendingDispose, i > 0 ? a.frames[i - 1] : f);
                // PREVIOUS on the first frame acts as BACKGROUND. The reader must report this
                // adjusted value, and the next compose call applies it.
                pendingDispose = i == 0 && f.dispose == 2 ? 1 : f.dispose;
                const vltest::DecodedFrame& got = d.frames[i + skip];
                EXPECT_EQ(static_cast<int>(got.fields.dispose), pendingDispose);
                EXPECT_EQ(static_cast<int>(got.fields.blend), f.blend);
                // The frame's own pixels, before composing, tell a decoding error from a composing
                // one.
                EXPECT_EQ(got.pixels, bytesOf(frames[i], sampleBytes));
                // Stops at the first wrong canvas, since later frames build on it.
                ASSERT_EQ(got.shown, viewer.bytes());
            }
        }
}

} // namespace
