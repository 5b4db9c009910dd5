// vireloop-cli: converts animated GIF files to APNG files from the command line.
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "apng/apng_encoder.h"
#include "apng/compression_methods.h"
#include "apng/worker_pool.h"
#include "cli/batch_plan.h"
#include "convert/conversion.h"
#include "convert/gif_info.h"
#include "convert/memory_budget.h"
#include "convert/output_path.h"
#include "tools_common/leftover_files.h"
#include "tools_common/stop_signals.h"
#include "vireloop/version.h"

namespace {

using namespace vireloop;

const char usageHead[] =
    "Usage: vireloop-cli [options] INPUT.gif...\n"
    "Converts animated GIF files to animated PNG (APNG) files, losslessly.\n"
    "Each output is written beside its input with the extension \".png\".\n"
    "A batch in which two inputs would write the same output, or an output is\n"
    "another input, is refused before anything is converted.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE      output file (only with a single input)\n";
const char usageTail[] =
    "      --keep-palette     keep the GIF's palette order instead of sorting it by use\n"
    "      --max-memory SIZE  memory for the whole run (e.g. 512M, 2G): files wait for\n"
    "                         room, and one needing more is refused; default: half\n"
    "                         of the physical memory, within the process's limits\n"
    "      --threads N        threads to use, also for converting several files side\n"
    "                         by side; default: every core it may run on, and at\n"
    "                         most 4 per such core. The output does not depend on it\n"
    "      --verify           read each output back, decode every frame and compare it\n"
    "                         with the GIF's before it replaces anything (the default);\n"
    "                         an output to a device or a pipe (/dev/null) is not verified\n"
    "      --no-verify        write without that check\n"
    "      --info             print what the GIF holds and the output format; write nothing\n"
    "  -q, --quiet            print errors only\n"
    "  -h, --help             print this help\n"
    "      --version          print the version\n";

// An option's entry in the help: the option, then its text from column 25,
// wrapped at 78 columns.
std::string optionHelp(const std::string& option, const std::string& text) {
    const size_t column = 25, width = 78;
    std::string out = option + std::string(option.size() < column ? column - option.size() : 1, ' ');
    size_t lineLength = out.size();
    bool lineEmpty = true;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const size_t wordLength = end - at;
        if (!lineEmpty && lineLength + 1 + wordLength > width) {
            out += "\n" + std::string(column, ' ');
            lineLength = column;
        } else if (!lineEmpty) {
            out += ' ';
            ++lineLength;
        }
        out.append(text, at, wordLength);
        lineLength += wordLength;
        lineEmpty = false;
        at = end + 1;
    }
    return out + "\n";
}

// The method lines come from the method table.
std::string usageText() {
    return std::string(usageHead) +
           optionHelp("  -m, --method METHOD", "final compression: " + methodNames(", ", " or ", " (default)")) +
           optionHelp("  -i, --iterations N", iterationCountsText()) + usageTail;
}

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    CompressionMethod method = defaultMethod;
    int32_t iterations = 0; // 0: the method's default
    int32_t keepPalette = 0;
    uint64_t maxMemory = 0;
    unsigned threads = 0; // 0: all cores
    bool verify = true;
    bool info = false;
    bool quiet = false;
};

// Progress on stderr: a bar redrawn in place on a terminal, nothing otherwise.
class CliProgress final : public ProgressSink {
public:
    CliProgress(std::string name, bool bar) : name_(std::move(name)), bar_(bar) {}
    void setRange(int64_t maximum) override { range_ = maximum > 0 ? maximum : 1; }
    void setPosition(int64_t position) override {
        position_ = position;
        draw();
    }
    void setText(const std::string&) override {}
    void showMessage(const std::string& text, const std::optional<std::string>&) override {
        message_ = text;
        while (!message_.empty() && message_.back() == ' ')
            message_.pop_back();
    }
    void finish() {
        if (bar_ && drawn_)
            std::fprintf(stderr, "\r\033[K");
    }
    const std::string& message() const { return message_; }

private:
    void draw() {
        if (!bar_ || position_ <= 0)
            return;
        const int width = 30;
        const int64_t percent = 100 * position_ / range_;
        const int filled = static_cast<int>(width * position_ / range_);
        std::fprintf(stderr, "\r%s [%.*s%*s] %3" PRId64 " %%", name_.c_str(), filled,
                     "##############################", width - filled, "", percent);
        std::fflush(stderr);
        drawn_ = true;
    }
    std::string name_;
    bool bar_;
    bool drawn_ = false;
    int64_t range_ = 48, position_ = 0;
    std::string message_;
};

