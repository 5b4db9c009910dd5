// Output sizes of the optimisation levels, beside other ways of storing the
// same animations. For every GIF of each group (the benchmark corpus made by
// bench/make_corpus.sh, the shared GIF test suite, generated animations of
// every kind) it converts with the default method at -O1, -O2, -O3 and -O2
// with merged frames, and for the ablation -O2 with each lever turned off in
// turn; it runs gifsicle -O3, gif2webp -min_size (lossless, the smallest it
// finds) and ffmpeg's APNG writer when they are installed. It prints
// Markdown tables: per level the total bytes, the ratio to -O1, the CPU
// time, the files smaller than gifsicle's GIF, the outputs that are
// frame-exact, the files larger than at -O1 and (-O2, -O3) larger than at
// the level below; which lever won most; and a line per file.
//
// Frame-exact: the -O1 output is converted once more with the converter's
// own verification (every frame compared with the GIF's); the test
// support's renderer then renders it, and every other output must render to
// the same frames (merged output: the same timeline, identical consecutive
// frames joined and their delays added).
//
// CPU time: each conversion runs with threads = 1, so all its work is on the
// calling thread, whose CPU clock is read; the files are spread over -j
// worker threads.
//
//   build/bench/size_bench [-j JOBS] [--no-ablation] [--no-level3] [CORPUS_DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "apng/compression_methods.h"
#include "convert/conversion.h"
#include "support/animation_kinds.h"
#include "support/apng_reader.h"
#include "support/corpus.h"
#include "support/timeline.h"

// Builds a list of records, one per GIF, lets worker threads fill them, then prints Markdown from
// them. main finds the external tools and gathers inputs before any worker starts; each worker
// claims an index and passes that record to runFile, which writes to no other. In runFile the
// verified reference comes first, since later outputs are compared with it and a failure there
// ends the work on that file. Printing starts after all workers are joined, so the records need no
// lock. Tables go to stdout and progress to stderr, so stdout can be redirected to a file.
extern char** environ;

