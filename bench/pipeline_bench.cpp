// Whole conversions (GIF file to APNG file through runConversion) with 1, 2,
// 4, 8 and all threads at one optimisation level: wall time, speed-up over
// one thread, the machine's capacity measured in the same run, the
// efficiency (speed-up over capacity) and the peak heap of the process
// during the conversion (every malloc of every thread, zlib and Zopfli
// included). Then a batch of small GIFs converted side by side on one shared
// pool, in files per second.
//
// Capacity for N threads: N one-thread conversions of the same file run side
// by side; capacity = N x t1 / (their wall time), the cores' worth the
// machine gives right now (less than N on a loaded or hyper-threaded
// machine). An efficiency of 1 means the conversion uses N threads as well as
// N independent conversions would. Every figure is the median of the
// repeats; the repeats interleave the thread counts, so that a change of the
// machine's load spreads over all of them.
//
// The animations change over the whole screen in every frame (a scrolling
// texture with a moving block), so that each frame's final compression
// works on a full canvas, as with filmed or rendered sources.
//
//   ninja -C build pipeline_bench && build/bench/pipeline_bench [level] [repeats] [frame scale %] [iterations] [small|large|save]
#include <algorithm>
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
    gif.globalTable(vltest::distinctColors(32)).loop(0);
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

struct Job {
    std::string in;
    int32_t iterations = 15;
    int level = 1;
};

int convertOnce(const Job& job, const std::string& out, unsigned threads) {
    NullProgressSink sink;
    ConversionRequest request;
    request.method = Method7zip;
    request.iterations = job.iterations;
    request.threads = threads;
    request.levers = leversOf(job.level);
    return runConversion(job.in, out, request, sink).ok() ? 0 : 1;
}

Measure convertFile(const Job& job, const std::string& out, unsigned threads) {
    const int64_t before = vlbench::startHeapMeasurement();
    const auto start = Clock::now();
    const int rc = convertOnce(job, out, threads);
    Measure m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peakMiB = double(vlbench::heapPeak() - before) / (1 << 20);
    m.ok = rc == 0;
    return m;
}

// Wall time of n one-thread conversions of the file side by side.
double sideBySide(const Job& job, const std::string& dir, unsigned n, bool& ok) {
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false}, failed{false};
    std::vector<std::thread> runs;
    for (unsigned i = 0; i < n; ++i)
        runs.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            if (convertOnce(job, dir + "/side-" + std::to_string(i) + ".png", 1) != 0)
                failed = true;
        });
    while (ready.load() < n)
        std::this_thread::yield();
    const auto start = Clock::now();
    go = true;
    for (std::thread& t : runs)
        t.join();
    ok = !failed;
    return std::chrono::duration<double>(Clock::now() - start).count();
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

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void benchAnimation(const std::string& dir, uint16_t w, uint16_t h, int frames, const Job& base, int repeats,
                    const std::vector<unsigned>& counts) {
    Job job = base;
    job.in = dir + "/anim.gif";
    const std::string out = dir + "/anim.png", ref = dir + "/ref.png";
    scrollingAnimation(w, h, frames).save(job.in);
    std::printf("\n%u x %u, %d frames, 7zip %d iterations, level %d, median of %d\n", w, h, frames, job.iterations,
                job.level, repeats);
    std::printf("%8s %8s %9s %9s %11s %10s %10s\n", "threads", "wall s", "speed-up", "capacity", "efficiency",
                "peak MiB", "identical");
    const size_t n = counts.size();
    std::vector<std::vector<double>> wall(n), capacity(n), peak(n);
    std::vector<bool> same(n, true), failed(n, false);
    std::vector<uint8_t> reference;
    for (int r = 0; r < repeats; ++r) {
        double t1 = 0;
        for (size_t i = 0; i < n; ++i) {
            const unsigned t = counts[i];
            const Measure m = convertFile(job, t == 1 ? ref : out, t);
            if (!m.ok) {
                failed[i] = true;
                continue;
            }
            if (t == 1) {
                t1 = m.seconds;
                if (reference.empty())
                    reference = readAll(ref);
            }
            same[i] = same[i] && readAll(t == 1 ? ref : out) == reference;
            wall[i].push_back(m.seconds);
            peak[i].push_back(m.peakMiB);
            if (t == 1) {
                capacity[i].push_back(1);
            } else if (t1 > 0) {
                bool ok = false;
                const double side = sideBySide(job, dir, t, ok);
                if (ok)
                    capacity[i].push_back(t * t1 / side);
                else
                    failed[i] = true;
            }
        }
    }
    const double one = median(wall[0]);
    for (size_t i = 0; i < n; ++i) {
        if (failed[i] || wall[i].empty()) {
            std::printf("%8u   conversion failed\n", counts[i]);
            continue;
        }
        const double t = median(wall[i]), speedUp = one / t, cap = median(capacity[i]);
        std::printf("%8u %8.2f %9.2f %9.2f %11.2f %10.1f %10s\n", counts[i], t, speedUp, cap, speedUp / cap,
                    median(peak[i]), same[i] ? "yes" : "NO");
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
            ConversionRequest request;
            request.method = Method7zip;
            request.iterations = iterations;
            request.threads = 1;
            request.pool = pool;
            runConversion(inputs[i], dir + "/batch-" + std::to_string(i) + ".png", request, sink);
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
    Job job;
    job.level = argc > 1 ? std::clamp(std::atoi(argv[1]), minLevel, maxLevel) : defaultLevel;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int scale = argc > 3 ? std::atoi(argv[3]) : 100; // per cent of the frame counts
    job.iterations = argc > 4 ? std::atoi(argv[4]) : 15;
    // "small" or "large": that animation alone, no batch; "save": both GIFs
    // written to the current folder (for a profiler), nothing measured.
    const std::string only = argc > 5 ? argv[5] : "";
    if (only == "save") {
        scrollingAnimation(240, 180, std::max(2, 150 * scale / 100)).save("pipeline-small.gif");
        scrollingAnimation(960, 720, std::max(2, 40 * scale / 100)).save("pipeline-large.gif");
        return 0;
    }
    const unsigned all = availableCores();
    std::vector<unsigned> counts;
    for (unsigned t : {1u, 2u, 4u, 8u})
        if (t < all)
            counts.push_back(t);
    counts.push_back(all);
    char tmpl[] = "/tmp/vl-pipeline-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::printf("cores available to this process: %u\n", all);

    if (only != "large")
        benchAnimation(dir, 240, 180, std::max(2, 150 * scale / 100), job, repeats, counts);
    if (only != "small")
        benchAnimation(dir, 960, 720, std::max(2, 40 * scale / 100), job, repeats, counts);
    if (!only.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        return 0;
    }

    std::vector<std::string> inputs;
    for (int i = 0; i < 50; ++i) {
        inputs.push_back(dir + "/small-" + std::to_string(i) + ".gif");
        scrollingAnimation(uint16_t(64 + i % 5 * 16), uint16_t(48 + i % 3 * 16), 8 + i % 5).save(inputs.back());
    }
    const int32_t iterations = job.iterations;
    std::printf("\nbatch of 50 small GIFs (64..128 x 48..80, 8..12 frames), 7zip %d iterations\n", iterations);
    const double one = batchFilesPerSecond(inputs, dir, iterations, 1);
    std::printf("%8u threads: %8.1f files/s\n", 1u, one);
    const double many = batchFilesPerSecond(inputs, dir, iterations, all);
    std::printf("%8u threads: %8.1f files/s (%.2f x)\n", all, many, many / one);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
