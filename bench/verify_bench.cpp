// What verifying the output costs: each animation is converted with and
// without verification (the file read back, every frame inflated, composed
// and compared with a third pass over the GIF), alternately, several times;
// the best time of each (the least disturbed by other work on the machine)
// and the median of the pairwise costs are printed. The outputs must be the
// same bytes either way.
//
//   build/bench/verify_bench [repeats] [method: zlib|7zip|zopfli] [iterations] [threads, 0 all cores]
// The default is the default conversion: 7zip, 15 passes, all cores.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "support/gif_writer.h"

namespace {

using namespace vireloop;
using Clock = std::chrono::steady_clock;

// A texture of 32 colours scrolling one pixel a frame, a solid block moving
// across it, and every fourth frame a transparent hole: full-canvas work in
// every frame, with the OVER and disposal candidates in play.
vltest::GifWriter scrollingAnimation(uint16_t width, uint16_t height, int frames) {
    vltest::GifWriter gif(width, height);
    gif.globalTable(vltest::distinctColors(32)).loop(0);
    for (int f = 0; f < frames; ++f) {
        vltest::GifImage img = vltest::imageAt(0, 0, width, height, std::vector<uint8_t>(size_t{width} * height));
        const int bx = (f * 7) % std::max(1, width - 40), by = (f * 3) % std::max(1, height - 40);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int u = x - f, v = y - f;
                const unsigned h = unsigned(u * 73 + v * 151) ^ unsigned((u / 8) * 31 + (v / 6) * 17);
                uint8_t index = uint8_t(((u / 5 + v / 7) & 3) * 4 + (h >> 3) % 3 + 1);
                if (x >= bx && x < bx + 40 && y >= by && y < by + 40)
                    index = uint8_t(20 + f % 12);
                if (f % 4 == 3 && x >= width / 3 && x < width / 2 && y >= height / 3 && y < height / 2)
                    index = 0;
                img.indices[size_t{width} * size_t(y) + size_t(x)] = index;
            }
        gif.graphicControl(vltest::GraphicControl{f % 4 == 2 ? 2 : 1, true, 0, 4}).image(img);
    }
    return gif.trailer();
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

struct Job {
    CompressionMethod method = Method7zip;
    int32_t iterations = 15;
    unsigned threads = 0;
};

double convertSeconds(const std::vector<std::string>& inputs, const std::string& out, const Job& job, bool verify,
                      bool& ok) {
    const auto start = Clock::now();
    for (const std::string& in : inputs) {
        NullProgressSink sink;
        ConversionRequest request;
        request.method = job.method;
        request.iterations = job.iterations;
        request.threads = job.threads;
        request.verify = verify;
        ok = runConversion(in, out, request, sink).ok() && ok;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Plain and verified conversions alternate, so that both see the same load
// of the machine; the best time of each and the median of the pairwise costs
// are printed.
void bench(const char* name, const std::vector<std::string>& inputs, const std::string& dir, const Job& job,
           int repeats) {
    double plain = 1e30, verified = 1e30;
    std::vector<double> costs;
    bool ok = true, same = true;
    for (int r = 0; r < repeats; ++r) {
        const double p = convertSeconds(inputs, dir + "/plain.png", job, false, ok);
        const double v = convertSeconds(inputs, dir + "/verified.png", job, true, ok);
        plain = std::min(plain, p);
        verified = std::min(verified, v);
        costs.push_back(v / p - 1);
        same = same && readAll(dir + "/plain.png") == readAll(dir + "/verified.png");
    }
    if (!ok) {
        std::printf("%-34s a conversion failed\n", name);
        return;
    }
    std::sort(costs.begin(), costs.end());
    std::printf("%-34s %10.3f %10.3f %+9.1f %% %+9.1f %%  %s\n", name, plain, verified, 100 * (verified / plain - 1),
                100 * costs[costs.size() / 2], same ? "same bytes" : "OUTPUTS DIFFER");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Job job;
    if (argc > 2)
        job.method = std::strcmp(argv[2], "zlib") == 0 ? MethodZlib
                     : std::strcmp(argv[2], "zopfli") == 0 ? MethodZopfli : Method7zip;
    if (argc > 3)
        job.iterations = std::max(1, std::atoi(argv[3]));
    if (argc > 4)
        job.threads = unsigned(std::max(0, std::atoi(argv[4])));
    char tmpl[] = "/tmp/vl-verify-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    static const char* methods[] = {"zlib", "7zip", "zopfli"};
    std::printf("method %s, %d iterations, threads %u (0: all cores), best of %d\n", methods[job.method],
                job.iterations, job.threads, repeats);
    std::printf("%-34s %10s %10s %11s %11s\n", "animation", "plain s", "verify s", "best cost", "median cost");

    const struct {
        const char* name;
        uint16_t width, height;
        int frames;
    } generated[] = {{"scrolling 480 x 270, 60 frames", 480, 270, 60}, {"scrolling 1280 x 720, 12 frames", 1280, 720, 12}};
    for (const auto& g : generated) {
        const std::string path = dir + "/" + std::to_string(g.width) + ".gif";
        scrollingAnimation(g.width, g.height, g.frames).save(path);
        bench(g.name, {path}, dir, job, repeats);
    }
    bench("the bundled sample", {std::string(VIRELOOP_SOURCE_DIR) + "/samples/sample.gif"}, dir, job, repeats);
    std::vector<std::string> suite;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::string(VIRELOOP_SHARED_DIR) + "/corpus/gif-test-suite", ec))
        if (e.path().extension() == ".gif")
            suite.push_back(e.path().string());
    std::sort(suite.begin(), suite.end());
    if (!suite.empty())
        bench(("the GIF test suite, " + std::to_string(suite.size()) + " files").c_str(), suite, dir, job, repeats);
    std::filesystem::remove_all(dir, ec);
    return 0;
}