namespace {

using namespace vireloop;
namespace fs = std::filesystem;

// The levers of -O2 that the ablation turns off one at a time. A new lever
// in Levers gets a row here. Each row's output is made alone (level 0); -O2
// without a lever would still write -O1's output where that is smaller, so
// the row counts the smaller of the two, except the row that turns off that
// comparison itself: it counts -O2's own output.
struct LeverOff {
    const char* name;
    void (*off)(Levers&);
    bool lowerLevelsCompared = true;
};
constexpr LeverOff leversOff[] = {
    {"lower levels compared", [](Levers&) {}, false},
    {"palette order", [](Levers& l) { l.neighbourPalette = false; }},
    {"exact transparency", [](Levers& l) { l.exactTransparency = false; }},
    {"filters", [](Levers& l) { l.filters = 0; }},
    {"ranked finalists", [](Levers& l) { l.rankFinalists = false; }},
    {"best stream", [](Levers& l) { l.bestStream = false; }},
    {"bit depths", [](Levers& l) { l.packBits = false; }},
    {"one data chunk", [](Levers& l) { l.oneDataChunk = false; }},
    {"no tEXt", [](Levers& l) { l.noText = false; }},
};
// Sizes FileRun::ablation and doubles as the "no lever found" value in leverThatWon, being one
// past the last valid index.
constexpr size_t leverCount = std::size(leversOff);

// The outputs of the table, in its order.
enum Output { O1, O2, O3, O2Merged, Gif, Gifsicle, WebP, FfmpegApng, outputCount };
// Indexed by Output, so the order must follow the enum. A name left out would make the last entry
// a null pointer, which printGroup would hand to printf.
constexpr const char* outputNames[outputCount] = {
    "-O1", "-O2", "-O3", "-O2 --merge-frames", "the GIF", "gifsicle -O3", "lossless WebP (gif2webp)", "ffmpeg APNG"};
// Relies on the converter's own outputs standing first in the enum, up to O2Merged. A new one
// placed after that would be treated as another tool's output.
constexpr bool isOurs(int o) { return o <= O2Merged; }

// Filled by main before the workers start and only read afterwards, so all threads share one copy.
struct Options {
    unsigned jobs = 4;
    bool ablation = true, level3 = true;
    // Empty means no benchmark corpus group; if several folders are given, the last one counts.
    std::string corpus;
};

struct Result {
    bool done = false;       // the output exists
    uint64_t bytes = 0;
    double cpu = 0;          // seconds
    // Stays false for gifsicle and WebP, whose outputs are not rendered here; the group table
    // prints "not checked" for them.
    bool exact = false;      // renders to the verified -O1 output's frames
};

struct FileRun {
    std::string group, name, path;
    uint64_t gifBytes = 0;
    std::string kind;        // colour type of the -O1 output and frame count
    std::string failure;     // why the verified -O1 conversion failed, if it did
    Result out[outputCount];
    uint64_t ablation[leverCount] = {}; // -O2 bytes with that lever off; 0: not run
    double ablationCpu[leverCount] = {};
};

FileRun fileRun(const std::string& group, const std::string& name, const std::string& path) {
    FileRun run;
    run.group = group;
    run.name = name;
    run.path = path;
    return run;
}

// The clock belongs to the calling thread, so a difference of two readings means something only
// when both were taken on the same thread.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Tries each colon-separated folder in turn. With "/usr/bin:/bin" the first piece is 0 to 8, the
// next starts at 9 and ends at 13, the clamped npos; start then becomes 14 and the loop ends.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Runs a program with its output thrown away; true when it exits with 0.
// cpu: the child's user and system time.
bool runTool(const std::vector<std::string>& args, double& cpu) {
    // The pointers borrow the strings in args, which outlive the child's start. The cast is needed
    // because posix_spawnp takes char* for historical reasons and does not write to the strings.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument list has no length, so a null pointer must end it.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With the null device as standard input, a tool that asks a question reads end of file
    // instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Searches PATH itself, and reports failure through its return value, not through errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage{};
    // Waiting for this pid alone keeps workers from collecting each other's children, and the
    // usage returned is this child's. A wait interrupted by a signal is repeated.
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return false;
    cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // A tool killed by a signal has no exit code, so WIFEXITED is tested first and such a run
    // counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A missing file gives 0 instead of an exception, so callers can ask for the size even after a
// failed conversion.
uint64_t fileBytes(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// Converts with the default method on the calling thread.
bool convert(const std::string& in, const std::string& out, const Levers& levers, bool merge, bool verify,
             double& cpu, std::string* reason = nullptr) {
    NullProgressSink sink;
    ConversionRequest request; // the default method and count
    request.levers = levers;
    request.mergeFrames = merge;
    request.threads = 1;
    request.verify = verify;
    const double start = threadCpuSeconds();
    const ConversionReport report = runConversion(in, out, request, sink);
    const bool ok = report.ok();
    cpu = threadCpuSeconds() - start;
    if (!ok && reason)
        *reason = report.reason;
    return ok;
}

// Builds the text from the parsed header fields and chunks. A palette takes three bytes per
// colour, so 48 bytes of PLTE at bit depth 4 with one frame give "palette 16 4-bit, 1 frame".
std::string describe(const vltest::ApngFile& f) {
    std::string kind;
    switch (f.colorType) {
    case 0: kind = "grey"; break;
    case 2: kind = "RGB"; break;
    case 3: kind = "palette " + std::to_string(f.plte.size() / 3); break;
    case 4: kind = "grey+alpha"; break;
    case 6: kind = "RGBA"; break;
    default: kind = "type " + std::to_string(f.colorType);
    }
    if (f.bitDepth != 8)
        kind += " " + std::to_string(f.bitDepth) + "-bit";
    if (!f.trns.empty())
        kind += " key";
    return kind + ", " + std::to_string(f.frames.size()) + (f.frames.size() == 1 ? " frame" : " frames");
}

// The reference: the verified -O1 output, rendered.
struct Reference {
    // The frames serve the frame-by-frame comparison and shown the timeline comparison, which both
    // modes of matches use.
    uint32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<vltest::Shown> shown;
};

// True when png renders to the reference's frames (merged: its timeline).
bool matches(const std::string& pngPath, const Reference& ref, bool sameFrames) {
    const vltest::ApngFile file = vltest::parseApng(vltest::readFile(pngPath));
    std::vector<std::vector<uint8_t>> frames;
    // The size must agree before any pixels are compared, because the comparisons below use the
    // reference's width and height for both sides.
    if (!file.ok || file.width != ref.width || file.height != ref.height || !vltest::renderApng(file, frames))
        return false;
    if (sameFrames) {
        // Equal counts keep ref.frames[i] in range in the loop below.
        if (frames.size() != ref.frames.size())
            return false;
        for (size_t i = 0; i < frames.size(); ++i)
            if (!vltest::compareRgba(frames[i], ref.frames[i], ref.width, ref.height).empty())
                return false;
    }
    std::vector<vltest::Shown> shown;
    // Runs in both modes, so an output with the right pictures must also agree with the
    // reference's timeline. An empty text from the comparison means no difference.
    return vltest::apngTimeline(vltest::readFile(pngPath), shown) &&
           vltest::compareTimelines(shown, ref.shown, ref.width, ref.height).empty();
}

// A tool marked false is skipped by runFile, which leaves its Result not done and its row "not
// run".
struct Tools {
    bool gifsicle = false, gif2webp = false, ffmpeg = false;
};

void runFile(FileRun& run, const Options& options, const Tools& tools, const std::string& dir) {
    const std::string base = dir + "/" + std::to_string(std::hash<std::string>{}(run.path));
    run.gifBytes = fileBytes(run.path);
    run.out[Gif] = {true, run.gifBytes, 0, true};

    Reference ref;
    double cpu = 0;
    const std::string refPath = base + "-ref.png";
    if (!convert(run.path, refPath, leversOf(1), false, true, cpu, &run.failure))
        return;
    const vltest::ApngFile refFile = vltest::parseApng(vltest::readFile(refPath));
    run.kind = describe(refFile);
    std::string error;
    if (!refFile.ok || !vltest::renderApng(refFile, ref.frames, &error)) {
        run.failure = "the test renderer cannot read the -O1 output: " + (refFile.ok ? error : refFile.error);
        return;
    }
    ref.width = refFile.width;
    ref.height = refFile.height;
    if (!vltest::apngTimeline(vltest::readFile(refPath), ref.shown, &error)) {
        run.failure = error;
        return;
    }
    fs::remove(refPath);

    const struct {
        Output output;
        int level;
        bool merge;
    } levels[] = {{O1, 1, false}, {O2, 2, false}, {O3, 3, false}, {O2Merged, 2, true}};
    for (const auto& l : levels) {
        if (l.output == O3 && !options.level3)
            continue;
        const std::string out = base + ".png";
        Result& r = run.out[l.output];
        r.done = convert(run.path, out, leversOf(l.level), l.merge, false, r.cpu);
        r.bytes = fileBytes(out);
        r.exact = r.done && matches(out, ref, !l.merge);
        fs::remove(out);
    }
    if (options.ablation)
        for (size_t k = 0; k < leverCount; ++k) {
            Levers levers = leversOf(2);
            levers.level = 0;
            leversOff[k].off(levers);
            const std::string out = base + "-ablation.png";
            if (convert(run.path, out, levers, false, false, run.ablationCpu[k])) {
                run.ablation[k] = fileBytes(out);
                if (leversOff[k].lowerLevelsCompared && run.out[O1].done)
                    run.ablation[k] = std::min(run.ablation[k], run.out[O1].bytes);
            }
            fs::remove(out);
        }

    if (tools.gifsicle) {
        Result& r = run.out[Gifsicle];
        r.done = runTool({"gifsicle", "-O3", run.path, "-o", base + ".gif"}, r.cpu);
        r.bytes = fileBytes(base + ".gif");
        fs::remove(base + ".gif");
    }
    if (tools.gif2webp) {
        Result& r = run.out[WebP];
        r.done = runTool({"gif2webp", "-min_size", run.path, "-o", base + ".webp"}, r.cpu);
        r.bytes = fileBytes(base + ".webp");
        fs::remove(base + ".webp");
    }
    if (tools.ffmpeg) {
        Result& r = run.out[FfmpegApng];
        r.done = runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", run.path, "-plays", "0", "-f", "apng",
                          base + "-ffmpeg.png"},
                         r.cpu);
        r.bytes = fileBytes(base + "-ffmpeg.png");
        r.exact = r.done && matches(base + "-ffmpeg.png", ref, false);
        fs::remove(base + "-ffmpeg.png");
    }
}

// The lever whose loss costs most bytes at -O2, or "none".
std::string leverThatWon(const FileRun& run, uint64_t* cost = nullptr) {
    // Takes the largest positive cost. With -O2 at 1000 bytes and ablations of 1040, 990 and 1040,
    // the costs are 40, skipped and 40, and the first lever wins because a tie does not replace
    // it. Testing for greater before subtracting keeps 990 - 1000 from wrapping to a huge unsigned
    // number, and also passes over entries of 0.
    size_t best = leverCount;
    uint64_t bestCost = 0;
    for (size_t k = 0; k < leverCount; ++k)
        if (run.ablation[k] > run.out[O2].bytes && run.ablation[k] - run.out[O2].bytes > bestCost) {
            best = k;
            bestCost = run.ablation[k] - run.out[O2].bytes;
        }
    if (cost)
        *cost = bestCost;
    return best == leverCount ? "none" : leversOff[best].name;
}

std::string thousands(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string s;
    // A comma goes before each digit that has a multiple of three digits from itself to the end:
    // 1234567 gets them at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The test i > 0
    // stops 123456 from starting with one.
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            s += ',';
        s += digits[i];
    }
    return s;
}

