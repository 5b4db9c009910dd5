// Encodes a generated animation (320 x 240, indexed with a transparent key,
// shapes moving over a still background) through ApngEncoder with each
// method, and a sticker with real alpha in each alpha format at levels 1
// and 2, reporting frames per second, output bytes and peak heap use.
//
// Peak memory is the largest number of heap bytes held at any moment of one
// conversion (every malloc, so zlib and Zopfli included), so that
// 10 and 1000 frames of the same size can be compared: it must not grow with
// the frame count. ru_maxrss of the process is reported beside it.
//
//   ninja -C build-h3 apng_bench && build-h3/bench/apng_bench
//   build-h3/bench/apng_bench --benchmark_filter=Alpha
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

// A sticker with real alpha (64 frames): on a transparent canvas, a soft
// shadow of constant partial alpha, a disc with an anti-aliased edge
// moving over it, and a second disc fading in and out. Format 0: a palette
// whose first 16 entries are the alpha steps of one colour; 1: RGBA; 2:
// RGBA at 16 bits.
OutputFormat alphaFormat(int kind) {
    OutputFormat f;
    f.hasKey = true;
    if (kind == 0) {
        f.colorType = ColorType::Indexed;
        f.bytesPerPixel = 1;
        f.paletteSize = 48;
        for (int i = 0; i < 48; ++i) {
            f.palette[i][0] = uint8_t(i < 16 ? 20 : i * 5);
            f.palette[i][1] = uint8_t(i < 16 ? 30 : 255 - i * 4);
            f.palette[i][2] = uint8_t(i < 16 ? 40 : i * 3);
        }
        f.trnsSize = 16;
        for (int i = 0; i < 16; ++i)
            f.trns[i] = uint8_t(i * 17); // entry 0 the transparent key
        return f;
    }
    f.colorType = ColorType::Rgba;
    f.bitDepth = kind == 2 ? 16 : 8;
    f.bytesPerPixel = kind == 2 ? 8 : 4;
    return f;
}

// One pixel: colour c (an opaque entry 16 to 47, or a grey level) at alpha step a of 0 to 15.
void putAlphaPixel(const OutputFormat& f, uint8_t* p, uint32_t c, uint32_t a) {
    if (f.colorType == ColorType::Indexed) {
        p[0] = uint8_t(a == 15 ? 16 + c % 32 : a);
        return;
    }
    const uint32_t bpp = uint32_t(f.bytesPerPixel), step = bpp / 4;
    const uint32_t v[4] = {a == 0 ? 0 : c * 7 % 256, a == 0 ? 0 : 255 - c * 5 % 256, a == 0 ? 0 : c * 3 % 256, a * 17};
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t b = 0; b < step; ++b)
            p[k * step + b] = uint8_t(v[k]);
}

void paintAlphaFrame(const OutputFormat& f, std::vector<uint8_t>& canvas, uint32_t i) {
    const uint32_t bpp = uint32_t(f.bytesPerPixel);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &canvas[(size_t{y} * width + x) * bpp];
            putAlphaPixel(f, p, 0, 0);
            const int sx = int(x) - 160, sy = int(y) - 200; // the shadow
            if (sx * sx / 4 + sy * sy <= 400)
                putAlphaPixel(f, p, 0, 5);
            const int dx = int(x) - int(60 + (i * 3) % 200), dy = int(y) - 120; // the moving disc
            const int d = dx * dx + dy * dy;
            if (d <= 30 * 30)
                putAlphaPixel(f, p, uint32_t(x + y) / 8, d >= 28 * 28 ? 9 : 15);
            const int ex = int(x) - 240, ey = int(y) - 60; // the fading disc
            const uint32_t fade = (i % 32) < 16 ? i % 16 : 31 - i % 32;
            if (ex * ex + ey * ey <= 25 * 25 && fade > 0)
                putAlphaPixel(f, p, 20, fade);
        }
}

Result convertAlpha(int kind, int level, const std::string& path) {
    constexpr uint32_t frames = 64;
    std::vector<FrameDelay> delays(frames, FrameDelay{defaultFrameDelay, 100});
    const OutputFormat format = alphaFormat(kind);
    ApngSettings s = benchSettings(Method7zip, 15, frames);
    s.levers = leversOf(level);
    s.frameDelays = delays.data();
    std::vector<uint8_t> canvas(size_t{width} * height * size_t(format.bytesPerPixel));
    ApngEncoder enc;
    ErrorCode e = allocateFrameImages(enc, canvas.size());
    if (e == ErrorCode::None) e = startOutput(enc, path, format, s);
    for (uint32_t i = 0; i < frames && e == ErrorCode::None; ++i) {
        paintAlphaFrame(format, canvas, i);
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

// Output bytes, speed and peak heap (against the budget) of the alpha
// formats at a level; a level above 1 writes its own output here.
void encodeAlphaAnimation(benchmark::State& state) {
    const int kind = int(state.range(0)), level = int(state.range(1));
    const std::string path = "/tmp/vl-apng-bench-alpha-" + std::to_string(getpid()) + ".png";
    Result result;
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = vlbench::startHeapMeasurement();
        result = convertAlpha(kind, level, path);
        peak = std::max(peak, vlbench::heapPeak() - before);
        if (!result.ok)
            state.SkipWithError("conversion failed");
    }
    unlink(path.c_str());
    state.counters["frames/s"] = benchmark::Counter(64, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["out_bytes"] = double(result.bytes);
    state.counters["peak_heap_MiB"] = double(peak) / (1 << 20);
    ApngSettings s = benchSettings(Method7zip, 15, 64);
    s.levers = leversOf(level);
    state.counters["budget_MiB"] = double(apngMemoryNeeded(alphaFormat(kind), s)) / (1 << 20);
}

} // namespace

// Arguments: format (0 palette with alpha, 1 RGBA, 2 RGBA at 16 bits), level.
BENCHMARK(encodeAlphaAnimation)
    ->ArgNames({"format", "level"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
