// Types shared by the GIF input side and the APNG output side.
#pragma once

#include <atomic>
#include <cstdint>

namespace vireloop {

// Compressor of the final image data of every frame.
enum CompressionMethod : int32_t {
    MethodZlib = 0,   // zlib at level 9
    Method7zip = 1,   // the optimal-parsing deflate encoder (the default)
    MethodZopfli = 2, // Zopfli
};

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

// A frame's delay in hundredths of a second when the GIF gives none (or
// one of 0 or 1, which viewers show as this).
constexpr uint16_t defaultFrameDelay = 10;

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
