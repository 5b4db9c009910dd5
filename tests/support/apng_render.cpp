// Composition of APNG frames (APNG 1.0, "fcTL" dispose_op and blend_op) on an
// RGBA canvas that starts fully transparent black.
#include "support/apng_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vltest {

namespace {

// checkFrame refuses larger values, so a dispose value that is neither NONE nor PREVIOUS can later
// be taken as BACKGROUND, and a blend value that is not SOURCE as OVER.
constexpr uint8_t kDisposeNone = 0, kDisposePrevious = 2; // 1 is BACKGROUND
constexpr uint8_t kBlendSource = 0, kBlendOver = 1;
// Canvases above this many pixels (1 GiB of RGBA) are refused rather than
// allocated: a corrupted IHDR must not exhaust memory.
constexpr uint64_t kMaxCanvasPixels = uint64_t{1} << 28;

int channelsOf(int colorType) {
    switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

// How raw samples become RGBA: the palette and the tRNS entries.
struct PixelFormat {
    int colorType = 0;
    int channels = 0;
    int bitDepth = 8; // 1, 2 and 4 for grey and palette images
    std::vector<uint8_t> plte, trns;

    // Writes one pixel from its samples (one byte each, unpacked); false when a palette index lies beyond PLTE.
    bool toRgba(const uint8_t* s, uint8_t* out) const {
        switch (colorType) {
        case 0:
            // Scales grey to the full range: 5 at 4 bits gives 5 * 255 / 15 = 85, and 1 at 1 bit
            // gives 255. The division leaves no remainder, since 1, 3, 15 and 255 all divide 255.
            out[0] = out[1] = out[2] = static_cast<uint8_t>(s[0] * 255 / ((1 << bitDepth) - 1));
            // The tRNS grey is a 16-bit big-endian value compared with the stored sample, not with
            // the scaled one, so its high byte must be 0 for a match.
            out[3] = (trns.size() == 2 && trns[0] == 0 && trns[1] == s[0]) ? 0 : 255;
            return true;
        case 2:
            std::copy(s, s + 3, out);
            out[3] = (trns.size() == 6 && trns[0] == 0 && trns[2] == 0 && trns[4] == 0 && trns[1] == s[0] &&
                      trns[3] == s[1] && trns[5] == s[2]) ? 0 : 255;
            return true;
        case 3:
            // Index n needs bytes up to 3n + 3: with a PLTE of 6 bytes, index 1 just fits (6) and
            // index 2 (9) is refused. Without this test the copy below would read past the
            // palette.
            if (size_t{s[0]} * 3 + 3 > plte.size()) return false;
            std::copy(&plte[size_t{s[0]} * 3], &plte[size_t{s[0]} * 3] + 3, out);
            // tRNS may hold fewer entries than PLTE; the indices beyond it are opaque.
            out[3] = s[0] < trns.size() ? trns[s[0]] : 255;
            return true;
        case 4:
            out[0] = out[1] = out[2] = s[0];
            out[3] = s[1];
            return true;
        default:
            std::copy(s, s + 4, out);
            return true;
        }
    }
};

// The result is taken from error, which must therefore be empty on entry; of several problems the
// first in the chain is reported.
bool checkFormat(const ApngFile& f, PixelFormat& fmt, std::string& error) {
    fmt.colorType = f.colorType;
    fmt.channels = channelsOf(f.colorType);
    fmt.plte = f.plte;
    fmt.trns = f.trns;
    fmt.bitDepth = f.bitDepth;
    // Depths below 8 go only with one-channel types, so a packed sample never straddles two bytes.
    const bool packed = (f.colorType == 0 || f.colorType == 3) && (f.bitDepth == 1 || f.bitDepth == 2 || f.bitDepth == 4);
    if ((f.bitDepth != 8 && !packed) || fmt.channels == 0) {
        error = "colour type " + std::to_string(f.colorType) + " at bit depth " + std::to_string(f.bitDepth) + " is not supported";
        return false;
    }
    // The product is formed in 64 bits so that large dimensions cannot wrap below the limit. A
    // canvas of 16384 x 16384 is exactly 2^28 pixels and still passes.
    if (uint64_t{f.width} * f.height > kMaxCanvasPixels) error = "canvas too large to render";
    else if (f.interlace != 0) error = "interlaced PNG is not supported";
    else if (f.colorType == 3 && f.plte.empty()) error = "colour type 3 without PLTE";
    else if (f.colorType == 3 && f.trns.size() > f.plte.size() / 3) error = "tRNS longer than the palette";
    else if (f.colorType == 0 && !f.trns.empty() && f.trns.size() != 2) error = "tRNS of a grey image is not 2 bytes";
    else if (f.colorType == 2 && !f.trns.empty() && f.trns.size() != 6) error = "tRNS of an RGB image is not 6 bytes";
    else if ((f.colorType == 4 || f.colorType == 6) && !f.trns.empty()) error = "tRNS with an alpha channel";
    return error.empty();
}

// Picks the neighbour closest to a + b - c. The order of the tests settles ties and must match the
// encoder's: a = 40, b = 10, c = 30 gives p = 20 with distances 20, 10 and 10, so b wins over c.
uint8_t paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Reverses the PNG filters (PNG, clause 9) row by row, in place; the filter
// bytes stay where they are. bpp is the distance to the left neighbour.
bool unfilter(std::vector<uint8_t>& data, size_t rowBytes, size_t rows, size_t bpp, std::string& error) {
    // Rows go from top to bottom because the predictors read the row above in its restored form.
    // data must hold rows * (rowBytes + 1) bytes, which the two renderers check before they call.
    for (size_t y = 0; y < rows; ++y) {
        uint8_t* row = &data[y * (rowBytes + 1)];
        const uint8_t* up = y > 0 ? row - (rowBytes + 1) : nullptr;
        uint8_t type = row[0];
        uint8_t* p = row + 1;
        const uint8_t* u = up ? up + 1 : nullptr;
        for (size_t i = 0; i < rowBytes; ++i) {
            // Neighbours outside the image count as 0. They are held as int so that filter 3
            // averages the full sum, (200 + 100) / 2 = 150, rather than one cut to 8 bits.
            int a = i >= bpp ? p[i - bpp] : 0, b = u ? u[i] : 0, c = (u && i >= bpp) ? u[i - bpp] : 0;
            int predictor = 0;
            switch (type) {
            case 0: break;
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            case 3: predictor = (a + b) / 2; break;
            case 4: predictor = paeth(a, b, c); break;
            default:
                error = "row " + std::to_string(y) + " has filter type " + std::to_string(type);
                return false;
            }
            // The sum wraps modulo 256, as the filter defines it: 200 + 100 becomes 44. Writing in
            // place makes the restored byte the left neighbour of a later one.
            p[i] = static_cast<uint8_t>(p[i] + predictor);
        }
    }
    return true;
}

// Decodes one frame's data into RGBA pixels of its own size.
bool decodeFrame(const ApngFrame& fr, const PixelFormat& fmt, std::vector<uint8_t>& rgba, std::string& error) {
    std::vector<uint8_t> raw;
    if (!inflateZlib(fr.zdata.data(), fr.zdata.size(), raw, &error)) return false;
    const size_t bitsPerPixel = static_cast<size_t>(fmt.channels * fmt.bitDepth);
    // Rows are padded to whole bytes: 5 pixels of 2 bits are 10 bits and take 2 bytes.
    const size_t rowBytes = (size_t{fr.width} * bitsPerPixel + 7) / 8;
    const size_t expected = (rowBytes + 1) * fr.height;
    // An exact match is required, because unfilter and the loop below index raw by computed
    // offsets without further checks.
    if (raw.size() != expected) {
        error = std::to_string(raw.size()) + " bytes of image data where " + std::to_string(expected) + " were expected";
        return false;
    }
    // Pixels smaller than a byte use the byte before as their left neighbour. The quotient would
    // be 0 for them, and a byte would then be predicted from itself.
    if (!unfilter(raw, rowBytes, fr.height, std::max<size_t>(1, bitsPerPixel / 8), error)) return false;
    rgba.assign(size_t{fr.width} * fr.height * 4, 0);
    for (size_t y = 0; y < fr.height; ++y)
        for (size_t x = 0; x < fr.width; ++x) {
            const uint8_t* samples = &raw[y * (rowBytes + 1) + 1 + x * bitsPerPixel / 8];
            uint8_t unpacked = 0; // a sample of fewer than 8 bits, the leftmost pixel in the high bits
            if (fmt.bitDepth < 8) {
                // At 2 bits per pixel, x = 1 gives a shift of 8 - 2 - 2 = 4 and x = 3 gives 0, so
                // the pixels come out from left to right.
                const size_t shift = 8 - static_cast<size_t>(fmt.bitDepth) - x * bitsPerPixel % 8;
                unpacked = static_cast<uint8_t>((samples[0] >> shift) & ((1u << fmt.bitDepth) - 1));
                samples = &unpacked;
            }
            if (!fmt.toRgba(samples, &rgba[(y * fr.width + x) * 4])) {
                error = "palette index beyond PLTE at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                return false;
            }
        }
    return true;
}

// Source-over compositing of non-premultiplied RGBA (APNG 1.0, blend_op
// OVER), in integers: with as, ad the alphas as fractions of 255, the
// result's alpha is as + ad (1 - as) and each colour (Cs as + Cd ad (1 - as))
// over that alpha. Scaled by 255 * 255, each is a quotient of integers,
// rounded to the nearest, halves upwards.
void over(const uint8_t* src, uint8_t* dst) {
    const uint32_t sa = src[3], da = dst[3];
    // A transparent destination must be handled here, as both alphas at 0 would make outA 0 and
    // the divisions below impossible.
    if (sa == 255 || da == 0) {
        std::copy(src, src + 4, dst);
        return;
    }
    if (sa == 0) return;
    // With both alphas 128, s = 32640, d = 128 * 127 = 16256 and outA = 48896, which gives an
    // alpha of 192; a source colour of 255 over 0 gives 170. The numerators stay well within 32
    // bits.
    const uint32_t s = sa * 255, d = da * (255 - sa), outA = s + d; // fractions times 255 * 255
    for (int k = 0; k < 3; ++k) dst[k] = static_cast<uint8_t>((2 * (src[k] * s + dst[k] * d) + outA) / (2 * outA));
    dst[3] = static_cast<uint8_t>((2 * outA + 255) / (2 * 255));
}

// After frame i is shown: NONE leaves the canvas; BACKGROUND clears the frame's area to transparent
// black, and so does PREVIOUS on the first frame (APNG 1.0); PREVIOUS
// otherwise restores the area from saved. pixelBytes: 4 or 8 (16-bit samples).
void disposeFrame(std::vector<uint8_t>& canvas, const std::vector<uint8_t>& saved, const ApngFrame& fr, size_t W,
                  size_t i, size_t pixelBytes) {
    if (fr.dispose == kDisposeNone)
        return;
    const bool restore = fr.dispose == kDisposePrevious && i > 0;
    // The same offsets serve canvas and saved, so saved must be a copy of the full canvas.
    // checkFrame has made sure that the rectangle lies within it.
    for (size_t y = fr.y; y < fr.y + fr.height; ++y) {
        uint8_t* row = &canvas[(y * W + fr.x) * pixelBytes];
        if (restore) std::copy_n(&saved[(y * W + fr.x) * pixelBytes], size_t{fr.width} * pixelBytes, row);
        else std::fill_n(row, size_t{fr.width} * pixelBytes, uint8_t{0});
    }
}

// Must run before a frame is painted, since painting indexes the canvas without bounds checks. The
// sums are formed in 64 bits, so a large offset cannot wrap back inside the canvas. As in
// checkFormat, error has to be empty on entry.
bool checkFrame(const ApngFile& f, size_t index, std::string& error) {
    const ApngFrame& fr = f.frames[index];
    if (fr.width == 0 || fr.height == 0) error = "empty frame rectangle";
    else if (uint64_t{fr.x} + fr.width > f.width || uint64_t{fr.y} + fr.height > f.height) error = "frame outside the canvas";
    else if (index == 0 && (fr.x != 0 || fr.y != 0 || fr.width != f.width || fr.height != f.height))
        error = "first frame does not cover the canvas";
    else if (fr.dispose > kDisposePrevious) error = "dispose_op " + std::to_string(fr.dispose);
    else if (fr.blend > kBlendOver) error = "blend_op " + std::to_string(fr.blend);
    return error.empty();
}

} // namespace

// Each frame goes through check, decode, blend, snapshot and disposal, on one canvas that carries
// over to the next frame. On failure framesOut keeps the frames finished before the bad one.
bool renderApng(const ApngFile& file, std::vector<std::vector<uint8_t>>& framesOut, std::string* errorOut) {
    std::string error;
    auto failWith = [&](const std::string& prefix) {
        if (errorOut) *errorOut = prefix + error;
        return false;
    };
    framesOut.clear();
    if (!file.ok) {
        error = file.error;
        return failWith("file does not parse: ");
    }
    PixelFormat fmt;
    if (!checkFormat(file, fmt, error)) return failWith("");
    const size_t W = file.width;
    std::vector<uint8_t> canvas(W * file.height * 4, 0), saved, pixels;
    for (size_t i = 0; i < file.frames.size(); ++i) {
        const ApngFrame& fr = file.frames[i];
        const std::string where = "frame " + std::to_string(i) + ": ";
        if (!checkFrame(file, i, error) || !decodeFrame(fr, fmt, pixels, error)) return failWith(where);
        // Taken before the frame is painted, because PREVIOUS brings back what was there before
        // it.
        if (fr.dispose == kDisposePrevious) saved = canvas;
        for (size_t y = 0; y < fr.height; ++y)
            for (size_t x = 0; x < fr.width; ++x) {
                const uint8_t* src = &pixels[(y * fr.width + x) * 4];
                uint8_t* dst = &canvas[((fr.y + y) * W + fr.x + x) * 4];
                // SOURCE replaces all four channels, so a transparent source pixel erases what lay
                // under it, whereas OVER would keep it.
                if (fr.blend == kBlendSource) std::copy(src, src + 4, dst);
                else over(src, dst);
            }
        // The snapshot must come between painting and disposal: a viewer shows the frame before
        // its area is cleared or restored.
        framesOut.push_back(canvas);
        disposeFrame(canvas, saved, fr, W, i, 4);
    }
    return true;
}

std::string compareRgba(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width, uint32_t height) {
    const size_t expected = size_t{width} * height * 4;
    if (a.size() != expected || b.size() != expected)
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " where " + std::to_string(expected) + " were expected";
    auto describe = [](const uint8_t* p) {
        std::string s = "(";
        for (int c = 0; c < 4; ++c) {
            s += std::to_string(p[c]);
            s += c < 3 ? ", " : ")";
        }
        return s;
    };
    for (size_t n = 0; n < expected; n += 4) {
        const uint8_t *p = &a[n], *q = &b[n];
        if (p[3] == 0 && q[3] == 0) continue;
        if (std::equal(p, p + 4, q)) continue;
        // At width 10, byte offset 92 is pixel 23, reported as (3, 2).
        const size_t pixel = n / 4;
        return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) + "): " + describe(p) + " vs " + describe(q);
    }
    return "";
}

