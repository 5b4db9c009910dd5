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

} // namespace vltest
