// Composition of APNG frames on the canvas (APNG 1.0, fcTL blend_op and
// dispose_op). Canvas and frames are RGBA rows without gaps, 8-bit samples
// or 16-bit ones (two bytes, most significant first).
//
// blend_op OVER is the PNG rules' "over" operator on straight (not
// premultiplied) alpha, with a source pixel s over the canvas pixel d and
// alphas as fractions of the largest sample A (255 or 65535):
//
//     alpha = as + ad (1 - as)
//     C     = (Cs as + Cd ad (1 - as)) / alpha        for each colour C
//
// In integers, with u = As * A and v = Ad * (A - As) (As, Ad the alpha
// samples), the alpha sample is (u + v) / A and each colour sample is
// (Cs u + Cd v) / (u + v). Each quotient is rounded to the nearest integer,
// halves upwards, as floor((2 p + q) / (2 q)). Nothing is lost on the way:
// u + v <= A^2 and Cs u + Cd v <= A^3, so for 16-bit samples every
// product fits in 64 bits (for 8-bit ones in 32), every result is the
// nearest integer to the formula's exact value, and the same on every
// machine; the colour is a weighted mean of Cs and Cd and the alpha at most
// A, so no result exceeds A. A fully opaque source pixel replaces the canvas
// pixel, and a fully transparent one leaves it as it is (there the formula
// gives the canvas pixel too, or 0 / 0 over a transparent one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vireloop_types.h"
#include "png/png_format.h"

namespace vireloop {

// One pixel s over d, in place.
void pngOver8(uint8_t* d, const uint8_t* s);
void pngOver16(uint8_t* d, const uint8_t* s);

// Blends a frame of rect's size onto the canvas at rect (inside it).
void pngBlendFrame(uint8_t* canvas, uint32_t canvasWidth, const uint8_t* frame, const FrameRect& rect,
                   PngBlend blend, uint32_t pixelBytes);
// Clears rect of the canvas to transparent black.
void pngClearRect(uint8_t* canvas, uint32_t canvasWidth, const FrameRect& rect, uint32_t pixelBytes);
// Copies rect from one canvas-sized image into another.
void pngCopyRect(uint8_t* to, const uint8_t* from, uint32_t canvasWidth, const FrameRect& rect,
                 uint32_t pixelBytes);

} // namespace vireloop
