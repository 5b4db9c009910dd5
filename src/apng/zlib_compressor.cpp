// The "zlib" method: zlib's deflate at level 9, which is also the stream the
// other methods give way to.
#include <zlib.h>

#include "apng/compression_methods.h"
#include "apng/final_compressor.h"

namespace vireloop {

ErrorCode compressZlibLevel9(FinalCompressor& compressor, const MethodJob& job) {
    z_stream& s = compressor.stream.stream;
    s.next_in = const_cast<Bytef*>(job.filtered);
    s.avail_in = job.size;
    s.next_out = compressor.output.get();
    s.avail_out = compressor.capacity;
    const int status = deflate(&s, Z_FINISH);
    const uLong produced = s.total_out;
    deflateReset(&s);
    if (status != Z_STREAM_END)
        return ErrorCode::CompressorSetUp;
    compressor.size = static_cast<uint32_t>(produced);
    return ErrorCode::None;
}

namespace {

// The level-9 stream every final compressor has is all this method uses.
uint64_t storageBytes(int32_t) { return 0; }
uint64_t workBytes(uint64_t) { return 0; }

} // namespace

const MethodCompressor zlibCompressor{compressZlibLevel9, nullptr, storageBytes, workBytes};

} // namespace vireloop
