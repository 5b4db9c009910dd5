// The optimal-parsing deflate encoder on arbitrary bytes. The first byte
// chooses the number of passes (1 to 10); the rest is split in two inputs
// that are compressed once each with a one-off encoder and then in turn with
// one reused storage. Every stream must inflate (zlib, raw RFC 1951) to
// exactly its input, and the reused storage must write the same bytes as a
// fresh encoder; anything else aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "optdeflate/deflate_optimal.h"

namespace {

constexpr size_t maxInputBytes = 256 * 1024;

// Room for any input: what the APNG side gives the encoder (the output
// capacity of the image data less the zlib header and trailer), always enough
// for stored blocks.
size_t roomFor(size_t n) { return n + (n + 7) / 8 + (n + 63) / 64 + 11 - 6; }

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkInflatesTo(const std::vector<uint8_t>& stream, const uint8_t* input, size_t size) {
    z_stream s{};
    check(inflateInit2(&s, -15) == Z_OK);
    std::vector<uint8_t> out(size + 1);
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&s, Z_FINISH);
    const size_t produced = out.size() - s.avail_out;
    const bool allUsed = s.avail_in == 0;
    inflateEnd(&s);
    check(status == Z_STREAM_END);
    check(allUsed); // nothing after the final block
    check(produced == size);
    check(size == 0 || std::memcmp(out.data(), input, size) == 0);
}

std::vector<uint8_t> compress(vireloop::OptimalEncoderStorage* storage, const uint8_t* input, size_t size,
                              int32_t passes) {
    std::vector<uint8_t> out(roomFor(size));
    int32_t written = static_cast<int32_t>(out.size());
    // With this much room a stored encoding always fits: false is a fault.
    check(vireloop::deflateOptimal(storage, input, out.data(), static_cast<int32_t>(size), &written, passes,
                                   nullptr) == vireloop::OptimalStatus::Ok);
    check(written >= 0 && static_cast<size_t>(written) <= out.size());
    out.resize(static_cast<size_t>(written));
    checkInflatesTo(out, input, size);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int32_t passes = 1 + data[0] % 10;
    const uint8_t* input = data + 1;
    const size_t n = std::min(size - 1, maxInputBytes);
    // Two inputs over one storage: the second is the tail from the middle on,
    // so reuse meets a stream that shares data with the one before.
    const size_t half = n / 2;
    const uint8_t* second = input + half;
    const size_t secondSize = n - half;

    const std::vector<uint8_t> fresh1 = compress(nullptr, input, n, passes);
    const std::vector<uint8_t> fresh2 = compress(nullptr, second, secondSize, passes);
    vireloop::OptimalEncoderStoragePtr storage = vireloop::makeOptimalEncoderStorage();
    check(storage != nullptr);
    check(compress(storage.get(), input, n, passes) == fresh1);
    check(compress(storage.get(), second, secondSize, passes) == fresh2);
    return 0;
}
