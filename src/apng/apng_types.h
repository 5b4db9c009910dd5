// Types of the APNG output side; the value types it shares with the GIF side
// come from common/vireloop_types.h.
#pragma once

#include <cstdint>

#include "common/vireloop_types.h"

namespace vireloop {

// Compressor of the final image data of every frame.
enum CompressionMethod : int32_t {
    MethodZlib = 0,   // zlib at level 9
    Method7zip = 1,   // the optimal-parsing deflate encoder (the default)
    MethodZopfli = 2, // Zopfli
    MethodLibdeflate = 3, // libdeflate at level 12
};

// The fcTL dispose_op and blend_op (APNG 1.0), with the values the chunk holds.
enum DisposeOp : uint8_t { DisposeNone = 0, DisposeBackground = 1, DisposePrevious = 2 };
enum BlendOp : uint8_t { BlendSource = 0, BlendOver = 1 };

// A frame's delay in hundredths of a second when the GIF gives none (or
// one of 0 or 1, which viewers show as this).
constexpr uint16_t defaultFrameDelay = 10;

} // namespace vireloop
