// Small generated animations of every kind the converter distinguishes:
// palettes of 2, 4, 16 and 256 colours, grey, RGB forced by local tables,
// transparency, each disposal, odd sizes, still images, and runs of
// identical frames with short and very long delays. The cross-level tests
// and the size benchmark run over the same set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/gif_writer.h"

namespace vltest {

struct AnimationKind {
    std::string name;
    GifWriter gif;
    // The delay a viewer gives each image, in hundredths of a second (0 and
    // 1 in the file, or no graphic control, count as 10).
    std::vector<uint16_t> delays;
};

std::vector<AnimationKind> animationKinds();

// Two of the kinds whose level-2 output, made alone, is larger than level
// 1's (see Levers::level).
// A 200 x 200 pixel-art sprite of 8 frames over a transparent screen, every
// image the whole screen with disposal 2; its walk cycle of two frames makes
// frames 2, 4 and 6 show frame 0 again. Each frame's own choice at level 2
// disposes of its predecessor to the background, a little smaller each, and
// frames 2, 4 and 6 then redraw the whole sprite where restoring the
// previous frame (level 1's choice) leaves nothing to draw.
AnimationKind pixelArtSprite();
// A 500 x 481 photo of 5 frames ordered-dithered to 210 colours, in which a
// figure leans and the grain changes all over in frame 3. With the default
// method, level 2 restores frame 1 under frame 2 (smaller there), which
// leaves frame 3 more to draw. Not among animationKinds(): its slowest level
// takes seconds.
AnimationKind photoAnimation();

} // namespace vltest
