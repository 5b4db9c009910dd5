// The "libdeflate" method: libdeflate's zlib stream at its strongest level
// (12, near-optimal parsing). Its compressor is made once per final
// compressor and holds all the memory a compression needs; a stream that
// does not fit the room gives way to zlib's level 9.
#include <libdeflate.h>

#include <new>

#include "apng/compression_methods.h"
#include "apng/final_compressor.h"

namespace vireloop {
namespace {

// What libdeflate_alloc_compressor(12) allocates (about 8.6 MiB, as measured
// on libdeflate 1.14), with room for other versions. A compression takes
// nothing beside it.
constexpr uint64_t libdeflateStorageSize = uint64_t{10} << 20;

struct LibdeflateStorage final : MethodStorage {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(libdeflateLevel);
    LibdeflateStorage() = default;
    LibdeflateStorage(const LibdeflateStorage&) = delete;
    LibdeflateStorage& operator=(const LibdeflateStorage&) = delete;
    ~LibdeflateStorage() override { libdeflate_free_compressor(compressor); }
};

std::unique_ptr<MethodStorage> makeStorage() { return std::make_unique<LibdeflateStorage>(); }

ErrorCode compress(FinalCompressor& compressor, const MethodJob& job) {
    const auto* storage = static_cast<const LibdeflateStorage*>(job.storage);
    if (storage == nullptr || storage->compressor == nullptr) {
        const ErrorCode error = compressZlibLevel9(compressor, job);
        compressor.fallback = MethodFallback::NoMemory;
        return error;
    }
    const uint32_t size =
        libdeflateZlibStream(job.storage, job.filtered, job.size, compressor.output.get(), compressor.capacity);
    if (size == 0)
        return compressZlibLevel9(compressor, job); // no room: the level-9 stream always fits
    compressor.size = size;
    return ErrorCode::None;
}


} // namespace

uint64_t libdeflateStorageBytes(int32_t) { return libdeflateStorageSize; }
uint64_t libdeflateWorkBytes(uint64_t) { return 0; }

uint32_t libdeflateZlibStream(MethodStorage* storage, const uint8_t* data, uint32_t size, uint8_t* out,
                              uint32_t capacity) {
    auto* s = static_cast<LibdeflateStorage*>(storage);
    if (s == nullptr || s->compressor == nullptr)
        return 0;
    return static_cast<uint32_t>(libdeflate_zlib_compress(s->compressor, data, size, out, capacity));
}

std::unique_ptr<MethodStorage> makeLibdeflateStorage() {
    std::unique_ptr<LibdeflateStorage> s(new (std::nothrow) LibdeflateStorage);
    if (!s || s->compressor == nullptr)
        return nullptr;
    return s;
}

const char* libdeflateVersion() { return LIBDEFLATE_VERSION_STRING; }

const MethodCompressor libdeflateCompressor{compress, makeStorage, libdeflateStorageBytes, libdeflateWorkBytes};

} // namespace vireloop
