// Encodes a generated animation (320 x 240, indexed with a transparent key,
// shapes moving over a still background) through ApngEncoder with each
// method, reporting frames per second, output bytes and peak heap use.
//
// Peak memory is the largest number of heap bytes held at any moment of one
// conversion (every malloc, so zlib and Zopfli included), so that
// 10 and 1000 frames of the same size can be compared: it must not grow with
// the frame count. ru_maxrss of the process is reported beside it.
//
//   ninja -C build-h3 apng_bench && build-h3/bench/apng_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "apng/apng_encoder.h"

namespace {

std::atomic<int64_t> heapNow{0};
std::atomic<int64_t> heapPeak{0};

void countIn(void* p) {
    if (p == nullptr)
        return;
    const int64_t now = heapNow += int64_t(malloc_usable_size(p));
    int64_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

void countOut(void* p) {
    if (p != nullptr)
        heapNow -= int64_t(malloc_usable_size(p));
}

} // namespace

// The C allocator itself is counted (glibc's entry points underneath), so
// that zlib's and Zopfli's own allocations appear beside ours; operator new
// takes its memory from malloc.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    countIn(p);
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    countIn(p);
    return p;
}
void* realloc(void* old, size_t size) {
    countOut(old);
    void* p = __libc_realloc(old, size);
    countIn(p != nullptr ? p : (size == 0 ? nullptr : old));
    return p;
}
void free(void* p) {
    countOut(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    countIn(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

using namespace vireloop;

constexpr uint32_t width = 320, height = 240;
constexpr uint8_t key = 0;

OutputFormat benchFormat() {
    OutputFormat f;
    f.colorType = 3;
    f.bytesPerPixel = 1;
    f.paletteSize = 64;
    for (int i = 0; i < 64; ++i) {
        f.palette[i][0] = uint8_t(i * 4);
        f.palette[i][1] = uint8_t(255 - i * 3);
        f.palette[i][2] = uint8_t((i * 37) & 255);
    }
    f.hasKey = true;
    f.key = key;
    f.trnsSize = 1;
    f.trns[0] = 0;
    return f;
}

// Frame i: a still striped background, three shapes moving across it, and
// every 16th frame a transparent hole.
void paintFrame(std::vector<uint8_t>& canvas, uint32_t i) {
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            canvas[y * width + x] = uint8_t(1 + ((x / 16 + y / 12) % 8));
    const struct { uint32_t size, speedX, speedY; uint8_t colour; } shapes[] = {
        {40, 3, 2, 20}, {24, 5, 1, 33}, {60, 1, 3, 47},
    };
    for (const auto& s : shapes) {
        const uint32_t x0 = (i * s.speedX) % (width - s.size), y0 = (i * s.speedY) % (height - s.size);
        for (uint32_t y = 0; y < s.size; ++y)
            for (uint32_t x = 0; x < s.size; ++x) {
                const int dx = int(x) - int(s.size / 2), dy = int(y) - int(s.size / 2);
                if (dx * dx + dy * dy <= int(s.size * s.size / 4))
                    canvas[(y0 + y) * width + x0 + x] = uint8_t(s.colour + (x + y + i) % 8);
            }
    }
    if (i % 16 == 15)
        for (uint32_t y = 100; y < 140; ++y)
            std::memset(&canvas[y * width + 120], key, 80);
}

struct Result {
    bool ok = false;
    uint64_t bytes = 0;
};

Result convert(CompressionMethod method, int32_t iterations, uint32_t frames, const std::string& path) {
    std::vector<uint16_t> delays(frames, 10);
    const OutputFormat format = benchFormat();
    ApngSettings s;
    s.width = width;
    s.height = height;
    s.frameCount = frames;
    s.loopCount = 0;
    s.method = method;
    s.iterations = iterations;
    s.frameDelays = delays.data();
    std::vector<uint8_t> canvas(size_t{width} * height);
    ApngEncoder enc;
    ApngError e = allocateFrameImages(enc, canvas.size());
    if (e == ApngError::None) e = openOutputFile(enc, path);
    if (e == ApngError::None) e = writeFileHeader(enc, format, s);
    if (e == ApngError::None) e = setUpCompression(enc, format, s);
    if (e != ApngError::None)
        return {};
    beginFrames(enc);
    for (uint32_t i = 0; i < frames && e == ApngError::None; ++i) {
        paintFrame(canvas, i);
        e = optimiseFrame(enc, canvas.data(), i);
    }
    if (e == ApngError::None) e = finishFrames(enc);
    endCompression(enc);
    if (e == ApngError::None) e = writeFileTrailer(enc);
    if (e != ApngError::None)
        return {};
    struct stat info {};
    stat(path.c_str(), &info);
    return {true, uint64_t(info.st_size)};
}

void encodeAnimation(benchmark::State& state) {
    const auto method = CompressionMethod(state.range(0));
    const auto iterations = int32_t(state.range(1));
    const auto frames = uint32_t(state.range(2));
    const std::string path = "/tmp/vl-apng-bench-" + std::to_string(getpid()) + ".png";
    Result result;
    int64_t peak = 0;
    for (auto _ : state) {
        heapPeak = heapNow.load();
        const int64_t before = heapNow.load();
        result = convert(method, iterations, frames, path);
        peak = std::max(peak, heapPeak.load() - before);
        if (!result.ok)
            state.SkipWithError("conversion failed");
    }
    unlink(path.c_str());
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["out_bytes"] = double(result.bytes);
    state.counters["peak_heap_MiB"] = double(peak) / (1 << 20);
    state.counters["maxrss_MiB"] = double(usage.ru_maxrss) / 1024;
    ApngSettings s;
    s.width = width;
    s.height = height;
    s.frameCount = frames;
    s.loopCount = 0;
    s.method = method;
    s.iterations = iterations;
    state.counters["budget_MiB"] = double(apngMemoryNeeded(benchFormat(), s)) / (1 << 20);
}

} // namespace

// Arguments: method, iterations, frames.
BENCHMARK(encodeAnimation)
    ->ArgNames({"method", "iter", "frames"})
    ->Args({MethodZlib, 1, 200})
    ->Args({Method7zip, 15, 200})
    ->Args({MethodZopfli, 5, 10})
    ->Args({MethodZlib, 1, 10})
    ->Args({MethodZlib, 1, 1000})
    ->Args({Method7zip, 15, 10})
    ->Args({Method7zip, 15, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