namespace {

uint32_t wide(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

void putWide(uint8_t* p, uint64_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// One 16-bit pixel of colour type 0, 2, 4 or 6 as RGBA of two bytes per sample.
void wideToRgba(const ApngFile& f, const uint8_t* s, uint8_t* out) {
    const int channels = channelsOf(f.colorType);
    const bool grey = f.colorType == 0 || f.colorType == 4;
    for (int k = 0; k < 3; ++k) std::copy_n(s + (grey ? 0 : 2 * k), 2, out + 2 * k);
    if (f.colorType == 4 || f.colorType == 6) {
        // Alpha is the last channel: bytes 2 and 3 for colour type 4, bytes 6 and 7 for colour
        // type 6.
        std::copy_n(s + 2 * (channels - 1), 2, out + 6);
        return;
    }
    // renderApng16 accepts a tRNS only of the pixel's own size, so this compares the whole pixel
    // and reads nothing beyond it.
    const bool key = !f.trns.empty() && std::equal(f.trns.begin(), f.trns.end(), s);
    putWide(out + 6, key ? 0 : 65535);
}

// OVER at 65535, in 64-bit integers, as over() at 255.
void over16(const uint8_t* src, uint8_t* dst) {
    const uint64_t sa = wide(src + 6), da = wide(dst + 6);
    if (sa == 65535 || da == 0) {
        std::copy(src, src + 8, dst);
        return;
    }
    if (sa == 0) return;
    // The numerators built from these reach about 2 * 65535^3, near 2^49, and would not fit in 32
    // bits.
    const uint64_t s = sa * 65535, d = da * (65535 - sa), outA = s + d;
    for (int k = 0; k < 3; ++k) putWide(dst + 2 * k, (2 * (wide(src + 2 * k) * s + wide(dst + 2 * k) * d) + outA) / (2 * outA));
    putWide(dst + 6, (2 * outA + 65535) / (2 * 65535));
}

} // namespace

bool renderApng16(const ApngFile& file, std::vector<std::vector<uint8_t>>& framesOut, std::string* errorOut) {
    std::string error;
    auto failWith = [&](const std::string& prefix) {
        if (errorOut) *errorOut = prefix + error;
        return false;
    };
    framesOut.clear();
    if (!file.ok) {
        error = file.error;
        return failWith("file does not parse: ");
    }
    const size_t channels = size_t(channelsOf(file.colorType)), bpp = 2 * channels;
    // The pixel limit is halved because a pixel takes 8 bytes here, which keeps the canvas within
    // the same 1 GiB.
    if (file.bitDepth != 16 || file.colorType == 3 || channels == 0) error = "not a 16-bit image without a palette";
    else if (uint64_t{file.width} * file.height > kMaxCanvasPixels / 2) error = "canvas too large to render";
    else if (file.interlace != 0) error = "interlaced PNG is not supported";
    else if (!file.trns.empty() && file.trns.size() != bpp) error = "tRNS of " + std::to_string(file.trns.size()) + " bytes";
    if (!error.empty()) return failWith("");
    const size_t W = file.width;
    std::vector<uint8_t> canvas(W * file.height * 8, 0), saved, raw;
    for (size_t i = 0; i < file.frames.size(); ++i) {
        const ApngFrame& fr = file.frames[i];
        const std::string where = "frame " + std::to_string(i) + ": ";
        if (!checkFrame(file, i, error) || !inflateZlib(fr.zdata.data(), fr.zdata.size(), raw, &error)) return failWith(where);
        const size_t rowBytes = size_t{fr.width} * bpp;
        if (raw.size() != (rowBytes + 1) * fr.height) {
            error = std::to_string(raw.size()) + " bytes of image data";
            return failWith(where);
        }
        if (!unfilter(raw, rowBytes, fr.height, bpp, error)) return failWith(where);
        if (fr.dispose == kDisposePrevious) saved = canvas;
        for (size_t y = 0; y < fr.height; ++y)
            for (size_t x = 0; x < fr.width; ++x) {
                uint8_t src[8];
                wideToRgba(file, &raw[y * (rowBytes + 1) + 1 + x * bpp], src);
                uint8_t* dst = &canvas[((fr.y + y) * W + fr.x + x) * 8];
                if (fr.blend == kBlendSource) std::copy(src, src + 8, dst);
                else over16(src, dst);
            }
        framesOut.push_back(canvas);
        disposeFrame(canvas, saved, fr, W, i, 8);
    }
    return true;
}

std::string compareRgba16(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width,
                          uint32_t height) {
    const size_t expected = size_t{width} * height * 8;
    if (a.size() != expected || b.size() != expected)
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " where " + std::to_string(expected) + " were expected";
    for (size_t n = 0; n < expected; n += 8) {
        const uint8_t *p = &a[n], *q = &b[n];
        if (wide(p + 6) == 0 && wide(q + 6) == 0) continue;
        if (std::equal(p, p + 8, q)) continue;
        std::string s = "pixel (" + std::to_string(n / 8 % width) + ", " + std::to_string(n / 8 / width) + "):";
        for (int c = 0; c < 4; ++c) s += " " + std::to_string(wide(p + 2 * c)) + "/" + std::to_string(wide(q + 2 * c));
        return s;
    }
    return "";
}

// Gives other code access to unfilter, with the same size rule for data. When a filter type is
// unknown, the rows before it are left already restored.
bool unfilterRows(std::vector<uint8_t>& data, size_t rowBytes, size_t rows, size_t bpp, std::string& error) {
    return unfilter(data, rowBytes, rows, bpp, error);
}

} // namespace vltest
