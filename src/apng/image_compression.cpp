#include "apng/image_compression.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <zopfli/zlib_container.h>

#include "apng/zlib_framing.h"

namespace vireloop {
namespace {

constexpr int windowBits = 15;  // zlib wrapper, 32 KiB window
constexpr int memoryLevel = 8;

std::unique_ptr<uint8_t[]> allocate(size_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

// One zlib stream of filtered[0, m) at level 9 into the compressor's output.
ApngError compressZlib(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m) {
    z_stream& s = compressor.stream.stream;
    s.next_in = const_cast<Bytef*>(filtered);
    s.avail_in = m;
    s.next_out = compressor.output.get();
    s.avail_out = compressor.capacity;
    const int status = deflate(&s, Z_FINISH);
    const uLong produced = s.total_out;
    deflateReset(&s);
    if (status != Z_STREAM_END)
        return ApngError::CompressorFailed;
    compressor.size = static_cast<uint32_t>(produced);
    return ApngError::None;
}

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

enum class ZopfliResult { Stream, TooLong, NoMemory };

ZopfliResult compressZopfli(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m, int32_t iterations) {
    // Zopfli ends the process (or crashes) when an allocation fails.
    if (!canMapNow(zopfliPeakBytes(m)))
        return ZopfliResult::NoMemory;
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.verbose = 0;
    options.verbose_more = 0;
    options.numiterations = iterations;
    options.blocksplitting = 1;
    options.blocksplittinglast = 0;
    options.blocksplittingmax = 15;
    unsigned char* out = nullptr;
    size_t outSize = 0;
    ZopfliZlibCompress(&options, filtered, m, &out, &outSize);
    const bool fits = out != nullptr && outSize < compressor.capacity;
    if (fits) {
        std::memcpy(compressor.output.get(), out, outSize);
        compressor.size = static_cast<uint32_t>(outSize);
    }
    std::free(out);
    return fits ? ZopfliResult::Stream : ZopfliResult::TooLong;
}

} // namespace

uint64_t zopfliPeakBytes(uint64_t n) {
    return zopfliBaseBytes + zopfliBlockBytesPerByte * std::min(n, zopfliMasterBlock) + zopfliOutputBytesPerByte * n;
}

uint64_t filteredSizeOf(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
    return (width * bytesPerPixel + 1) * height;
}

uint64_t outputCapacityOf(uint64_t n) {
    return n + (n + 7) / 8 + (n + 63) / 64 + 11;
}

bool computeGeometry(uint32_t width, uint32_t height, uint32_t bytesPerPixel, CanvasGeometry& geometry) {
    if (width == 0 || height == 0 || (bytesPerPixel != 1 && bytesPerPixel != 3))
        return false;
    const uint64_t filtered = filteredSizeOf(width, height, bytesPerPixel);
    const uint64_t capacity = outputCapacityOf(filtered);
    if (capacity > INT32_MAX) // the largest of the sizes
        return false;
    geometry.width = width;
    geometry.height = height;
    geometry.bytesPerPixel = bytesPerPixel;
    geometry.rowBytes = width * bytesPerPixel;
    geometry.canvasBytes = geometry.rowBytes * height;
    geometry.filteredImageSize = static_cast<uint32_t>(filtered);
    geometry.outputCapacity = static_cast<uint32_t>(capacity);
    return true;
}

DeflateStream::~DeflateStream() { endStream(*this); }

ApngError setUpStream(DeflateStream& s, int level) {
    endStream(s);
    s.stream = z_stream{};
    if (deflateInit2(&s.stream, level, Z_DEFLATED, windowBits, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return ApngError::CompressorFailed;
    s.ready = true;
    return ApngError::None;
}

void endStream(DeflateStream& s) {
    if (s.ready)
        deflateEnd(&s.stream);
    s.ready = false;
}

ApngError setUpTrialCompressor(TrialCompressor& trial, const CanvasGeometry& geometry) {
    const ApngError error = setUpStream(trial.stream, 1);
    if (error != ApngError::None)
        return error;
    trial.output = allocate(geometry.outputCapacity);
    trial.row = allocate(size_t{geometry.rowBytes} + 1);
    if (!trial.output || !trial.row)
        return ApngError::NoMemory;
    trial.row[0] = 0; // filter type None
    return ApngError::None;
}

void endTrialCompressor(TrialCompressor& trial) {
    trial.row.reset();
    endStream(trial.stream);
    trial.output.reset();
}

uint32_t measureRect(TrialCompressor& trial, const CanvasGeometry& geometry, const uint8_t* image,
                     const FrameRect& rect) {
    z_stream& s = trial.stream.stream;
    s.next_out = trial.output.get();
    s.avail_out = geometry.outputCapacity;
    const uint32_t bytes = static_cast<uint32_t>(rect.width) * geometry.bytesPerPixel;
    const uint8_t* source = image + size_t(rect.y) * geometry.rowBytes + size_t(rect.x) * geometry.bytesPerPixel;
    for (int32_t row = 0; row < rect.height; ++row, source += geometry.rowBytes) {
        std::memcpy(trial.row.get() + 1, source, bytes);
        s.next_in = trial.row.get();
        s.avail_in = bytes + 1;
        deflate(&s, Z_NO_FLUSH); // the room is zlib's own bound: input is always taken
    }
    s.next_in = nullptr;
    s.avail_in = 0;
    deflate(&s, Z_FINISH);
    const uint32_t size = static_cast<uint32_t>(s.total_out);
    deflateReset(&s);
    return size;
}

uint32_t assembleFiltered(const CanvasGeometry& geometry, const uint8_t* image, const FrameRect& rect,
                          uint8_t* out) {
    const uint32_t bytes = static_cast<uint32_t>(rect.width) * geometry.bytesPerPixel;
    const uint8_t* source = image + size_t(rect.y) * geometry.rowBytes + size_t(rect.x) * geometry.bytesPerPixel;
    uint8_t* target = out;
    for (int32_t row = 0; row < rect.height; ++row, source += geometry.rowBytes) {
        *target++ = 0;
        std::memcpy(target, source, bytes);
        target += bytes;
    }
    return static_cast<uint32_t>(target - out);
}

ApngError setUpFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method) {
    const ApngError error = setUpStream(compressor.stream, 9);
    if (error != ApngError::None)
        return error;
    compressor.output = allocate(capacity);
    if (!compressor.output)
        return ApngError::NoMemory;
    compressor.capacity = capacity;
    compressor.allocated = capacity;
    compressor.size = 0;
    if (method == Method7zip) {
        try {
            compressor.optimal = makeOptimalEncoderStorage();
        } catch (const std::bad_alloc&) {
            return ApngError::NoMemory;
        }
    }
    return ApngError::None;
}

ApngError prepareFinalCompressor(FinalCompressor& compressor, uint32_t capacity, CompressionMethod method) {
    compressor.size = 0;
    if (!compressor.stream.ready) {
        if (const ApngError error = setUpStream(compressor.stream, 9); error != ApngError::None)
            return error;
    }
    if (!compressor.output || compressor.allocated < capacity) {
        compressor.output.reset(); // the old buffer goes before the larger one is taken
        compressor.allocated = 0;
        compressor.output = allocate(capacity);
        if (!compressor.output)
            return ApngError::NoMemory;
        compressor.allocated = capacity;
    }
    compressor.capacity = capacity;
    if (method == Method7zip && !compressor.optimal) {
        try {
            compressor.optimal = makeOptimalEncoderStorage();
        } catch (const std::bad_alloc&) {
            return ApngError::NoMemory;
        }
    }
    return ApngError::None;
}

void releaseFinalOutput(FinalCompressor& compressor) {
    compressor.output.reset();
    compressor.allocated = 0;
}

void endFinalCompressor(FinalCompressor& compressor) {
    compressor.output.reset();
    compressor.capacity = 0;
    compressor.allocated = 0;
    compressor.size = 0;
    endStream(compressor.stream);
    compressor.optimal.reset();
}

ApngError compressFiltered(FinalCompressor& compressor, const uint8_t* filtered, uint32_t m,
                           CompressionMethod method, int32_t iterations, CancelFlag cancel) {
    compressor.size = 0;
    compressor.fallback = MethodFallback::None;
    if (!compressor.stream.ready || !compressor.output)
        return ApngError::CompressorFailed;
    if (method == MethodZopfli) {
        switch (compressZopfli(compressor, filtered, m, iterations)) {
        case ZopfliResult::Stream: return ApngError::None;
        case ZopfliResult::NoMemory: return ApngError::NoMemoryForMethod;
        case ZopfliResult::TooLong: break;
        }
    }
    if (method == Method7zip) {
        OptimalStatus status = OptimalStatus::NoMemory; // no storage: it could not be allocated
        if (compressor.optimal) {
            const uint32_t size = compressOptimal(compressor.optimal.get(), filtered, m, compressor.output.get(),
                                                  compressor.capacity, iterations, cancel, &status);
            if (size > 0) {
                compressor.size = size;
                return ApngError::None;
            }
        }
        if (status == OptimalStatus::Cancelled || cancelRequested(cancel))
            return ApngError::Cancelled;
        compressor.fallback =
            status == OptimalStatus::NoMemory ? MethodFallback::NoMemory : MethodFallback::EncoderFailed;
    }
    return compressZlib(compressor, filtered, m);
}

ApngError setUpImageCompression(ImageCompression& ic, const CanvasGeometry& geometry, CompressionMethod method,
                                bool withFinal) {
    ic.geometry = geometry;
    ApngError error = setUpTrialCompressor(ic.trial, geometry);
    if (error != ApngError::None || !withFinal)
        return error;
    if (error == ApngError::None)
        error = setUpFinalCompressor(ic.finalCompressor, geometry.outputCapacity, method);
    if (error == ApngError::None) {
        ic.filtered = allocate(geometry.filteredImageSize);
        if (!ic.filtered)
            error = ApngError::NoMemory;
    }
    return error;
}

void endImageCompression(ImageCompression& ic) {
    ic.filtered.reset();
    endFinalCompressor(ic.finalCompressor);
    endTrialCompressor(ic.trial);
}

ApngError compressCandidate(ImageCompression& ic, const uint8_t* image, const FrameRect& rect,
                            CompressionMethod method, int32_t iterations, CancelFlag cancel) {
    const uint32_t m = assembleFiltered(ic.geometry, image, rect, ic.filtered.get());
    return compressFiltered(ic.finalCompressor, ic.filtered.get(), m, method, iterations, cancel);
}

} // namespace vireloop
