// The bundled sample animation, samples/sample.gif: a 96 x 64 scene of ten
// frames that touches most of what a GIF reader must get right.
#pragma once

#include <string>

#include "support/gif_writer.h"

namespace vltest {

// The writer that produces samples/sample.gif byte for byte: a 16-colour
// global table, a NETSCAPE2.0 loop (endless), a comment, ten images with
// delays from 6 to 100, a bouncing ball with transparency and disposal 3,
// the background with disposal 1, one interlaced image, one image with a
// local table and disposal 2 (which leaves a transparent hole), and a last
// image with disposal 0. expectedFrames() gives the frames a viewer shows.
GifWriter sampleAnimation();

// Where the committed sample lives in the source tree.
std::string sampleGifPath();

} // namespace vltest
