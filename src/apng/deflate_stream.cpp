/*
 * Starts and ends a zlib stream, using ready to record whether deflateEnd is owed.
 */
#include "apng/deflate_stream.h"

namespace vireloop {
namespace {

constexpr int windowBits = 15;  // zlib wrapper, 32 KiB window
constexpr int memoryLevel = 8;

} // namespace

DeflateStream::~DeflateStream() { endStream(*this); }

ErrorCode setUpStream(DeflateStream& s, int level) {
    endStream(s);
    // Zeroing leaves zalloc, zfree and opaque null, which deflateInit2 reads to pick zlib's
    // default allocator.
    s.stream = z_stream{};
    if (deflateInit2(&s.stream, level, Z_DEFLATED, windowBits, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return ErrorCode::CompressorSetUp;
    s.ready = true;
    return ErrorCode::None;
}

void endStream(DeflateStream& s) {
    if (s.ready)
        deflateEnd(&s.stream);
    s.ready = false;
}

} // namespace vireloop
