#include "cli/batch_run.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "apng/worker_pool.h"
#include "cli/batch_plan.h"
#include "cli/progress_display.h"
#include "convert/conversion.h"
#include "convert/memory_budget.h"
#include "tools_common/leftover_files.h"
#include "tools_common/stop_signals.h"

namespace vireloop::cli {

namespace {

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

} // namespace

int refuseCollisions(const Options& o) {
    const std::vector<std::string> collisions = batchCollisions(o.inputs, outputPathsFor(o.inputs, o.output));
    if (collisions.empty())
        return -1;
    for (const std::string& m : collisions)
        std::fprintf(stderr, "vireloop-cli: %s\n", m.c_str());
    std::fprintf(stderr, "vireloop-cli: nothing converted: every input needs an output of its own\n");
    return 2;
}

int convertAll(const Options& o) {
    const std::vector<std::string> outputs = outputPathsFor(o.inputs, o.output);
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

} // namespace vireloop::cli