std::string fixed(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

void printGroup(const std::string& group, const std::vector<FileRun>& runs, const Options& options) {
    std::vector<const FileRun*> files;
    for (const FileRun& r : runs)
        if (r.group == group)
            files.push_back(&r);
    if (files.empty())
        return;
    uint64_t gifBytes = 0;
    for (const FileRun* f : files)
        gifBytes += f->gifBytes;
    std::printf("\n### %s: %zu files, %s bytes of GIF\n\n", group.c_str(), files.size(), thousands(gifBytes).c_str());
    std::vector<const FileRun*> failed;
    for (const FileRun* f : files)
        if (!f->failure.empty())
            failed.push_back(f);
    for (const FileRun* f : failed)
        std::printf("- %s: the verified -O1 conversion failed (%s); not counted\n", f->name.c_str(), f->failure.c_str());
    if (!failed.empty())
        std::printf("\n");

    std::printf("| output | bytes | ratio to -O1 | CPU s (to -O1) | smaller than gifsicle -O3 | frame-exact | larger than -O1 "
                "| larger than the level below |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    uint64_t o1Bytes = 0;
    double o1Cpu = 0;
    for (const FileRun* f : files)
        if (f->failure.empty()) {
            o1Bytes += f->out[O1].bytes;
            o1Cpu += f->out[O1].cpu;
        }
    for (int o = 0; o < outputCount; ++o) {
        uint64_t bytes = 0;
        double cpu = 0;
        size_t done = 0, exact = 0, smaller = 0, compared = 0, counted = 0, larger = 0, largerThanBelow = 0;
        // -O2 is compared with -O1, -O3 with -O2.
        const int below = o == O2 ? O1 : o == O3 ? O2 : -1;
        for (const FileRun* f : files) {
            if (!f->failure.empty())
                continue;
            ++counted;
            const Result& r = f->out[o];
            if (!r.done)
                continue;
            ++done;
            bytes += r.bytes;
            cpu += r.cpu;
            exact += r.exact;
            larger += f->out[O1].done && r.bytes > f->out[O1].bytes;
            largerThanBelow += below >= 0 && f->out[below].done && r.bytes > f->out[below].bytes;
            if (f->out[Gifsicle].done) {
                ++compared;
                smaller += r.bytes < f->out[Gifsicle].bytes;
            }
        }
        if (done == 0) {
            std::printf("| %s | not run | | | | | | |\n", outputNames[o]);
            continue;
        }
        const std::string cpuText =
            o == Gif ? "" : fixed(cpu, 1) + (o1Cpu > 0 ? " (" + fixed(cpu / o1Cpu, 1) + " x)" : "");
        const std::string of = done < counted ? " (" + std::to_string(done) + " files)" : "";
        const std::string exactText = isOurs(o) || o == FfmpegApng
                                          ? std::to_string(exact) + " / " + std::to_string(done)
                                          : (o == Gif ? "" : "not checked");
        const std::string belowText = below >= 0 ? std::to_string(largerThanBelow) : "";
        std::printf("| %s | %s%s | %s | %s | %s | %s | %zu | %s |\n", outputNames[o], thousands(bytes).c_str(), of.c_str(),
                    o1Bytes ? fixed(double(bytes) / double(o1Bytes), 3).c_str() : "-",
                    cpuText.c_str(),
                    o == Gifsicle || compared == 0 ? ""
                                                   : (std::to_string(smaller) + " / " + std::to_string(compared)).c_str(),
                    exactText.c_str(), larger, belowText.c_str());
    }

    if (options.ablation) {
        std::printf("\n| lever (-O2 without it) | files it won most | bytes its loss costs | CPU s of its output made alone |\n"
                    "|---|---:|---:|---:|\n");
        for (size_t k = 0; k < leverCount; ++k) {
            size_t won = 0;
            int64_t cost = 0;
            double cpu = 0;
            for (const FileRun* f : files) {
                if (!f->failure.empty() || f->ablation[k] == 0)
                    continue;
                won += leverThatWon(*f) == leversOff[k].name;
                cost += int64_t(f->ablation[k]) - int64_t(f->out[O2].bytes);
                cpu += f->ablationCpu[k];
            }
            std::printf("| %s | %zu | %s%s | %s |\n", leversOff[k].name, won, cost < 0 ? "-" : "",
                        thousands(uint64_t(cost < 0 ? -cost : cost)).c_str(), fixed(cpu, 1).c_str());
        }
    }
}

void printFiles(const std::vector<FileRun>& runs) {
    std::printf("\n### Per file (bytes)\n\n");
    std::printf("| file | -O1 output | GIF | gifsicle -O3 | WebP | -O1 | -O2 | -O3 | -O2 merged | lever that won most |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (const FileRun& f : runs) {
        if (!f.failure.empty()) {
            std::printf("| %s/%s | failed: %s | %s | | | | | | | |\n", f.group.c_str(), f.name.c_str(),
                        f.failure.c_str(), thousands(f.gifBytes).c_str());
            continue;
        }
        auto cell = [&](Output o) {
            const Result& r = f.out[o];
            // The explicit std::string gives both returns the same type, which the lambda's
            // deduced return type requires.
            if (!r.done)
                return std::string("-");
            return thousands(r.bytes) + (isOurs(o) && !r.exact ? " NOT EXACT" : "");
        };
        uint64_t cost = 0;
        // The cost is 0 exactly when the answer is "none", and the bracketed number is then left
        // out.
        const std::string lever = leverThatWon(f, &cost);
        std::printf("| %s/%s | %s | %s | %s | %s | %s | %s | %s | %s | %s%s |\n", f.group.c_str(), f.name.c_str(),
                    f.kind.c_str(), cell(Gif).c_str(), cell(Gifsicle).c_str(), cell(WebP).c_str(), cell(O1).c_str(),
                    cell(O2).c_str(), cell(O3).c_str(), cell(O2Merged).c_str(), lever.c_str(),
                    cost ? (" (" + thousands(cost) + ")").c_str() : "");
    }
}

std::vector<std::string> gifsIn(const std::string& dir) {
    std::vector<std::string> paths;
    std::error_code ec;
    // A folder that cannot be opened yields an empty list instead of an exception. Subfolders are
    // not searched, and the ending must be lower-case .gif.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".gif")
            paths.push_back(e.path().string());
    // Directory order is unspecified; sorting keeps the per-file table in the same order from run
    // to run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc)
            options.jobs = unsigned(std::max(1, std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--no-ablation") == 0)
            options.ablation = false;
        else if (std::strcmp(argv[i], "--no-level3") == 0)
            options.level3 = false;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [-j JOBS] [--no-ablation] [--no-level3] [CORPUS_DIR]\n", argv[0]);
            return 2;
        } else
            options.corpus = argv[i];
    }
    const Tools tools{onPath("gifsicle"), onPath("gif2webp"), onPath("ffmpeg")};
    char tmpl[] = "/tmp/vl-size-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;

    std::vector<FileRun> runs;
    std::vector<std::string> groups;
    if (!options.corpus.empty()) {
        groups.push_back("benchmark corpus");
        for (const std::string& p : gifsIn(options.corpus))
            runs.push_back(fileRun(groups.back(), fs::path(p).stem().string(), p));
    }
    if (const auto suite = vltest::corpusDir()) {
        groups.push_back("shared suite");
        for (const std::string& p : gifsIn(*suite))
            runs.push_back(fileRun(groups.back(), fs::path(p).stem().string(), p));
    }
    groups.push_back("generated kinds");
    fs::create_directories(dir + "/kinds");
    std::vector<vltest::AnimationKind> kinds = vltest::animationKinds();
    kinds.push_back(vltest::photoAnimation());
    for (const vltest::AnimationKind& k : kinds) {
        const std::string p = dir + "/kinds/" + k.name + ".gif";
        k.gif.save(p);
        runs.push_back(fileRun(groups.back(), k.name, p));
    }

    // The largest files first, so that the workers finish together.
    std::vector<size_t> order(runs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return fileBytes(runs[a].path) > fileBytes(runs[b].path); });
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::min<size_t>(options.jobs, runs.size()); ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < order.size();) {
                runFile(runs[order[i]], options, tools, dir);
                std::fprintf(stderr, "\r%zu / %zu files", ++finished, runs.size());
            }
        });
    for (std::thread& t : workers)
        t.join();
    std::fprintf(stderr, "\n");

    std::printf("## Size benchmark\n\n");
    const CompressionMethodInfo& method = compressionMethods[defaultMethod];
    std::printf("Method %s (%d %s), one thread per conversion; CPU in seconds.", method.name, method.defaultCount,
                method.countName ? method.countName : "");
    std::printf(" Frame-exact: renders to the frames of the verified -O1 output (merged: the same timeline).\n");
    for (const char* missing : {tools.gifsicle ? nullptr : "gifsicle", tools.gif2webp ? nullptr : "gif2webp (webp)",
                                tools.ffmpeg ? nullptr : "ffmpeg"})
        if (missing)
            std::printf("%s is not installed: its row is empty.\n", missing);
    for (const std::string& g : groups)
        printGroup(g, runs, options);
    printFiles(runs);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
