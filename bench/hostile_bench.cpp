// Time and memory of the hostile inputs that cost most per input byte: huge
// screens, tens of thousands of tiny frames, tiny frames over a large screen,
// giant extensions, LZW streams that never end or never stop repeating their
// longest string, and huge images declared on a tiny screen.
//
// Every conversion runs in a fresh process (this program started again with
// --run), so that its peak resident size (getrusage of the child) is its own;
// it includes the program's own few MiB (see the refused 65535 x 65535 row).
// The report gives each input's size, wall time, time per input byte and per
// frame, and peak memory; then the slowest input, the costliest per byte, and
// the peak memory of the largest screen the budget accepts against the budget.
//
//   ninja -C build-h5 hostile_bench && build-h5/bench/hostile_bench [BUDGET_MIB]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "convert/conversion.h"
#include "support/gif_writer.h"

namespace {

using vltest::GifImage;
using vltest::GifWriter;


const std::vector<vltest::Rgb>& four() {
    static const std::vector<vltest::Rgb> table = vltest::distinctColors(4);
    return table;
}

// `frames` images of 1 x 1 walking over a w x h screen, with the given GIF disposal.
std::vector<uint8_t> tinyFrames(uint16_t w, uint16_t h, int frames, int disposal) {
    GifWriter gif(w, h);
    gif.globalTable(four()).loop(0);
    for (int f = 0; f < frames; ++f) {
        gif.graphicControl({disposal, false, 0, 2});
        gif.image(vltest::imageAt(static_cast<uint16_t>((f * 37) % w), static_cast<uint16_t>((f * 11) % h), 1, 1,
                      {static_cast<uint8_t>(f % 4)}));
    }
    return gif.trailer().bytes();
}

std::vector<uint8_t> giantExtension(size_t bytes) {
    const std::vector<std::vector<uint8_t>> blocks(bytes / 255, std::vector<uint8_t>(255, 'x'));
    return GifWriter(4, 4).globalTable(four()).extension(0xFE, blocks).image(vltest::imageAt(0, 0, 4, 4,
                                                                                  std::vector<uint8_t>(16, 1)))
        .trailer()
        .bytes();
}

// Image data of nothing but clear codes (minimum code size 2, three bits
// each) up to the end of the file: the decoder works through every code and
// never fills a pixel.
std::vector<uint8_t> endlessClearCodes(size_t bytes) {
    GifWriter gif(4, 4);
    gif.globalTable(four());
    std::vector<uint8_t> data{2};
    const uint8_t pattern[3] = {0x24, 0x49, 0x92}; // 4, 4, 4, ... packed LSB first
    for (size_t n = 0; n + 256 <= bytes; n += 256) {
        data.push_back(255);
        for (int k = 0; k < 255; ++k)
            data.push_back(pattern[k % 3]);
    }
    GifImage i = vltest::imageAt(0, 0, 4, 4, {});
    i.rawData = std::move(data);
    return gif.image(i).bytes();
}

// One run of one colour over a declared w x h image on a 64 x 64 screen,
// coded without clear codes so that later codes stand for about 4000 pixels.
std::vector<uint8_t> maximalStrings(uint16_t w, uint16_t h) {
    GifImage i = vltest::imageAt(0, 0, w, h, std::vector<uint8_t>(size_t{w} * h, 0));
    i.lzw.minCodeSize = 2;
    i.lzw.clearWhenFull = false;
    return GifWriter(64, 64).globalTable(four()).image(i).trailer().bytes();
}

// Full-screen frames whose data are maximal-length strings of one colour
// (the colour alternates, so every pixel changes every frame): the most
// pixels a byte of LZW data can paint, each frame then measured and
// compressed over the whole canvas.
std::vector<uint8_t> maximalStringFrames(uint16_t side, int frames) {
    GifWriter gif(side, side);
    gif.globalTable(four()).loop(0);
    for (int f = 0; f < frames; ++f) {
        GifImage i = vltest::imageAt(0, 0, side, side, std::vector<uint8_t>(size_t{side} * side, static_cast<uint8_t>(f % 2)));
        i.lzw.minCodeSize = 2;
        i.lzw.clearWhenFull = false;
        gif.image(i);
    }
    return gif.trailer().bytes();
}

// Images that declare the largest size but carry one pixel of data, each
// disposed (2: cleared to the background) over its declared rectangle.
std::vector<uint8_t> hugeDeclaredFrames(uint16_t side, int frames) {
    GifWriter gif(side, side);
    gif.globalTable(four()).loop(0);
    for (int f = 0; f < frames; ++f) {
        gif.graphicControl({2, false, 0, 2});
        gif.image(vltest::imageAt(0, 0, 65535, 65535, {static_cast<uint8_t>(1 + f % 3)}));
    }
    return gif.trailer().bytes();
}

// Two images with 512 colours in all, so the output is RGB (3 bytes a pixel):
// the most memory a screen of this size can ask for.
std::vector<uint8_t> rgbScreen(uint16_t side) {
    std::vector<uint8_t> all(256);
    for (int j = 0; j < 256; ++j)
        all[size_t(j)] = static_cast<uint8_t>(j);
    GifWriter gif(side, side);
    gif.globalTable(vltest::distinctColors(256));
    gif.image(vltest::imageAt(0, 0, 16, 16, all));
    GifImage second = vltest::imageAt(16, 0, 16, 16, all);
    second.localTable = vltest::distinctColors(512);
    second.localTable.erase(second.localTable.begin(), second.localTable.begin() + 256);
    return gif.image(second).trailer().bytes();
}

struct Outcome {
    int result = -1;       // 0 or 1 from the conversion; -1: the child did not end normally
    std::string reason;
    double seconds = 0;
    long peakKiB = 0;
};

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Runs one conversion in a fresh process; its reason comes back on a pipe.
Outcome runIsolated(const std::string& self, const std::string& input, const std::string& output,
                    vireloop::CompressionMethod method, uint64_t budget) {
    int pipeFds[2];
    Outcome o;
    if (pipe(pipeFds) != 0)
        return o;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDOUT_FILENO);
        const std::string m = std::to_string(int(method)), b = std::to_string(budget);
        execl(self.c_str(), self.c_str(), "--run", input.c_str(), output.c_str(), m.c_str(), b.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    char text[512];
    ssize_t n;
    while ((n = read(pipeFds[0], text, sizeof text)) > 0)
        o.reason.append(text, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status) && WEXITSTATUS(status) <= 1)
        o.result = WEXITSTATUS(status);
    return o;
}

