// Time and memory of the hostile inputs that cost most per input byte: huge
// screens, tens of thousands of tiny frames, tiny frames over a large screen,
// giant extensions, LZW streams that never end or never stop repeating their
// longest string, and huge images declared on a tiny screen; and the PNG
// side's: huge IHDR sizes, zlib bombs in IDAT, an acTL announcing 2^31 - 1
// frames, and long chains of chunks.
//
// Every conversion runs in a fresh process (this program started again with
// --run), so that its peak resident size (getrusage of the child) is its own;
// it includes the program's own few MiB (see the refused 65535 x 65535 row).
// The report gives each input's size, wall time, time per input byte and per
// frame, and peak memory; then the slowest input, the costliest per byte, and
// the peak memory of the largest screen the budget accepts against the budget.
//
//   ninja -C build-h5 hostile_bench && build-h5/bench/hostile_bench [BUDGET_MIB [NAME_PART]]
// With NAME_PART, only the inputs whose names contain it ("PNG").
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

#include <zlib.h>

#include "convert/conversion.h"
#include "support/gif_writer.h"
#include "support/png_writer.h"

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

// A zlib stream of `bytes` zero bytes at level 9, made in pieces (about
// 1 KiB of stream per MiB).
std::vector<uint8_t> zeroStream(uint64_t bytes) {
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK)
        return {};
    const std::vector<uint8_t> zeros(1 << 20);
    std::vector<uint8_t> out, buffer(1 << 16);
    uint64_t left = bytes;
    int flush = Z_NO_FLUSH;
    do {
        if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
            const uint64_t n = std::min<uint64_t>(left, zeros.size());
            z.next_in = const_cast<Bytef*>(zeros.data());
            z.avail_in = static_cast<uInt>(n);
            left -= n;
            if (left == 0)
                flush = Z_FINISH;
        }
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        const int r = deflate(&z, flush);
        out.insert(out.end(), buffer.data(), z.next_out);
        if (r == Z_STREAM_END)
            break;
    } while (true);
    deflateEnd(&z);
    return out;
}

// An RGBA image of w x h whose one IDAT holds a stream of `bytes` zeros
// (rows of filter 0 and transparent black; more than the image takes when
// bytes exceeds h * (4 w + 1)).
std::vector<uint8_t> pngOfZeros(uint32_t w, uint32_t h, uint64_t bytes) {
    vltest::PngWriter png;
    return png.ihdr(w, h, 8, 6).idat(zeroStream(bytes)).iend().bytes();
}

// An APNG announcing `announced` frames over a w x h canvas that holds
// `frames` of them: a transparent first frame, then 1 x 1 frames walking
// over the canvas, each disposed to the background.
std::vector<uint8_t> tinyPngFrames(uint32_t w, uint32_t h, uint32_t frames, uint32_t announced) {
    vltest::PngWriter png;
    png.ihdr(w, h, 8, 6).actl(announced, 0).fctl({w, h, 0, 0, 1, 50, 0, 0}).idat(zeroStream(uint64_t{h} * (4 * w + 1)));
    vltest::PngSamples pixel(1, 1, 4);
    for (uint32_t f = 1; f < frames; ++f) {
        pixel.samples = {static_cast<uint16_t>(f % 256), 40, 90, 255};
        png.fctl({1, 1, (f * 37) % w, (f * 11) % h, 1, 50, 1, 0}).fdat(vltest::imageStream(pixel, 8));
    }
    return png.iend().bytes();
}

// A 64 x 64 RGBA image after `chunks` ancillary chunks of a type, each
// holding `data` (a safe-to-copy one is kept for the output, tEXt is kept as
// text, an unsafe-to-copy one is dropped).
std::vector<uint8_t> chunkChain(const char* type, const std::vector<uint8_t>& data, uint32_t chunks) {
    vltest::PngWriter png;
    png.ihdr(64, 64, 8, 6);
    for (uint32_t i = 0; i < chunks; ++i)
        png.chunk(type, data);
    return png.idat(zeroStream(64 * (4 * 64 + 1))).iend().bytes();
}

// A side x side RGBA image of varied samples, its data in IDAT chunks of one
// byte each.
std::vector<uint8_t> byteChunks(uint32_t side) {
    vltest::PngWriter png;
    png.ihdr(side, side, 8, 6);
    return png.idat(vltest::imageStream(vltest::patternSamples(side, side, 4, 8, 1), 8), 1).iend().bytes();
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
        {"PNG IHDR 2147483647 x 2147483647", [] { return pngOfZeros(0x7FFFFFFF, 0x7FFFFFFF, 1000); }, 1},
        {"PNG IHDR 65535 x 65535, 4 MiB of rows", [] { return pngOfZeros(65535, 65535, 1 << 22); }, 1},
        {"PNG IHDR 16384 x 16384, rows of zeros", [] { return pngOfZeros(16384, 16384, 16384ull * (4 * 16384 + 1)); },
         1},
        {"PNG 4096 x 4096, zlib bomb of 4 GiB in IDAT", [] { return pngOfZeros(4096, 4096, uint64_t{4} << 30); }, 1},
        {"PNG 16 x 16, zlib bomb of 1 GiB in IDAT", [] { return pngOfZeros(16, 16, uint64_t{1} << 30); }, 1},
        {"APNG acTL of 2^31 - 1 frames, 3 present", [] { return tinyPngFrames(64, 64, 3, 0x7FFFFFFF); }, 3},
        {"APNG acTL of 2^31 - 1 frames, 2000 present on 2048 x 2048",
         [] { return tinyPngFrames(2048, 2048, 2000, 0x7FFFFFFF); }, 2000},
        {"APNG of 2000 frames of 1 x 1 on 2048 x 2048", [] { return tinyPngFrames(2048, 2048, 2000, 2000); }, 2000},
        {"PNG after 1000000 safe-to-copy chunks of 1 byte", [] { return chunkChain("vpAg", {1}, 1000000); }, 1},
        {"PNG after 1000000 empty unsafe-to-copy chunks", [] { return chunkChain("vpAG", {}, 1000000); }, 1},
        {"PNG after 1000000 tEXt chunks of 2 bytes", [] { return chunkChain("tEXt", {'k', 0}, 1000000); }, 1},
        {"PNG 512 x 512, its data in 1-byte IDAT chunks", [] { return byteChunks(512); }, 1},
    };

    std::printf("budget %llu MiB\n", static_cast<unsigned long long>(budget >> 20));
    std::printf("%-62s %10s %6s %9s %10s %11s %9s\n", "input", "bytes", "result", "seconds", "ns/byte", "us/frame",
                "peak MiB");
    const Case* slowest = nullptr;
    const Case* costliest = nullptr;
    double slowestSeconds = 0, costliestPerByte = 0;
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Case& c : cases) {
        if (std::string(c.name).find(only) == std::string::npos)
            continue;
        const size_t bytes = buildInChild(c.build, input);
        if (bytes == 0)
            return 1;
        const Outcome o = runIsolated(self, input, "/dev/null", c.method, budget);
        const double perByte = o.seconds * 1e9 / double(bytes);
        std::printf("%-62s %10zu %6d %9.3f %10.1f %11.1f %9.1f%s%s\n", c.name, bytes, o.result, o.seconds, perByte,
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