// Plain decimal digits only (no blank, no sign), up to limit; advances text.
bool parseDigits(const char*& text, uint64_t limit, uint64_t& out) {
    if (*text < '0' || *text > '9')
        return false;
    uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const unsigned digit = static_cast<unsigned>(*text - '0');
        if (v > (limit - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

bool parseCount(const char* text, int32_t& out) {
    uint64_t v = 0;
    if (!parseDigits(text, INT32_MAX, v) || *text != '\0' || v < 1)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parseSize(const char* text, uint64_t& out) {
    const char* end = text;
    uint64_t v = 0;
    if (!parseDigits(end, UINT64_MAX, v))
        return false;
    uint64_t scale = 1;
    if (*end == 'K' || *end == 'k') scale = uint64_t{1} << 10, ++end;
    else if (*end == 'M' || *end == 'm') scale = uint64_t{1} << 20, ++end;
    else if (*end == 'G' || *end == 'g') scale = uint64_t{1} << 30, ++end;
    if (*end != '\0' || v == 0 || v > UINT64_MAX / scale)
        return false;
    out = v * scale;
    return true;
}

// Returns -1 to go on, else the exit status.
int parseArguments(int argc, char** argv, Options& o) {
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vireloop-cli: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (onlyFiles || a.empty() || a[0] != '-' || a == "-") {
            o.inputs.push_back(a);
        } else if (a == "--") {
            onlyFiles = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(usageText().c_str(), stdout);
            return 0;
        } else if (a == "--version") {
            std::puts("vireloop-cli " VIRELOOP_VERSION);
            return 0;
        } else if (a == "-o" || a == "--output") {
            const char* v = value("--output");
            if (v == nullptr) return 2;
            if (*v == '\0') { // an unset shell variable, most likely
                std::fprintf(stderr, "vireloop-cli: --output needs a file name, not an empty one\n");
                return 2;
            }
            o.output = v;
        } else if (a == "-m" || a == "--method") {
            const char* v = value("--method");
            if (v == nullptr) return 2;
            const CompressionMethodInfo* m = findMethod(v);
            if (m == nullptr) {
                std::fprintf(stderr, "vireloop-cli: unknown method \"%s\" (%s)\n", v,
                             methodNames(", ", " or ").c_str());
                return 2;
            }
            o.method = m->id;
        } else if (a == "-i" || a == "--iterations") {
            const char* v = value("--iterations");
            if (v == nullptr) return 2;
            if (!parseCount(v, o.iterations)) {
                std::fprintf(stderr, "vireloop-cli: --iterations needs a whole number from 1 to 2147483647\n");
                return 2;
            }
        } else if (a == "--max-memory") {
            const char* v = value("--max-memory");
            if (v == nullptr) return 2;
            if (!parseSize(v, o.maxMemory)) {
                std::fprintf(stderr, "vireloop-cli: --max-memory needs a size such as 512M or 2G\n");
                return 2;
            }
        } else if (a == "--threads") {
            const char* v = value("--threads");
            if (v == nullptr) return 2;
            int32_t n = 0;
            if (!parseCount(v, n)) {
                std::fprintf(stderr, "vireloop-cli: --threads needs a whole number from 1 to 2147483647\n");
                return 2;
            }
            o.threads = static_cast<unsigned>(n);
        } else if (a == "--keep-palette") {
            o.keepPalette = 1;
        } else if (a == "--verify" || a == "--no-verify") {
            o.verify = a == "--verify";
        } else if (a == "--info") {
            o.info = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else {
            std::fprintf(stderr, "vireloop-cli: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    if (o.iterations == 0)
        o.iterations = defaultIterations(o.method);
    if (o.inputs.empty()) {
        std::fputs(usageText().c_str(), stderr);
        return 2;
    }
    if (!o.output.empty() && o.inputs.size() > 1) {
        std::fprintf(stderr, "vireloop-cli: -o takes a single input\n");
        return 2;
    }
    return -1;
}

const char* colourTypeName(int type) {
    switch (type) {
    case 0: return "greyscale";
    case 2: return "RGB";
    default: return "indexed colour";
    }
}

int printInfo(const Options& o) {
    int status = 0;
    for (const std::string& path : o.inputs) {
        GifInfo info;
        std::string reason;
        if (!analyzeGif(path, o.keepPalette, info, reason, o.maxMemory)) {
            std::fprintf(stderr, "vireloop-cli: %s: %s\n", path.c_str(), reason.c_str());
            status = 1;
            continue;
        }
        const OutputFormat& f = info.format;
        std::printf("%s\n", path.c_str());
        std::printf("  logical screen: %u x %u pixels\n", info.width, info.height);
        std::printf("  frames: %u\n", info.frameCount);
        if (info.loopCount == 0)
            std::printf("  loop count: 0 (loops forever)\n");
        else
            std::printf("  loop count: %u (plays %u time%s)\n", info.loopCount, info.loopCount,
                        info.loopCount == 1 ? "" : "s");
        std::printf("  frame delays (1/100 s):");
        for (uint16_t d : info.frameDelays)
            std::printf(" %u", d);
        std::printf("\n  output: %s (PNG colour type %d)", colourTypeName(f.colorType), f.colorType);
        if (f.colorType == 3)
            std::printf(", palette of %d colours", f.paletteSize);
        std::printf("\n");
        if (!f.hasKey)
            std::printf("  transparent key: none\n");
        else if (f.colorType == 2)
            std::printf("  transparent key: RGB (%u, %u, %u)\n", f.keyRed, f.keyGreen, f.keyBlue);
        else if (f.colorType == 0)
            std::printf("  transparent key: grey level %u\n", f.key);
        else
            std::printf("  transparent key: palette index %u\n", f.key);
    }
    return status;
}

// "N bytes -> " for a regular input; nothing for others (a device or a
// pipe), whose size the system does not know.
std::string inputSizeText(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    return std::to_string(st.st_size) + " bytes -> ";
}

// The outcome of one input of a batch.
struct FileResult {
    std::string output;
    int rc = 1;
    ConversionReport report;
};

// Test builds only: VIRELOOP_TEST_CORRUPT_FRAME=N damages frame N's stream.
void applyTestHooks(ConversionControl& control) {
#ifdef VIRELOOP_TEST_HOOKS
    if (const char* frame = std::getenv("VIRELOOP_TEST_CORRUPT_FRAME"))
        control.corruptFrame = std::atoll(frame);
#else
    (void)control;
#endif
}

FileResult convertOne(const Options& o, const std::string& input, ProgressSink& progress,
                      const ConversionControl& control) {
    FileResult r;
    r.output = outputPathFor(input, o.output);
    r.rc = runConversion(input, r.output, o.method, o.iterations, o.keepPalette, progress, withStopSignals(control),
                         &r.report);
    return r;
}

// Prints one input's outcome; true when it failed.
bool printResult(const Options& o, const std::string& input, const FileResult& r) {
    if (r.rc != 0 && stopSignalCaught())
        return true; // stopped by a signal, which ends the run: nothing to say
    if (r.rc != 0) {
        std::fprintf(stderr, "vireloop-cli: %s: %s\n", input.c_str(), r.report.reason.c_str());
        return true;
    }
    for (const std::string& warning : r.report.warnings)
        std::fprintf(stderr, "vireloop-cli: %s: warning: %s\n", input.c_str(), warning.c_str());
    if (!o.quiet) {
        std::string size;
        try {
            size = inputSizeText(input);
        } catch (const std::exception&) {
        }
        std::printf("%s -> %s: %s%" PRIu64 " bytes\n", input.c_str(), r.output.c_str(), size.c_str(),
                    r.report.outputBytes);
    }
    std::fflush(stdout);
    return false;
}

// A file whose conversion could not even be started for lack of memory.
void failForMemory(FileResult& r) {
    r.rc = 1;
    try {
        r.report.reason = "not enough memory";
    } catch (const std::exception&) {
    }
}

// One file after the other, each with all the threads and a progress bar.
int convertInTurn(const Options& o, unsigned threads, MemoryBudget& budget) {
    const bool terminal = isatty(STDERR_FILENO) != 0;
    int failures = 0;
    for (const std::string& input : o.inputs) {
        CliProgress progress(input, terminal && !o.quiet);
        ConversionControl control;
        control.budget = &budget;
        control.threads = threads;
        control.verify = o.verify;
        applyTestHooks(control);
        const FileResult r = convertOne(o, input, progress, control);
        progress.finish();
        failures += printResult(o, input, r) ? 1 : 0;
    }
    return failures;
}

// Several files side by side: each conversion runs on a driver thread of
// its own, and the final compressions of all of them share one pool. The
// conversions share the run's budget: each waits until its memory fits.
// Results are printed in input order as soon as each and all before it are
// done.
int convertSideBySide(const Options& o, WorkerPool& pool, unsigned drivers, MemoryBudget& budget) {
    const size_t n = o.inputs.size();
    std::vector<FileResult> results(n);
    std::vector<char> done(n, 0);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    auto drive = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            NullProgressSink progress;
            ConversionControl control;
            control.budget = &budget;
            control.pool = &pool;
            control.verify = o.verify;
            applyTestHooks(control);
            FileResult r;
            try {
                r = convertOne(o, o.inputs[i], progress, control);
            } catch (const std::exception&) {
                failForMemory(r);
            }
            std::lock_guard<std::mutex> lock(mutex);
            results[i] = std::move(r);
            done[i] = 1;
            finished.notify_all();
        }
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(drivers);
        for (unsigned d = 0; d < drivers; ++d)
            threads.emplace_back(drive);
    } catch (const std::exception&) {
        if (threads.empty())
            drive(); // no thread could be started: this one converts everything
    }
    int failures = 0;
    for (size_t i = 0; i < n; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done[i] != 0; });
        lock.unlock();
        failures += printResult(o, o.inputs[i], results[i]) ? 1 : 0;
    }
    for (std::thread& t : threads)
        t.join();
    return failures;
}

// Refuses the whole batch (2) when two inputs would write one file or an
// output is another input; -1 when every output is a file of its own.
int refuseCollisions(const Options& o) {
    std::vector<std::string> outputs;
    for (const std::string& input : o.inputs)
        outputs.push_back(outputPathFor(input, o.output));
    const std::vector<std::string> collisions = batchCollisions(o.inputs, outputs);
    if (collisions.empty())
        return -1;
    for (const std::string& m : collisions)
        std::fprintf(stderr, "vireloop-cli: %s\n", m.c_str());
    std::fprintf(stderr, "vireloop-cli: nothing converted: every input needs an output of its own\n");
    return 2;
}

// Workers of a batch's shared pool: their compressors' storage is counted
// once for the run and may take at most half of the budget, the rest being
// for the files.
unsigned poolThreadsWithin(const Options& o, unsigned threads, uint64_t budget) {
    const uint64_t storage = poolWorkerStorageBytes(o.method, o.iterations);
    while (threads > 1 && uint64_t{threads} * storage > budget / 2)
        --threads;
    return threads;
}

// Threads a run starts: the workers, and the drivers of a batch.
unsigned threadsToStart(unsigned threads, size_t inputs) {
    if (threads <= 1 || inputs <= 1)
        return threads;
    return threads + static_cast<unsigned>(std::min<size_t>(threads, inputs));
}

// Under a memory limit the stacks of the run's threads, address space that
// no estimate counts, take at most a quarter of the room.
unsigned threadsWithinLimits(unsigned threads, size_t inputs) {
    const uint64_t room = memoryLimitRoom();
    if (room == UINT64_MAX)
        return threads;
    const uint64_t most = std::max<uint64_t>(1, room / 4 / threadStackBytes());
    threads = static_cast<unsigned>(std::min<uint64_t>(threads, most));
    while (threads > 1 && threadsToStart(threads, inputs) > most)
        --threads;
    return threads;
}

int convertAll(const Options& o) {
    std::vector<std::string> outputs;
    for (const std::string& input : o.inputs)
        outputs.push_back(outputPathFor(input, o.output));
    if (!o.quiet)
        warnAboutLeftoverTemporaries("vireloop-cli", outputs);
    const unsigned threads = threadsWithinLimits(threadsForRun(o.threads, availableCores()), o.inputs.size());
    const bool batch = threads > 1 && o.inputs.size() > 1;
    const unsigned starting = threadsToStart(threads, o.inputs.size());
    const uint64_t total =
        o.maxMemory != 0 ? std::min(o.maxMemory, memoryLimitRoom(starting)) : defaultMemoryBudget(starting);
    int failures = 0;
    std::unique_ptr<WorkerPool> pool;
    const unsigned poolThreads = batch ? poolThreadsWithin(o, threads, total) : 0;
    if (poolThreads > 1) {
        try {
            pool = std::make_unique<WorkerPool>(poolThreads);
        } catch (const std::exception&) {
            pool.reset(); // the files are then converted one after the other
        }
    }
    if (pool) {
        MemoryBudget budget(total - uint64_t{poolThreads} * poolWorkerStorageBytes(o.method, o.iterations));
        failures = convertSideBySide(o, *pool, static_cast<unsigned>(std::min<size_t>(poolThreads, o.inputs.size())),
                                     budget);
    } else {
        MemoryBudget budget(total);
        failures = convertInTurn(o, threads, budget);
    }
    if (failures > 0 && o.inputs.size() > 1)
        std::fprintf(stderr, "vireloop-cli: %d of %zu files failed\n", failures, o.inputs.size());
    return failures > 0 ? 1 : 0;
}

// The allocator, so that what the process holds is what its conversions
// reserve. Buffers of a mebibyte or more are mapped and unmapped for
// themselves: freed, they go back to the system at once instead of staying
// with the thread that freed them, which glibc's moving threshold would do
// for buffers up to 32 MiB. Under an address-space limit, every further
// malloc arena (one per thread that allocates, up to eight per core)
// reserves 64 MiB of address space, which no estimate can count: all
// threads then share one arena.
void setUpAllocator() {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
}

// Parses the command line and runs what it asks for.
int runTool(int argc, char** argv) {
    Options o;
    if (int rc = parseArguments(argc, argv, o); rc >= 0)
        return rc;
    installStopSignals(StopStyle::StopConversions);
    if (o.info)
        return endRun(printInfo(o));
    if (int rc = refuseCollisions(o); rc >= 0)
        return endRun(rc);
    return endRun(convertAll(o));
}

} // namespace

int main(int argc, char** argv) {
    setUpAllocator();
    // A failed allocation outside a conversion (which reports its own)
    // ends the run with the memory message, never with an abort.
    try {
        return runTool(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("vireloop-cli: not enough memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vireloop-cli: %s\n", e.what());
    }
    return 1;
}