int childMain(char** argv) {
    vireloop::NullProgressSink sink;
    vireloop::ConversionRequest request;
    request.method = vireloop::CompressionMethod(std::atoi(argv[4]));
    request.iterations = 1;
    request.memoryBudget = std::strtoull(argv[5], nullptr, 10);
    const vireloop::ConversionReport report = vireloop::runConversion(argv[2], argv[3], request, sink);
    std::fputs(report.reason.c_str(), stdout);
    return report.ok() ? 0 : 1;
}

// Builds an input in a child process and writes it to path, so that this
// process stays small and the conversions it starts inherit nothing large
// (a forked child's peak resident size counts what it shared before exec).
// Returns the file's size, 0 on failure.
size_t buildInChild(const std::function<std::vector<uint8_t>()>& build, const std::string& path) {
    const pid_t child = fork();
    if (child == 0)
        _exit(writeFile(path, build()) ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size > 0 ? size_t(size) : 0;
}

struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> build;
    int frames;
    vireloop::CompressionMethod method = vireloop::MethodZlib;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--run")
        return childMain(argv);
    const uint64_t budget = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024) << 20;
    const std::string self = "/proc/self/exe";
    char folderTemplate[] = "/tmp/vireloop-hostile-XXXXXX";
    const char* folderName = mkdtemp(folderTemplate);
    if (folderName == nullptr)
        return 1;
    const std::string folder = folderName, input = folder + "/in.gif";

    const Case cases[] = {
        {"screen 65535 x 65535, one 1 x 1 image", [] { return tinyFrames(65535, 65535, 1, 0); }, 1},
        {"20000 frames of 1 x 1 on 64 x 64", [] { return tinyFrames(64, 64, 20000, 0); }, 20000},
        {"2000 frames of 1 x 1 on 1024 x 1024", [] { return tinyFrames(1024, 1024, 2000, 0); }, 2000},
        {"2000 frames of 1 x 1 on 2048 x 2048", [] { return tinyFrames(2048, 2048, 2000, 0); }, 2000},
        {"500 frames of 1 x 1 on 4096 x 4096", [] { return tinyFrames(4096, 4096, 500, 0); }, 500},
        {"2000 frames of 1 x 1 on 2048 x 2048, restore previous",
         [] { return tinyFrames(2048, 2048, 2000, 3); }, 2000},
        {"2000 frames of 1 x 1 on 2048 x 2048, 7zip", [] { return tinyFrames(2048, 2048, 2000, 0); }, 2000,
         vireloop::Method7zip},
        {"screen 4096 x 4096, one 1 x 1 image, zlib", [] { return tinyFrames(4096, 4096, 1, 0); }, 1},
        {"screen 4096 x 4096, one 1 x 1 image, 7zip", [] { return tinyFrames(4096, 4096, 1, 0); }, 1,
         vireloop::Method7zip},
        {"screen 4096 x 4096, one 1 x 1 image, zopfli", [] { return tinyFrames(4096, 4096, 1, 0); }, 1,
         vireloop::MethodZopfli},
        {"20 full frames of maximal-length strings on 4096 x 4096", [] { return maximalStringFrames(4096, 20); }, 20},
        {"500 declared 65535 x 65535 images of one pixel, disposal 2, on 4096 x 4096",
         [] { return hugeDeclaredFrames(4096, 500); }, 500},
        {"comment extension of 64 MiB", [] { return giantExtension(size_t{64} << 20); }, 1},
        {"64 MiB of clear codes without end", [] { return endlessClearCodes(size_t{64} << 20); }, 1},
        {"maximal-length strings, 8192 x 8192 image on 64 x 64",
         [] { return maximalStrings(8192, 8192); }, 1},
        {"65535 x 65535 image on a 2 x 2 screen",
         [] {
             return GifWriter(2, 2).globalTable(four()).image(vltest::imageAt(0, 0, 65535, 65535,
                                                                   std::vector<uint8_t>(1 << 20, 1)))
                 .trailer()
                 .bytes();
         },
         1},
    };

    std::printf("budget %llu MiB\n", static_cast<unsigned long long>(budget >> 20));
    std::printf("%-58s %10s %6s %9s %10s %11s %9s\n", "input", "bytes", "result", "seconds", "ns/byte", "us/frame",
                "peak MiB");
    const Case* slowest = nullptr;
    const Case* costliest = nullptr;
    double slowestSeconds = 0, costliestPerByte = 0;
    for (const Case& c : cases) {
        const size_t bytes = buildInChild(c.build, input);
        if (bytes == 0)
            return 1;
        const Outcome o = runIsolated(self, input, "/dev/null", c.method, budget);
        const double perByte = o.seconds * 1e9 / double(bytes);
        std::printf("%-58s %10zu %6d %9.3f %10.1f %11.1f %9.1f%s%s\n", c.name, bytes, o.result, o.seconds, perByte,
                    o.seconds * 1e6 / c.frames, double(o.peakKiB) / 1024, o.reason.empty() ? "" : "  ",
                    o.reason.c_str());
        if (o.seconds > slowestSeconds) {
            slowestSeconds = o.seconds;
            slowest = &c;
        }
        if (perByte > costliestPerByte) {
            costliestPerByte = perByte;
            costliest = &c;
        }
    }
    if (slowest != nullptr)
        std::printf("slowest: %s, %.3f s\n", slowest->name, slowestSeconds);
    if (costliest != nullptr)
        std::printf("costliest per input byte: %s, %.1f ns/byte\n", costliest->name, costliestPerByte);

    // The largest square RGB screen the budget accepts: a refusal comes
    // before the output is opened, so an output in a missing folder tells
    // acceptance apart without doing the work.
    const std::string nowhere = folder + "/missing/out.png";
    uint32_t low = 16, high = 65535;
    while (low < high) {
        const uint32_t mid = (low + high + 1) / 2;
        if (!writeFile(input, rgbScreen(static_cast<uint16_t>(mid))))
            return 1;
        const Outcome o = runIsolated(self, input, nowhere, vireloop::MethodZlib, budget);
        if (o.reason.rfind("the output file cannot be created", 0) == 0)
            low = mid;
        else
            high = mid - 1;
    }
    if (!writeFile(input, rgbScreen(static_cast<uint16_t>(low))))
        return 1;
    const Outcome o = runIsolated(self, input, "/dev/null", vireloop::MethodZlib, budget);
    std::printf("largest accepted RGB screen: %u x %u, result %d in %.3f s, peak %.1f MiB of a %llu MiB budget "
                "(%.0f %%)\n",
                low, low, o.result, o.seconds, double(o.peakKiB) / 1024, static_cast<unsigned long long>(budget >> 20),
                100.0 * double(o.peakKiB) * 1024 / double(budget));
    std::remove(input.c_str());
    rmdir(folder.c_str());
    return 0;
}
