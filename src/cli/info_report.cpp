#include "cli/info_report.h"

#include <cstdio>

#include "convert/conversion.h"

namespace vireloop::cli {

namespace {

const char* colourTypeName(int type) {
    switch (type) {
    case 0: return "greyscale";
    case 2: return "RGB";
    default: return "indexed colour";
    }
}

} // namespace

int printInfo(const Options& o) {
    int status = 0;
    for (const std::string& path : o.inputs) {
        GifInfo info;
        std::string reason;
        if (!analyzeGif(path, o.keepPalette, info, reason, o.maxMemory)) {
            std::fprintf(stderr, "vireloop-cli: %s: %s\n", path.c_str(), reason.c_str());
            status = 1;
            continue;
        }
        const OutputFormat& f = info.format;
        std::printf("%s\n", path.c_str());
        std::printf("  logical screen: %u x %u pixels\n", info.width, info.height);
        std::printf("  frames: %u\n", info.frameCount);
        if (info.loopCount == 0)
            std::printf("  loop count: 0 (loops forever)\n");
        else
            std::printf("  loop count: %u (plays %u time%s)\n", info.loopCount, info.loopCount,
                        info.loopCount == 1 ? "" : "s");
        std::printf("  frame delays (1/100 s):");
        for (uint16_t d : info.frameDelays)
            std::printf(" %u", d);
        std::printf("\n  output: %s (PNG colour type %d)", colourTypeName(f.colorType), f.colorType);
        if (f.colorType == 3)
            std::printf(", palette of %d colours", f.paletteSize);
        std::printf("\n");
        if (!f.hasKey)
            std::printf("  transparent key: none\n");
        else if (f.colorType == 2)
            std::printf("  transparent key: RGB (%u, %u, %u)\n", f.keyRed, f.keyGreen, f.keyBlue);
        else if (f.colorType == 0)
            std::printf("  transparent key: grey level %u\n", f.key);
        else
            std::printf("  transparent key: palette index %u\n", f.key);
    }
    return status;
}

} // namespace vireloop::cli
