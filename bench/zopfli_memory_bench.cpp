// How Zopfli's memory grows with its input: for inputs of several kinds and
// sizes, the peak heap of one ZopfliZlibCompress call (every malloc counted)
// and the least address space it runs in (a child under RLIMIT_AS, found by
// bisection: Zopfli ends the process when an allocation fails), beside the
// bound the converter reserves before each call (the work bytes of the
// zopfli entry of the method table).
//
//   ninja -C build zopfli_memory_bench && build/bench/zopfli_memory_bench [ITERATIONS [KIND [BYTES...]]]
//
// KIND: random, image, rgb, zero or all (default). The address-space search
// runs Zopfli about ten times per input; random data of a million bytes
// take a few seconds each.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zopfli/zlib_container.h>

#include "apng/compression_methods.h"
#include "heap_counter.h"

namespace {

// Filtered rows (a 0 byte before each row) of a few kinds of image, or noise.
std::vector<unsigned char> input(const std::string& kind, size_t n) {
    std::vector<unsigned char> v(n);
    std::mt19937 rng(12345);
    if (kind == "random") {
        for (unsigned char& b : v)
            b = static_cast<unsigned char>(rng());
    } else if (kind == "image") { // an indexed texture, 640 pixels a row
        const size_t w = 640;
        for (size_t i = 0; i < n; ++i) {
            const size_t x = i % (w + 1), y = i / (w + 1);
            const unsigned h = unsigned(x * 73 + y * 151) ^ unsigned((x / 8) * 31 + (y / 6) * 17);
            v[i] = x == 0 ? 0 : static_cast<unsigned char>(((x / 5 + y / 7) & 3) * 4 + (h >> 3) % 3);
        }
    } else if (kind == "rgb") { // a gradient with a little noise, 500 RGB pixels a row
        const size_t w = 3 * 500;
        for (size_t i = 0; i < n; ++i) {
            const size_t x = i % (w + 1), y = i / (w + 1);
            v[i] = x == 0 ? 0 : static_cast<unsigned char>((x / 3 + y + (rng() & 7)) & 255);
        }
    }
    return v; // "zero": all zero
}

void compress(const std::vector<unsigned char>& data, int iterations) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = iterations;
    options.blocksplitting = 1;
    options.blocksplittinglast = 0;
    options.blocksplittingmax = 15;
    unsigned char* out = nullptr;
    size_t outSize = 0;
    ZopfliZlibCompress(&options, data.data(), data.size(), &out, &outSize);
    std::free(out);
}

long mappedBytes() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * sysconf(_SC_PAGESIZE);
}

// True when the call completes in a child with headroom bytes of address
// space beyond what it maps now.
bool runsWithin(const std::vector<unsigned char>& data, int iterations, long headroom) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{rlim_t(mappedBytes() + headroom), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        if (std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(2);
        compress(data, iterations);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The peak heap of one call, in a child as well, so that this process never
// holds memory freed by a call (which a later child would reuse).
long peakHeap(const std::vector<unsigned char>& data, int iterations) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const int64_t before = vlbench::startHeapMeasurement();
        compress(data, iterations);
        const long peak = long(vlbench::heapPeak() - before);
        _exit(write(fds[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
    }
    close(fds[1]);
    long peak = -1;
    if (read(fds[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return peak;
}

// The least headroom, within half a MiB.
long leastAddressSpace(const std::vector<unsigned char>& data, int iterations, long high) {
    long low = 0;
    while (high - low > (1 << 19)) {
        const long mid = low + (high - low) / 2;
        (runsWithin(data, iterations, mid) ? high : low) = mid;
    }
    return high;
}

} // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 1;
    std::vector<std::string> kinds = {"random", "image", "rgb", "zero"};
    if (argc > 2 && std::string(argv[2]) != "all")
        kinds = {argv[2]};
    std::vector<size_t> sizes = {10'000, 33'000, 100'000, 300'000, 600'000, 1'000'000, 3'000'000};
    if (argc > 3) {
        sizes.clear();
        for (int i = 3; i < argc; ++i)
            sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
    std::printf("Zopfli, %d iteration%s: peak heap and least address space of one call, per input byte\n",
                iterations, iterations == 1 ? "" : "s");
    std::printf("%-7s %10s %12s %7s %12s %7s %12s %6s\n", "kind", "bytes", "heap", "B/B", "address", "B/B",
                "bound", "x");
    for (const std::string& kind : kinds) {
        for (size_t n : sizes) {
            const std::vector<unsigned char> data = input(kind, n);
            const long bound = long(vireloop::methodInfo(vireloop::MethodZopfli).compressor->workBytes(n));
            const long space = leastAddressSpace(data, iterations, 2 * bound);
            const long heap = peakHeap(data, iterations);
            std::printf("%-7s %10zu %12ld %7.1f %12ld %7.1f %12ld %6.2f\n", kind.c_str(), n, heap, double(heap) / double(n),
                        space, double(space) / double(n), bound, double(bound) / double(std::max(space, heap)));
            std::fflush(stdout);
        }
    }
    return 0;
}
