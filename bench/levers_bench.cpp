// What the GIF-side levers, frame merging and the comparison with the levels
// below buy and cost: every GIF given is converted once per setting (the
// default, each lever alone, level 2, level 2 with merging, levels 2 and 3
// with their outputs made alone, level 3) on one thread without
// verification, and the output bytes, the best time of a few runs, the
// memory the first pass reserves and the peak heap of the whole conversion
// are printed per file and in total.
//
//   build/bench/levers_bench [-m zlib|7zip] [-r repeats] FILE.gif...
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "heap_counter.h"

namespace {

using namespace vireloop;
using Clock = std::chrono::steady_clock;

struct Setting {
    const char* name;
    Levers levers;
    bool merge;
};

std::vector<Setting> settings() {
    Levers palette, transparency;
    palette.neighbourPalette = true;
    Levers paletteSub = palette;
    paletteSub.filters = 1; // the order as measured for filtered rows
    transparency.exactTransparency = true;
    // A level's output made alone: not compared with the levels below.
    Levers alone2 = leversOf(2), alone3 = leversOf(3);
    alone2.level = alone3.level = 0;
    return {{"O1", Levers{}, false},          {"palette", palette, false}, {"palette+sub", paletteSub, false},
            {"exact", transparency, false},   {"merge", Levers{}, true},   {"O2", leversOf(2), false},
            {"O2+merge", leversOf(2), true},  {"O2 alone", alone2, false}, {"O3", leversOf(3), false},
            {"O3 alone", alone3, false}};
}

// Notes when the conversion sets its progress range, which it does once
// the first pass has decided the format and the buffers are allocated.
class FirstPassClock final : public ProgressSink {
public:
    Clock::time_point start, firstPassDone;
    void setRange(int64_t) override {
        if (firstPassDone == Clock::time_point{})
            firstPassDone = Clock::now();
    }
    void setPosition(int64_t) override {}
    void setText(const std::string&) override {}
    void showMessage(const std::string&, const std::optional<std::string>&) override {}
};

struct Outcome {
    uint64_t bytes = 0;
    double seconds = 0, firstPassSeconds = 0;
    uint64_t firstPassMemory = 0;
    int64_t peakHeap = 0; // above what was held before the conversion
    bool ok = false;
};

Outcome run(const std::string& in, const std::string& out, const Setting& s, CompressionMethod method, int repeats) {
    Outcome o;
    NullProgressSink quiet;
    ConversionRequest control;
    control.method = method;
    control.iterations = 15;
    control.levers = s.levers;
    control.mergeFrames = s.merge;
    control.threads = 1;
    control.verify = false;
    o.seconds = o.firstPassSeconds = 1e30;
    for (int r = 0; r < repeats; ++r) {
        FirstPassClock clock;
        const int64_t held = vlbench::startHeapMeasurement();
        const auto t0 = Clock::now();
        const ConversionReport report = runConversion(in, out, control, clock);
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        o.peakHeap = std::max(o.peakHeap, vlbench::heapPeak() - held);
        o.firstPassSeconds = std::min(o.firstPassSeconds, std::chrono::duration<double>(clock.firstPassDone - t0).count());
        if (!report.ok()) {
            std::fprintf(stderr, "%s (%s): %s\n", in.c_str(), s.name, report.reason.c_str());
            return o;
        }
        o.bytes = report.outputBytes;
        o.seconds = std::min(o.seconds, t);
    }
    // A budget of one byte refuses the first pass and reports what it needs.
    control.memoryBudget = 1;
    const ConversionReport refused = runConversion(in, out, control, quiet);
    o.firstPassMemory = refused.memoryNeeded;
    o.ok = true;
    return o;
}

} // namespace

int main(int argc, char** argv) {
    CompressionMethod method = MethodZlib;
    int repeats = 3;
    std::vector<std::string> files;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "-m") == 0 && k + 1 < argc) {
            ++k;
            method = std::strcmp(argv[k], "7zip") == 0 ? Method7zip : MethodZlib;
        } else if (std::strcmp(argv[k], "-r") == 0 && k + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++k]));
        } else {
            files.emplace_back(argv[k]);
        }
    }
    const std::vector<Setting> all = settings();
    const std::string out = (std::filesystem::temp_directory_path() / "levers_bench_out.png").string();
    std::vector<uint64_t> totalBytes(all.size(), 0);
    std::vector<double> totalSeconds(all.size(), 0), firstPassSeconds(all.size(), 0);
    std::vector<int64_t> largestPeak(all.size(), 0);
    std::printf("%-40s", "file");
    for (const Setting& s : all)
        std::printf(" %12s", s.name);
    std::printf("\n");
    for (const std::string& f : files) {
        std::vector<Outcome> row;
        for (const Setting& s : all)
            row.push_back(run(f, out, s, method, repeats));
        if (std::any_of(row.begin(), row.end(), [](const Outcome& o) { return !o.ok; }))
            continue;
        std::printf("%-40s", std::filesystem::path(f).filename().string().c_str());
        for (size_t i = 0; i < all.size(); ++i) {
            std::printf(" %12" PRIu64, row[i].bytes);
            totalBytes[i] += row[i].bytes;
            totalSeconds[i] += row[i].seconds;
            firstPassSeconds[i] += row[i].firstPassSeconds;
        }
        std::printf("\n%-40s", "  first-pass memory");
        for (const Outcome& o : row)
            std::printf(" %12" PRIu64, o.firstPassMemory);
        std::printf("\n%-40s", "  peak heap");
        for (size_t i = 0; i < all.size(); ++i) {
            std::printf(" %12" PRId64, row[i].peakHeap);
            largestPeak[i] = std::max(largestPeak[i], row[i].peakHeap);
        }
        std::printf("\n");
    }
    std::printf("%-40s", "total bytes");
    for (uint64_t b : totalBytes)
        std::printf(" %12" PRIu64, b);
    std::printf("\n%-40s", "ratio to O1");
    for (uint64_t b : totalBytes)
        std::printf(" %12.4f", totalBytes[0] != 0 ? double(b) / double(totalBytes[0]) : 0.0);
    std::printf("\n%-40s", "seconds (best of repeats)");
    for (double t : totalSeconds)
        std::printf(" %12.3f", t);
    std::printf("\n%-40s", "first-pass seconds (best of repeats)");
    for (double t : firstPassSeconds)
        std::printf(" %12.4f", t);
    std::printf("\n%-40s", "largest peak heap");
    for (int64_t b : largestPeak)
        std::printf(" %12" PRId64, b);
    std::printf("\n");
    std::filesystem::remove(out);
    return 0;
}
