// The output format rule: from the facts the first pass gathered, the one
// pixel format of the whole animation, in this order:
//   A. indexed in the input's palette order, when the request keeps it and
//      the order held through every image;
//   B. 8-bit grey, when every colour is grey and more than 192 levels show;
//   C. indexed with a palette of its own order: by use, or, when the
//      neighbour order was counted, the order of neighbouring colours unless
//      the order by use measures clearly smaller on the first frame; or
//      the input's own palette order when it is offered and measures no
//      larger on the first frame;
//   D. 24-bit RGB, when the colours do not fit one palette, or when A to C
//      find no value for the key and the cleared canvas shows somewhere.
// Each takes a transparent key whenever a value is free. An input with
// partial alpha (some pixel neither transparent nor opaque) takes instead:
//   E. indexed with an alpha table, when its RGBA colours (every fully
//      transparent pixel the one transparent colour) fit 256 entries: the
//      input's palette order where A would keep it, else the transparent
//      entry first, then the other entries with alpha below 255 (so that
//      tRNS is short), each group by use;
//   F. grey and alpha, when every colour shown is grey;
//   G. RGBA.
// An ICC profile of the input, which the output keeps, holds the output to
// its kind: a grey profile to grey (B without its threshold, or F), a colour
// one away from grey. An input whose samples only 16 bits hold (a 16-bit
// file with a sample that is not a multiple of 257) takes instead:
//   H. 16-bit grey or RGB when every pixel shown is opaque, else 16-bit
//      grey and alpha or RGBA (there is no key at 16 bits); grey when every
//      colour shown is grey, as F.
// The input sides only gather the facts and know nothing of this rule, so a
// new format is a change here and in the output side that writes it.
#pragma once

#include <cstdint>
#include <vector>

#include "common/color_facts.h"
#include "common/core_error.h"
#include "common/vireloop_types.h"
#include "gif/palette_order.h"

namespace vireloop {

// What the first pass composed where levers asked for it; the default is
// the rule on the colour facts alone.
struct ShownFacts {
    // The frames were composed as shown, and so whether the cleared canvas
    // ever shows is known exactly, instead of the colour facts' estimate.
    bool composed = false;
    bool transparencyShows = false;
    // The counted neighbour pairs and the first frame as shown (pixels as
    // FirstPassCanvas holds them), on which rule C measures both orders with
    // the given filters (Levers::filters); null: rule C orders by use.
    const NeighbourPairs* pairs = nullptr;
    const std::vector<uint32_t>* firstFrame = nullptr;
    uint32_t width = 0, height = 0;
    int filters = 0;
    // The colour facts with the palette in the input's own order, where
    // that order held (an indexed PNG's PLTE, often already ordered for
    // size): rule C measures it on firstFrame against its own choice and
    // keeps the smaller. Null: not offered.
    const ColorFacts* inputOrder = nullptr;
};

struct FormatChoice {
    OutputFormat format;
    // Rule C's trial sizes of the order by use and of the neighbour order
    // (0 when not measured).
    uint64_t trialByUse = 0, trialByNeighbours = 0;
    // Not None when no output format holds the animation (then format is
    // not to be used).
    ErrorCode refusal = ErrorCode::None;
};

FormatChoice chooseOutputFormat(const ColorFacts& colors, const ShownFacts& shown = {});

} // namespace vireloop
