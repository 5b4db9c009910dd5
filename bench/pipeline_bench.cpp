// Whole conversions (GIF file to APNG file through runConversion) with 1, 2,
// 4, 8 and all threads: wall time, speed-up over one thread, and the peak
// heap of the process during the conversion (every malloc of every thread,
// zlib and Zopfli included). Then a batch of small GIFs converted side by
// side on one shared pool, in files per second.
//
// The animations change over the whole screen in every frame (a scrolling
// texture with a moving block), so that each frame's final compression
// works on a full canvas, as with filmed or rendered sources.
//
//   ninja -C build-h6 pipeline_bench && build-h6/bench/pipeline_bench [iterations] [frame scale %]
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "apng/worker_pool.h"
#include "convert/conversion.h"
#include "heap_counter.h"
#include "support/gif_writer.h"


namespace {

using namespace vireloop;
using Clock = std::chrono::steady_clock;

// Every frame: a texture of 32 colours scrolling one pixel right and down,
// and a solid block moving across it.
vltest::GifWriter scrollingAnimation(uint16_t width, uint16_t height, int frames) {
    vltest::GifWriter gif(width, height);
    gif.globalTable(vltest::distinctColours(32)).loop(0);
    for (int f = 0; f < frames; ++f) {
        vltest::GifImage img;
        img.width = width;
        img.height = height;
        img.indices.resize(size_t{width} * height);
        const int bx = (f * 7) % std::max(1, width - 40), by = (f * 3) % std::max(1, height - 40);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int u = x - f, v = y - f;
                const unsigned h = unsigned(u * 73 + v * 151) ^ unsigned((u / 8) * 31 + (v / 6) * 17);
                uint8_t index = uint8_t(((u / 5 + v / 7) & 3) * 4 + (h >> 3) % 3);
                if (x >= bx && x < bx + 40 && y >= by && y < by + 40)
                    index = uint8_t(20 + f % 12);
                img.indices[size_t{width} * size_t(y) + size_t(x)] = index;
            }
        gif.graphicControl(vltest::GraphicControl{0, false, 0, 4}).image(img);
    }
    return gif.trailer();
}

struct Measure {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

Measure convertFile(const std::string& in, const std::string& out, int32_t iterations, unsigned threads) {
    NullProgressSink sink;
    ConversionControl control;
    control.threads = threads;
    const int64_t before = vlbench::startHeapMeasurement();
    const auto start = Clock::now();
    const int rc = runConversion(in, out, Method7zip, iterations, 0, sink, control);
    Measure m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peakMiB = double(vlbench::heapPeak() - before) / (1 << 20);
    m.ok = rc == 0;
    return m;
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;)
            bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    return bytes;
}

void benchAnimation(const std::string& dir, uint16_t w, uint16_t h, int frames, int32_t iterations,
                    const std::vector<unsigned>& counts) {
    const std::string in = dir + "/anim.gif", out = dir + "/anim.png", ref = dir + "/ref.png";
    scrollingAnimation(w, h, frames).save(in);
    std::printf("\n%u x %u, %d frames, 7zip %d iterations\n", w, h, frames, iterations);
    std::printf("%8s %10s %9s %10s %14s %10s\n", "threads", "wall s", "speed-up", "x / N", "peak heap MiB",
                "identical");
    double one = 0, onePeak = 0;
    for (unsigned t : counts) {
        const Measure m = convertFile(in, t == 1 ? ref : out, iterations, t);
        if (!m.ok) {
            std::printf("%8u   conversion failed\n", t);
            continue;
        }
        if (t == 1)
            one = m.seconds, onePeak = m.peakMiB;
        const bool same = t == 1 || readAll(out) == readAll(ref);
        std::printf("%8u %10.2f %9.2f %10.2f %14.1f %10s   (+%.1f MiB over 1 thread)\n", t, m.seconds,
                    one / m.seconds, one / m.seconds / t, m.peakMiB, same ? "yes" : "NO", m.peakMiB - onePeak);
    }
    std::fflush(stdout);
}

// A batch side by side on one pool, as vireloop-cli converts several inputs.
double batchFilesPerSecond(const std::vector<std::string>& inputs, const std::string& dir, int32_t iterations,
                           unsigned threads) {
    const auto start = Clock::now();
    std::atomic<size_t> next{0};
    auto drive = [&](WorkerPool* pool) {
        for (size_t i; (i = next.fetch_add(1)) < inputs.size();) {
            NullProgressSink sink;
            ConversionControl control;
            control.threads = 1;
            control.pool = pool;
            runConversion(inputs[i], dir + "/batch-" + std::to_string(i) + ".png", Method7zip, iterations, 0, sink,
                          control);
        }
    };
    if (threads == 1) {
        drive(nullptr);
    } else {
        WorkerPool pool(threads);
        std::vector<std::thread> drivers;
        for (unsigned d = 0; d < threads; ++d)
            drivers.emplace_back(drive, &pool);
        for (std::thread& t : drivers)
            t.join();
    }
    return double(inputs.size()) / std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int32_t iterations = argc > 1 ? std::atoi(argv[1]) : 15;
    const int scale = argc > 2 ? std::atoi(argv[2]) : 100; // per cent of the frame counts
    const unsigned all = availableCores();
    std::vector<unsigned> counts;
    for (unsigned t : {1u, 2u, 4u, 8u})
        if (t < all)
            counts.push_back(t);
    counts.push_back(all);
    char tmpl[] = "/tmp/vl-pipeline-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::printf("cores available to this process: %u\n", all);

    benchAnimation(dir, 480, 270, std::max(2, 100 * scale / 100), iterations, counts);
    benchAnimation(dir, 1280, 720, std::max(2, 30 * scale / 100), iterations, counts);

    std::vector<std::string> inputs;
    for (int i = 0; i < 50; ++i) {
        inputs.push_back(dir + "/small-" + std::to_string(i) + ".gif");
        scrollingAnimation(uint16_t(64 + i % 5 * 16), uint16_t(48 + i % 3 * 16), 8 + i % 5).save(inputs.back());
    }
    std::printf("\nbatch of 50 small GIFs (64..128 x 48..80, 8..12 frames), 7zip %d iterations\n", iterations);
    const double one = batchFilesPerSecond(inputs, dir, iterations, 1);
    std::printf("%8u threads: %8.1f files/s\n", 1u, one);
    const double many = batchFilesPerSecond(inputs, dir, iterations, all);
    std::printf("%8u threads: %8.1f files/s (%.2f x)\n", all, many, many / one);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
