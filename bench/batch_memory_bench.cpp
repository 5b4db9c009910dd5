// Peak memory of a batch under --max-memory: vireloop-cli converts a few
// large animations side by side as a child process, and the peak resident
// set of that process (ru_maxrss from wait4) is set beside the budget. The
// budget is for the whole run, so the peak should stay below it; without
// --max-memory the default budget (half of the physical memory) applies.
//
//   ninja -C build batch_memory_bench && build/bench/batch_memory_bench [THREADS [CLI]]
//
// CLI (default: the one built beside this benchmark) lets another build be
// measured the same way.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/gif_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every frame: a texture of 32 colours scrolling one pixel right and down,
// so that each frame's final compression works on the whole canvas. With
// rgb, every frame has 128 colours of its own (a local table), so that the
// animation has more than 256 and converts to RGB.
vltest::GifWriter scrollingAnimation(uint16_t width, uint16_t height, int frames, bool rgb = false) {
    vltest::GifWriter gif(width, height);
    const std::vector<vltest::Rgb> colours = vltest::distinctColors(128 * (frames + 1));
    gif.globalTable(std::vector<vltest::Rgb>(colours.begin(), colours.begin() + 32)).loop(0);
    for (int f = 0; f < frames; ++f) {
        vltest::GifImage img;
        img.width = width;
        img.height = height;
        if (rgb)
            img.localTable.assign(colours.begin() + 128 * (f + 1), colours.begin() + 128 * (f + 2));
        img.indices.resize(size_t{width} * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int u = x - f, v = y - f;
                const unsigned h = unsigned(u * 73 + v * 151) ^ unsigned((u / 8) * 31 + (v / 6) * 17);
                img.indices[size_t{width} * size_t(y) + size_t(x)] =
                    rgb ? uint8_t(((u / 5 + v / 7) & 3) * 32 + (h >> 3) % 32)
                        : uint8_t(((u / 5 + v / 7) & 3) * 4 + (h >> 3) % 7);
            }
        gif.graphicControl(vltest::GraphicControl{0, false, 0, 4}).image(img);
    }
    return gif.trailer();
}

struct Run {
    int status = -1;
    double seconds = 0;
    double peakMiB = 0;
};

// Runs the tool with these arguments, its output thrown away.
Run runTool(const std::string& cli, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cli.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    Run run;
    std::fflush(stdout); // nothing buffered is written twice
    const pid_t child = fork();
    if (child < 0)
        return run;
    if (child == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(126);
        execv(cli.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakMiB = double(usage.ru_maxrss) / 1024; // KiB
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

struct Batch {
    std::string title;
    std::vector<std::string> method; // method options
    std::vector<std::string> inputs;
};

} // namespace

int main(int argc, char** argv) {
    const std::string threads = argc > 1 ? argv[1] : "8";
    const std::string cli = argc > 2 ? argv[2] : VIRELOOP_CLI;
    char tmpl[] = "/tmp/vl-batch-memory-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::printf("vireloop-cli: %s, --threads %s\n", cli.c_str(), threads.c_str());

    Batch large{"6 RGB animations of 1600 x 1200, 4 frames, 7zip 15 passes", {}, {}};
    Batch zopfli{"6 animations of 640 x 480, 4 frames, Zopfli 1 iteration", {"-m", "zopfli", "-i", "1"}, {}};
    for (int i = 0; i < 6; ++i) {
        large.inputs.push_back(dir + "/large-" + std::to_string(i) + ".gif");
        zopfli.inputs.push_back(dir + "/zopfli-" + std::to_string(i) + ".gif");
    }
    // Written by a child: a forked child starts with its parent's resident
    // set, which would count in its peak, so this process stays small.
    if (const pid_t writer = fork(); writer == 0) {
        for (const std::string& path : large.inputs)
            scrollingAnimation(1600, 1200, 4, true).save(path);
        for (const std::string& path : zopfli.inputs)
            scrollingAnimation(640, 480, 4).save(path);
        _exit(0);
    } else if (writer < 0 || waitpid(writer, nullptr, 0) != writer) {
        return 1;
    }

    for (const Batch& batch : {large, zopfli}) {
        std::printf("\n%s\n%14s %14s %10s %10s %8s\n", batch.title.c_str(), "--max-memory", "peak RSS MiB", "wall s",
                    "converted", "within");
        for (const char* budget : {"", "1G", "400M", "200M", "100M"}) {
            std::vector<std::string> args = {"-q", "--threads", threads};
            args.insert(args.end(), batch.method.begin(), batch.method.end());
            if (*budget != '\0') {
                args.push_back("--max-memory");
                args.push_back(budget);
            }
            args.insert(args.end(), batch.inputs.begin(), batch.inputs.end());
            const Run r = runTool(cli, args);
            size_t converted = 0;
            for (const std::string& input : batch.inputs) {
                const std::string output = input.substr(0, input.size() - 4) + ".png";
                converted += std::filesystem::remove(output) ? 1u : 0u;
            }
            const double budgetMiB =
                *budget == '\0' ? 0 : std::atof(budget) * (budget[std::strlen(budget) - 1] == 'G' ? 1024 : 1);
            const std::string files = std::to_string(converted) + " of " + std::to_string(batch.inputs.size());
            std::printf("%14s %14.1f %10.2f %10s %8s%s\n", *budget == '\0' ? "(default)" : budget, r.peakMiB,
                        r.seconds, files.c_str(), budgetMiB == 0 ? "-" : (r.peakMiB <= budgetMiB ? "yes" : "NO"),
                        r.status > 1 ? ("   ended with status " + std::to_string(r.status)).c_str() : "");
            std::fflush(stdout);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
