// Writes every generated animation kind as NAME.gif into a folder:
// write_animation_kinds DIR. The byte-identity check of scripts/same_bytes.sh
// converts them beside the shared suite.
#include <cstdio>
#include <string>

#include "support/animation_kinds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_animation_kinds DIR\n");
        return 2;
    }
    for (vltest::AnimationKind& kind : vltest::animationKinds()) {
        const std::string path = std::string(argv[1]) + "/" + kind.name + ".gif";
        if (!kind.gif.save(path)) {
            std::fprintf(stderr, "write_animation_kinds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
