// Value types that the GIF side, the APNG side and the deflate encoder share.
// Nothing of the parts is included here, so that every folder can use them.
#pragma once

#include <atomic>
#include <cstdint>

namespace vireloop {

// The one pixel format of the whole animation, fixed after the first GIF pass.
struct OutputFormat {
    int colorType = 3;      // 3 indexed, 0 grey, 2 RGB
    int bytesPerPixel = 1;  // 1 for types 3 and 0, 3 for type 2
    uint8_t palette[256][3] = {};
    int paletteSize = 0;    // 0 to 256; entries written to PLTE (type 3 only)
    uint8_t trns[256] = {}; // bytes of the tRNS chunk
    int trnsSize = 0;       // 0: no tRNS chunk
    bool hasKey = false;
    // Type 3: palette index; type 0: grey level; type 2: red + 256 * green + 65536 * blue.
    uint32_t key = 0;
    uint8_t keyRed = 0, keyGreen = 0, keyBlue = 0;
};

// A frame rectangle in pixels, inside the canvas.
struct FrameRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Asynchronous stop request for a running conversion; polled between frames
// and between deflate blocks. Null means "never stop".
using CancelFlag = const std::atomic<bool>*;

inline bool cancelRequested(CancelFlag cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

} // namespace vireloop
