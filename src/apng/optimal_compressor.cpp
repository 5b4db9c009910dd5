// The "7zip" method: the optimal-parsing deflate encoder in a zlib stream
// (RFC 1950). A failed encoding gives way to zlib's level 9 for that frame.
#include <algorithm>
#include <zlib.h>

#include "apng/compression_methods.h"
#include "apng/final_compressor.h"
#include "optdeflate/deflate_optimal.h"

namespace vireloop {
namespace {

// Allocations of the optimal encoder that outlive one frame (window and
// match finder, staging of its input, and the match cache that several
// passes share), for the memory budget.
constexpr uint64_t optimalEncoderBaseBytes = 2'800'000;
constexpr uint64_t optimalStagingBytes = uint64_t{1} << 20;
constexpr uint64_t optimalMatchCacheBytes = uint64_t{65} << 19; // 32.5 MiB

struct OptimalStorage final : MethodStorage {
    OptimalEncoderStoragePtr encoder = makeOptimalEncoderStorage();
};

// Writes 0x78 0xDA, the raw deflate stream of data[0, m) and its Adler-32
// (big-endian) to out, and the stream's length to size; any status but Ok
// says why the encoder failed (a size it cannot take, no room, no memory, a
// stop request).
OptimalStatus zlibStreamOfOptimal(OptimalEncoderStorage* storage, const uint8_t* data, uint32_t m, uint8_t* out,
                                  uint32_t capacity, int32_t passes, CancelFlag cancel, uint32_t& size) {
    if (capacity < 6) return OptimalStatus::NoRoom; // not even the header and the checksum fit
    if (capacity - 6 > INT32_MAX || m > INT32_MAX) return OptimalStatus::InvalidArgument;
    out[0] = 0x78; // deflate, 32 KiB window
    out[1] = 0xDA; // maximum compression, no dictionary, check bits
    int32_t room = static_cast<int32_t>(capacity - 6);
    if (const OptimalStatus status =
            deflateOptimal(storage, data, out + 2, static_cast<int32_t>(m), &room, passes, cancel);
        status != OptimalStatus::Ok)
        return status;
    const uint32_t adler = static_cast<uint32_t>(adler32(1L, data, m));
    uint8_t* tail = out + 2 + room;
    tail[0] = static_cast<uint8_t>(adler >> 24);
    tail[1] = static_cast<uint8_t>(adler >> 16);
    tail[2] = static_cast<uint8_t>(adler >> 8);
    tail[3] = static_cast<uint8_t>(adler);
    size = static_cast<uint32_t>(room) + 6;
    return OptimalStatus::Ok;
}

// The encoder's status becomes the method's result here: a stop ends the
// frame, any other failure gives way to zlib's level 9 with its reason (no
// memory, or the encoder failed: an argument it refused, no room, a bug).
ErrorCode compress(FinalCompressor& compressor, const MethodJob& job) {
    OptimalStatus status = OptimalStatus::NoMemory; // no storage: it could not be allocated
    if (auto* storage = static_cast<OptimalStorage*>(job.storage); storage != nullptr && storage->encoder) {
        uint32_t size = 0;
        status = zlibStreamOfOptimal(storage->encoder.get(), job.filtered, job.size, compressor.output.get(),
                                     compressor.capacity, std::max<int32_t>(job.iterations, 1), job.cancel, size);
        if (status == OptimalStatus::Ok) {
            compressor.size = size;
            return ErrorCode::None;
        }
    }
    if (status == OptimalStatus::Cancelled || cancelRequested(job.cancel))
        return ErrorCode::Cancelled;
    const ErrorCode error = compressZlibLevel9(compressor, job);
    compressor.fallback = status == OptimalStatus::NoMemory ? MethodFallback::NoMemory : MethodFallback::EncoderFailed;
    return error;
}

std::unique_ptr<MethodStorage> makeStorage() { return std::make_unique<OptimalStorage>(); }

uint64_t storageBytes(int32_t iterations) {
    return optimalEncoderBaseBytes + optimalStagingBytes + (iterations > 1 ? optimalMatchCacheBytes : 0);
}

uint64_t workBytes(uint64_t) { return 0; }

} // namespace

const MethodCompressor optimalCompressor{compress, makeStorage, storageBytes, workBytes};

} // namespace vireloop
