// Writes the bundled sample animation: make_sample_gif [output path]
// (default samples/sample.gif of the source tree).
#include <cstdio>

#include "support/sample_gif.h"

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : vltest::sampleGifPath();
    vltest::GifWriter gif = vltest::sampleAnimation();
    if (!gif.save(path)) {
        std::fprintf(stderr, "make_sample_gif: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, %zu frames\n", path.c_str(), gif.bytes().size(), gif.imageCount());
    return 0;
}
