// The "zopfli" method: Zopfli's zlib stream, called only once the process
// can map the memory it may take, and given way to zlib's level 9 when it
// does not fit the room of every frame's stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <zopfli/zlib_container.h>

#include "apng/compression_methods.h"
#include "apng/final_compressor.h"

namespace vireloop {
namespace {

// Zopfli's work on one master block of its input, and its base (hash
// tables and the like), as measured by bench/zopfli_memory_bench: the peak
// address space of random data, the worst kind (every byte a literal), is
// at most 173 bytes per input byte (600,000 bytes), image-like data take
// 30 to 50; the bound adds about a quarter. Beyond one block, its output
// grows in two doubling buffers (the deflate data and the zlib stream).
constexpr uint64_t zopfliBaseBytes = uint64_t{4} << 20;
constexpr uint64_t zopfliBlockBytesPerByte = 210;
constexpr uint64_t zopfliMasterBlock = 1'000'000;
constexpr uint64_t zopfliOutputBytesPerByte = 5;

// An upper bound of the memory (address space included) that Zopfli takes
// to compress n bytes, its output buffers included.
uint64_t peakBytes(uint64_t n) {
    return zopfliBaseBytes + zopfliBlockBytesPerByte * std::min(n, zopfliMasterBlock) + zopfliOutputBytesPerByte * n;
}

// True when the process can map bytes more now. An untouched private
// writable mapping is checked against the very limits that make an
// allocation fail (RLIMIT_AS, RLIMIT_DATA, the commit limit of strict
// overcommit); nothing is touched, so the probe costs no memory and hardly
// any time. Between the probe and Zopfli's own allocations other threads
// may take memory too, but only what the budget gave them: the budget
// counts every compression's peak and stays within the process's limits.
bool canMapNow(uint64_t bytes) {
    if (bytes > SIZE_MAX / 2)
        return false;
    void* p = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    munmap(p, size_t(bytes));
    return true;
}

// Zopfli's output that is not shorter than the room gives way to zlib's
// level 9 stream of the frame, which always fits (a size rule, the same on
// every machine). Zopfli ends the process (or crashes) when an allocation
// fails, so without its memory it is not called: MethodMemory.
ErrorCode compress(FinalCompressor& compressor, const MethodJob& job) {
    if (!canMapNow(peakBytes(job.size)))
        return ErrorCode::MethodMemory;
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.verbose = 0;
    options.verbose_more = 0;
    options.numiterations = job.iterations;
    options.blocksplitting = 1;
    options.blocksplittinglast = 0;
    options.blocksplittingmax = 15;
    unsigned char* out = nullptr;
    size_t outSize = 0;
    ZopfliZlibCompress(&options, job.filtered, job.size, &out, &outSize);
    const bool fits = out != nullptr && outSize < compressor.capacity;
    if (fits) {
        std::memcpy(compressor.output.get(), out, outSize);
        compressor.size = static_cast<uint32_t>(outSize);
    }
    std::free(out);
    return fits ? ErrorCode::None : compressZlibLevel9(compressor, job);
}

uint64_t storageBytes(int32_t) { return 0; }

} // namespace

const MethodCompressor zopfliCompressor{compress, nullptr, storageBytes, peakBytes};

} // namespace vireloop
