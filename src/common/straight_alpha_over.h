// The "over" operator of APNG's blend_op OVER on straight (not
// premultiplied) alpha, in exact integer arithmetic, for one pixel of
// `colors` colour samples (1 for grey, 3 for red, green and blue) and an
// alpha sample, with a source pixel s over the canvas pixel d and alphas as
// fractions of the largest sample A (255 or 65535):
//
//     alpha = as + ad (1 - as)
//     C     = (Cs as + Cd ad (1 - as)) / alpha        for each colour C
//
// In integers, with u = As * A and v = Ad * (A - As) (As, Ad the alpha
// samples), the alpha sample is (u + v) / A and each colour sample is
// (Cs u + Cd v) / (u + v). Each quotient is rounded to the nearest integer,
// halves upwards, as floor((2 p + q) / (2 q)). Nothing is lost on the way:
// u + v <= A^2 and Cs u + Cd v <= A^3, so for 16-bit samples every product
// fits in 64 bits (for 8-bit ones in 32), every result is the nearest
// integer to the formula's exact value, and the same on every machine; the
// colour is a weighted mean of Cs and Cd and the alpha at most A, so no
// result exceeds A. A fully opaque source pixel replaces the canvas pixel,
// and a fully transparent one leaves it as it is; over a fully transparent
// canvas pixel the result is the source pixel.
#pragma once

#include <cstdint>

namespace vireloop {

// The nearest integer to p / q (q > 0), halves upwards.
template <typename T>
constexpr T roundedQuotient(T p, T q) {
    return (2 * p + q) / (2 * q);
}

// 8-bit samples: s over d, d's colour samples and alpha written in place.
inline void straightOver8(uint8_t* dColor, uint8_t& dAlpha, const uint8_t* sColor, uint8_t sAlpha, int colors) {
    constexpr uint32_t A = 255;
    const uint32_t as = sAlpha;
    if (as == 0)
        return;
    if (as == A || dAlpha == 0) {
        for (int c = 0; c < colors; ++c)
            dColor[c] = sColor[c];
        dAlpha = sAlpha;
        return;
    }
    const uint32_t u = as * A, v = uint32_t{dAlpha} * (A - as), w = u + v;
    for (int c = 0; c < colors; ++c)
        dColor[c] = static_cast<uint8_t>(roundedQuotient(sColor[c] * u + dColor[c] * v, w));
    dAlpha = static_cast<uint8_t>(roundedQuotient(w, A));
}

// 16-bit samples, each two bytes with the most significant first.
inline void straightOver16(uint8_t* dColor, uint8_t* dAlpha, const uint8_t* sColor, const uint8_t* sAlpha,
                           int colors) {
    constexpr uint64_t A = 65535;
    const auto load = [](const uint8_t* p) { return uint64_t{p[0]} << 8 | p[1]; };
    const auto store = [](uint8_t* p, uint64_t value) {
        p[0] = static_cast<uint8_t>(value >> 8);
        p[1] = static_cast<uint8_t>(value);
    };
    const uint64_t as = load(sAlpha), ad = load(dAlpha);
    if (as == 0)
        return;
    if (as == A || ad == 0) {
        for (int b = 0; b < 2 * colors; ++b)
            dColor[b] = sColor[b];
        dAlpha[0] = sAlpha[0];
        dAlpha[1] = sAlpha[1];
        return;
    }
    const uint64_t u = as * A, v = ad * (A - as), w = u + v;
    for (int c = 0; c < colors; ++c)
        store(dColor + 2 * c, roundedQuotient(load(sColor + 2 * c) * u + load(dColor + 2 * c) * v, w));
    store(dAlpha, roundedQuotient(w, A));
}

} // namespace vireloop
