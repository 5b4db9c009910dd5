// A zlib deflate stream (RFC 1950 wrapper, window bits 15, memory level 8,
// the default strategy) owned by one compressor and ended when it goes. Both
// the trial compressor (level 1) and the final compressor (level 9) hold one.
#pragma once

#include <zlib.h>

#include "common/core_error.h"

namespace vireloop {

struct DeflateStream {
    z_stream stream{};
    bool ready = false;
    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream();
};

// Ends any stream already there and starts one at this level;
// CompressorSetUp when zlib refuses it (ready stays false).
ErrorCode setUpStream(DeflateStream& s, int level);
void endStream(DeflateStream& s);

} // namespace vireloop
