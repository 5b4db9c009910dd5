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
#include "heap_counter.h"


namespace {

using namespace vireloop;

constexpr uint32_t width = 320, height = 240;
constexpr uint8_t key = 0;

OutputFormat benchFormat() {
    OutputFormat f;
    f.colorType = ColorType::Indexed;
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
ApngSettings benchSettings(CompressionMethod method, int32_t iterations, uint32_t frames) {
    ApngSettings s;
    s.width = width;
    s.height = height;
    s.frameCount = frames;
    s.loopCount = 0;
    s.method = method;
    s.iterations = iterations;
    return s;
}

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
    std::vector<FrameDelay> delays(frames, FrameDelay{defaultFrameDelay, 100});
    const OutputFormat format = benchFormat();
    ApngSettings s = benchSettings(method, iterations, frames);
    s.frameDelays = delays.data();
    std::vector<uint8_t> canvas(size_t{width} * height);
    ApngEncoder enc;
    ErrorCode e = allocateFrameImages(enc, canvas.size());
    if (e == ErrorCode::None) e = startOutput(enc, path, format, s);
    for (uint32_t i = 0; i < frames && e == ErrorCode::None; ++i) {
        paintFrame(canvas, i);
        e = optimiseFrame(enc, canvas.data(), i);
    }
    if (e == ErrorCode::None) e = finishOutput(enc);
    if (e == ErrorCode::None) e = commitOutput(enc);
    if (e != ErrorCode::None)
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
        const int64_t before = vlbench::startHeapMeasurement();
        result = convert(method, iterations, frames, path);
        peak = std::max(peak, vlbench::heapPeak() - before);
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
    const ApngSettings s = benchSettings(method, iterations, frames);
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
