// Decodes a generated APNG (640 x 480, shapes with soft edges moving over a
// striped background, blended OVER, every fourth frame disposed to the
// previous canvas) with the PNG reader, frame by frame from memory, and
// reports canvas megapixels per second, input bytes and peak heap use.
// Kinds: 0 RGBA 8-bit, 1 RGBA 16-bit interlaced, 2 indexed with tRNS.
// Peak heap must not grow with the frame count (10 against 100 frames).
// The same animations read as the conversion reads them: the first pass
// (composing and gathering the colour facts) and a composing pass in the
// format the rule chose (RGBA where it refuses 16-bit samples), each canvas
// converted to it.
//
//   cmake --build build --target png_decode_bench && build/bench/png_decode_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "convert/output_format_rule.h"
#include "heap_counter.h"
#include "png/png_animation.h"
#include "png/png_reader.h"
#include "support/png_writer.h"

namespace {

using namespace vireloop;

constexpr uint32_t width = 640, height = 480;

// A frame's samples: stripes, and a disc whose alpha falls off at its edge.
vltest::PngSamples frameSamples(int kind, uint32_t w, uint32_t h, uint32_t i) {
    const int channels = kind == 2 ? 1 : 4;
    const uint32_t max = kind == 1 ? 65535 : 255;
    vltest::PngSamples s(w, h, channels);
    const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) / 2.0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy) / r;
            const double a = d >= 1 ? 0 : d < 0.8 ? 1 : (1 - d) / 0.2;
            if (kind == 2) {
                s.at(x, y, 0) = static_cast<uint16_t>(a == 0 ? 0 : 1 + (x / 8 + y / 8 + i) % 62);
                continue;
            }
            s.at(x, y, 0) = static_cast<uint16_t>((x * 7 + i * 13) % (max + 1));
            s.at(x, y, 1) = static_cast<uint16_t>((y * 5 + i * 3) % (max + 1));
            s.at(x, y, 2) = static_cast<uint16_t>(((x + y) / 16 % 2) * max);
            s.at(x, y, 3) = static_cast<uint16_t>(a * max);
        }
    return s;
}

std::vector<uint8_t> makeAnimation(int kind, uint32_t frames) {
    const int depth = kind == 1 ? 16 : 8;
    const bool interlaced = kind == 1;
    const int colorType = kind == 2 ? 3 : 6;
    vltest::PngWriter png;
    png.ihdr(width, height, depth, colorType, interlaced).actl(frames, 0);
    if (kind == 2) {
        std::vector<uint8_t> rgb, alpha;
        for (uint32_t e = 0; e < 64; ++e) {
            rgb.insert(rgb.end(), {static_cast<uint8_t>(e * 4), static_cast<uint8_t>(255 - e * 3), 90});
            alpha.push_back(e == 0 ? 0 : static_cast<uint8_t>(128 + e * 2));
        }
        png.plte(rgb).trns(alpha);
    }
    vltest::PngSamples background = frameSamples(kind, width, height, 0);
    for (size_t p = 0; kind != 2 && p < background.samples.size(); p += 4)
        background.samples[p + 3] = kind == 1 ? 65535 : 255;
    png.fctl({width, height, 0, 0, 1, 25, 0, 0}).idat(vltest::imageStream(background, depth, interlaced), 1 << 16);
    for (uint32_t i = 1; i < frames; ++i) {
        const uint32_t size = 120 + (i % 5) * 20;
        const uint32_t x = (i * 17) % (width - size), y = (i * 11) % (height - size);
        const uint8_t dispose = i % 4 == 0 ? 2 : 0;
        png.fctl({size, size, x, y, 1, 25, dispose, 1})
            .fdat(vltest::imageStream(frameSamples(kind, size, size, i), depth, interlaced), 1 << 16);
    }
    return png.iend().bytes();
}

const std::vector<uint8_t>& animation(int kind, uint32_t frames) {
    static std::map<std::pair<int, uint32_t>, std::vector<uint8_t>> made;
    auto& bytes = made[{kind, frames}];
    if (bytes.empty())
        bytes = makeAnimation(kind, frames);
    return bytes;
}

void decodeAnimation(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const uint32_t frames = static_cast<uint32_t>(state.range(1));
    const std::vector<uint8_t>& bytes = animation(kind, frames);
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = vlbench::startHeapMeasurement();
        PngReader reader;
        if (!reader.open(PngSource::memory(bytes)).ok())
            state.SkipWithError("open failed");
        PngFrame f;
        uint32_t n = 0;
        while (reader.next(f) == PngStep::Frame) {
            benchmark::DoNotOptimize(f.shown.rgba[0]);
            ++n;
        }
        if (reader.step() != PngStep::End || n != frames)
            state.SkipWithError(reader.error().message.c_str());
        peak = std::max(peak, vlbench::heapPeak() - before);
    }
    state.counters["canvas_Mpixel/s"] = benchmark::Counter(double(frames) * width * height / 1e6,
                                                           benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["in_bytes"] = double(bytes.size());
    state.counters["peak_heap_MiB"] = double(peak) / (1 << 20);
}

void animationPass(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const bool compose = state.range(1) != 0;
    const uint32_t frames = 100;
    const std::vector<uint8_t>& bytes = animation(kind, frames);
    PngAnimation a;
    ColorFacts facts;
    if (!a.open(PngSource::memory(bytes)).ok() || !a.firstPass(facts).ok())
        state.SkipWithError("first pass failed");
    const FormatChoice choice = chooseOutputFormat(facts);
    OutputFormat format = choice.format;
    if (choice.refusal != ErrorCode::None) {
        format = OutputFormat{};
        format.colorType = ColorType::Rgba;
        format.bytesPerPixel = 4;
        format.hasKey = true;
    }
    for (auto _ : state) {
        PngError e;
        if (compose)
            e = a.composePass(format, [](const uint8_t* canvas, uint32_t, const FrameRect*, int) {
                benchmark::DoNotOptimize(canvas[0]);
                return true;
            });
        else
            e = a.firstPass(facts);
        if (!e.ok())
            state.SkipWithError(e.message.c_str());
    }
    state.SetLabel(format.colorType == ColorType::Indexed ? "indexed" : "rgba");
    state.counters["canvas_Mpixel/s"] = benchmark::Counter(double(frames) * width * height / 1e6,
                                                           benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// Arguments: kind, and 0 for the first pass or 1 for a composing pass.
BENCHMARK(animationPass)
    ->ArgNames({"kind", "compose"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

// Arguments: kind, frames.
BENCHMARK(decodeAnimation)
    ->ArgNames({"kind", "frames"})
    ->Args({0, 10})
    ->Args({0, 100})
    ->Args({1, 10})
    ->Args({1, 100})
    ->Args({2, 100})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
