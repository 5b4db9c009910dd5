#include "cli/batch_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "apng/apng_encoder.h"
#include "apng/worker_pool.h"
#include "cli/input_bytes.h"
#include "cli/progress_display.h"
#include "cli/result_text.h"
#include "cli/standard_streams.h"
#include "cli/stream_output.h"
#include "common/thread_cap.h"
#include "convert/conversion.h"
#include "convert/memory_budget.h"
#include "safe_file/replace_file.h"
#include "safe_file/temp_file_hook.h"
#include "tools_common/batch_plan.h"
#include "tools_common/input_kind.h"
#include "tools_common/leftover_files.h"
#include "tools_common/stop_signals.h"
#include "tools_common/temp_file_registry.h"

namespace vireloop::cli {

namespace {

using Clock = std::chrono::steady_clock;

// One input of the run and where it goes.
struct Job {
    std::string input;
    std::string output;        // as the user named it; "-" for standard output
    bool inMemory = false;     // read whole before the run (standard input, a pipe)
    InputBytes memory;
    InputKind kind = InputKind::Other; // by the input's first bytes
};

// The outcome of one input of a batch.
struct FileResult {
    int rc = 1;
    bool skipped = false; // -n and the output exists: left alone, counts as done
    bool refused = false; // the output exists and -f was not given
    std::string failure;  // a failure of the tool's own, before or after the conversion
    bool inputSizeKnown = false;
    uint64_t inputBytes = 0;
    double seconds = 0;
    ConversionReport report;
};

// Test builds only: VIRELOOP_TEST_CORRUPT_FRAME=N damages frame N's stream.
void applyTestHooks(ConversionRequest& request) {
#ifdef VIRELOOP_TEST_HOOKS
    if (const char* frame = std::getenv("VIRELOOP_TEST_CORRUPT_FRAME"))
        request.corruptFrame = std::atoll(frame);
#else
    (void)request;
#endif
}

// What every file of a run shares.
struct RunShared {
    FILE* status = stdout;             // result lines: stderr when an APNG goes to standard output
    std::vector<FileIdentity> inputs;  // the files of the run's inputs, which no output may replace
    uint64_t heldInMemory = 0;         // the budget the inputs read into memory hold
};

std::string shownOutput(const Job& job) { return job.output == standardStream ? "standard output" : job.output; }

// The kind of a file input, told before any conversion; an input read into
// memory is told by its bytes once read.
InputKind kindOfFile(const std::string& input) {
    return input == standardStream || readIntoMemory(input) ? InputKind::Other : lookAtInput(input).kind;
}

// "the GIF", "the PNG": what the output is compared with.
const char* inputWordOf(InputKind kind) { return kind == InputKind::Png ? "the PNG" : "the GIF"; }

// The output exists as a file that a conversion would replace. A device or
// a pipe (/dev/null) is written into, not replaced; an output that is the
// input itself is left to the conversion, which refuses it.
bool replacesAFile(const Job& job) {
    struct stat st;
    if (stat(job.output.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return job.inMemory || pathIdentity(job.input) != pathIdentity(job.output);
}

// Copies the verified file to an output that is not replaced but written
// into: standard output, or the stream the output names.
std::string deliver(const Job& job, OutputKind kind, const std::string& file) {
    const CancelFlag cancel = stopSignalFlag();
    if (kind == OutputKind::StandardOutput)
        return copyToStream(file, STDOUT_FILENO, "standard output", cancel);
    std::string failure;
    if (const int fd = openStream(job.output, cancel, failure); fd >= 0) {
        failure = copyToStream(file, fd, "the output", cancel);
        if (close(fd) != 0 && failure.empty())
            failure = "the output cannot be written: " + std::generic_category().message(errno);
    }
    return failure.empty() ? failure : failure + " (output " + job.output + ")";
}

const char* disposeName(DisposeOp op) {
    switch (op) {
    case DisposeNone: return "none";
    case DisposeBackground: return "background";
    case DisposePrevious: return "previous";
    }
    return "previous";
}

// -v: one line per frame as it is written: the optimiser's choice, the
// bytes of its stream and the time since the frame before it was written.
void reportFrames(ConversionRequest& request, ProgressBoard& board, const std::string& name) {
    auto last = std::make_shared<Clock::time_point>(Clock::now());
    request.frameWritten = [&board, name, last](const WrittenFrame& f) {
        const Clock::time_point now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - *last).count();
        *last = now;
        char text[256];
        std::snprintf(text, sizeof text,
                      ": frame %" PRIu32 ": %" PRId32 "x%" PRId32 " at %" PRId32 ",%" PRId32
                      ", dispose %s, blend %s, %" PRIu32 " bytes, %.1f ms\n",
                      f.index + 1, f.rect.width, f.rect.height, f.rect.x, f.rect.y, disposeName(f.disposeOp),
                      f.blendOp == BlendSource ? "source" : "over", f.streamBytes, ms);
        board.print(stderr, name + text);
    };
}

// --in-place: the conversion writes a finished file beside the input, only
// when it is smaller (and always verified); that file then replaces the
// input, provided the input is still the file identified here, keeping its
// mode, owner and times. Otherwise the input stays as it was.
FileResult convertInPlace(const RunShared& shared, const Job& job, ProgressSink& progress,
                          ConversionRequest request) {
    FileResult r;
    const Clock::time_point start = Clock::now();
    FileToReplace target;
    if (const std::string problem = identifyFileToReplace(job.input, target); !problem.empty()) {
        r.failure = "cannot be replaced: " + problem;
        return r;
    }
    r.inputSizeKnown = true;
    r.inputBytes = target.size;
    const std::string finishedName = replacementName(target);
    const size_t slash = target.path.rfind('/');
    const std::string finishedPath =
        slash == std::string::npos ? finishedName : target.path.substr(0, slash + 1) + finishedName;
    request.verify = true;
    request.replaceExisting = false;
    request.replaceOnly.reset();
    request.protectedFiles = shared.inputs;
    request.commitOnlyBelow = std::max<uint64_t>(target.size, 1);
    // Known to the clean-up of a stop signal from before the conversion
    // moves it into place until just before it takes the input's name, so
    // that a stop removes it (the replacement releases it then).
    TempFileHook& tempFiles = processTempFiles();
    const int ticket = tempFiles.willCreate(finishedPath);
    if (ticket < 0) {
        r.report.code = ErrorCode::Cancelled;
        r.report.reason = errorText(ErrorCode::Cancelled).reason;
        return r;
    }
    r.report = runConversion(target.path, finishedPath, withStopSignals(request), progress);
    r.rc = r.report.ok() ? 0 : 1;
    if (r.rc == 0 && !r.report.withheld && stopSignalCaught()) {
        // Stopped after the file was finished: the input stays.
        (void)unlinkat(target.folder, finishedName.c_str(), 0);
        r.rc = 1;
        r.report.code = ErrorCode::Cancelled;
        r.report.reason = errorText(ErrorCode::Cancelled).reason;
    }
    if (r.rc != 0 || r.report.withheld) {
        tempFiles.released(ticket);
    } else if (const ReplaceResult replaced = replaceIdentifiedFile(target, finishedName, &tempFiles, ticket);
               replaced.outcome != ReplaceOutcome::Replaced) {
        r.rc = 1;
        r.failure = "not replaced: " + replaced.reason;
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

FileResult convertOne(const Options& o, const RunShared& shared, const Job& job, ProgressSink& progress,
                      ProgressBoard& board, ConversionRequest request) {
    if (o.inPlace) {
        if (o.verbose)
            reportFrames(request, board, inputName(job.input));
        return convertInPlace(shared, job, progress, std::move(request));
    }
    FileResult r;
    const Clock::time_point start = Clock::now();
    if (!job.memory.failure.empty()) {
        r.failure = job.memory.failure;
        return r;
    }
    struct stat st;
    if (job.inMemory) {
        r.inputSizeKnown = true;
        r.inputBytes = job.memory.bytes.size();
    } else if (stat(job.input.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        r.inputSizeKnown = true;
        r.inputBytes = static_cast<uint64_t>(st.st_size);
    }
    // The overwrite policy, decided before the conversion starts; a file
    // that appears during it is caught when the finished file is moved into
    // place, which then does not replace it (unless -f).
    const OutputKind kind = outputKindOf(job.output);
    const bool toFile = kind == OutputKind::File;
    if (toFile && o.overwrite != Overwrite::Replace && replacesAFile(job)) {
        (o.overwrite == Overwrite::Skip ? r.skipped : r.refused) = true;
        r.rc = o.overwrite == Overwrite::Skip ? 0 : 1;
        return r;
    }
    request.replaceExisting = o.overwrite == Overwrite::Replace;
    request.protectedFiles = shared.inputs;
    if (o.ifSmaller && r.inputSizeKnown)
        request.commitOnlyBelow = std::max<uint64_t>(r.inputBytes, 1);
    if (o.verbose)
        reportFrames(request, board, inputName(job.input));
    // An output that is written into rather than replaced gets the APNG only
    // once it is complete and verified in a private file.
    PrivateFolder streamed;
    if (!toFile && !createStreamFolder(streamed, r.failure)) {
        if (kind == OutputKind::Stream)
            closeUnwritten(job.output, stopSignalFlag());
        return r;
    }
    const std::string target = toFile ? job.output : streamed.file();
    const ByteSource source = job.inMemory ? ByteSource::memory(job.memory.bytes) : ByteSource::file(job.input);
    r.report = runConversion(source, target, withStopSignals(request), progress);
    r.rc = r.report.ok() ? 0 : 1;
    // A file that appeared at the output's name during the conversion: the
    // commit left it alone, as the check before would have.
    if (r.rc != 0 && toFile && r.report.code == ErrorCode::OutputExists) {
        (o.overwrite == Overwrite::Skip ? r.skipped : r.refused) = true;
        r.rc = o.overwrite == Overwrite::Skip ? 0 : 1;
    }
    if (r.rc == 0 && !toFile && !r.report.withheld) {
        r.failure = deliver(job, kind, streamed.file());
        r.rc = r.failure.empty() ? 0 : 1;
    } else if (kind == OutputKind::Stream) {
        closeUnwritten(job.output, stopSignalFlag());
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

// The message of a failed file.
std::string failureLine(const RunShared& shared, const Job& job, const FileResult& r) {
    const std::string name = inputName(job.input);
    if (r.refused)
        return "vireloop-cli: " + name + ": " + job.output +
               " exists; not replaced (-f replaces it, -n skips it)\n";
    if (!r.failure.empty())
        return "vireloop-cli: " + name + ": " + r.failure + "\n";
    const ConversionReport& rep = r.report;
    if (isOutputFailure(rep.code))
        return "vireloop-cli: " + name + ": " + rep.reason + " (output " + shownOutput(job) + ")\n";
    return "vireloop-cli: " + name + ": " + failureText(rep, shared.heldInMemory) + "\n";
}

// Prints one input's outcome and counts it in totals.
void printResult(const Options& o, const RunShared& shared, const Job& job, const FileResult& r, ProgressBoard& board,
                 BatchTotals& totals) {
    if (r.rc != 0 && stopSignalCaught())
        return; // stopped by a signal, which ends the run: nothing to say
    const std::string name = inputName(job.input);
    if (r.rc != 0) {
        ++totals.failed;
        board.print(stderr, failureLine(shared, job, r));
        return;
    }
    if (r.skipped) {
        ++totals.skipped;
        if (o.verbose)
            board.print(stderr, "vireloop-cli: " + name + ": skipped: " + job.output + " exists\n");
        return;
    }
    std::string warnings;
    for (const std::string& warning : r.report.warnings)
        warnings += "vireloop-cli: " + name + ": warning: " + warning + "\n";
    if (!warnings.empty())
        board.print(stderr, warnings);
    if (r.report.withheld) {
        ++totals.withheld;
        if (o.quiet)
            return;
        if (job.kind == InputKind::Png)
            board.print(shared.status, name + (o.inPlace ? ": not replaced" : ": not written") +
                                           ": already smaller (the new file would have " +
                                           humanSize(r.report.outputBytes) + ", the input has " +
                                           humanSize(r.inputBytes) + ")\n");
        else
            board.print(shared.status, name + ": not written: the APNG (" + humanSize(r.report.outputBytes) +
                                           ") would not be smaller than the GIF (" + humanSize(r.inputBytes) +
                                           ")\n");
        return;
    }
    ++totals.converted;
    if (r.inputSizeKnown) {
        totals.inputBytes += r.inputBytes;
        totals.outputBytes += r.report.outputBytes;
        if (r.report.outputBytes > r.inputBytes) {
            ++totals.larger;
            if (job.kind == InputKind::Png)
                ++totals.largerPng;
        }
    }
    if (!o.quiet)
        board.print(shared.status, resultLine(name, shownOutput(job), r.inputSizeKnown ? &r.inputBytes : nullptr,
                                              r.report.outputBytes, r.seconds, inputWordOf(job.kind)) +
                                       "\n");
}

// A file whose conversion could not even be started for lack of memory.
void failForMemory(FileResult& r) {
    r.rc = 1;
    try {
        r.report.code = ErrorCode::NoMemory;
        r.report.reason = "not enough memory";
    } catch (const std::exception&) {
    }
}

// One file after the other, each with all the threads.
void convertInTurn(const Options& o, const RunShared& shared, const std::vector<Job>& jobs, unsigned threads,
                   MemoryBudget& budget, ProgressBoard& board, BatchTotals& totals) {
    for (size_t i = 0; i < jobs.size(); ++i) {
        FileProgress progress(board, i, jobs[i].input);
        ConversionRequest request = conversionRequest(o);
        request.budget = &budget;
        request.threads = threads;
        applyTestHooks(request);
        const FileResult r = convertOne(o, shared, jobs[i], progress, board, request);
        board.finish(i);
        printResult(o, shared, jobs[i], r, board, totals);
    }
}

// Several files side by side: each conversion runs on a driver thread of
// its own, and the final compressions of all of them share one pool. The
// conversions share the run's budget: each waits until its memory fits.
// Results are printed in input order as soon as each and all before it are
// done.
void convertSideBySide(const Options& o, const RunShared& shared, const std::vector<Job>& jobs, WorkerPool& pool,
                       unsigned drivers, MemoryBudget& budget, ProgressBoard& board, BatchTotals& totals) {
    const size_t n = jobs.size();
    std::vector<FileResult> results(n);
    std::vector<char> done(n, 0);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    auto drive = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            FileProgress progress(board, i, jobs[i].input);
            FileResult r;
            try {
                ConversionRequest request = conversionRequest(o);
                request.budget = &budget;
                request.pool = &pool;
                applyTestHooks(request);
                r = convertOne(o, shared, jobs[i], progress, board, request);
            } catch (const std::exception&) {
                failForMemory(r);
            }
            board.finish(i);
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
    for (size_t i = 0; i < n; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done[i] != 0; });
        lock.unlock();
        printResult(o, shared, jobs[i], results[i], board, totals);
    }
    for (std::thread& t : threads)
        t.join();
}

// Workers of a batch's shared pool: their compressors' storage is counted
// once for the run and may take at most half of the budget, the rest being
// for the files.
unsigned poolThreadsWithin(const Options& o, unsigned threads, uint64_t budget) {
    const uint64_t storage = poolWorkerStorageBytes(o.method, o.iterations, leversOf(o.level));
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

int refuseInputKinds(const Options& o) {
    int status = -1;
    for (const std::string& input : o.inputs) {
        const InputKind kind = kindOfFile(input);
        if (kind == InputKind::Png && !o.inPlace && o.output.empty() && o.outputDir.empty()) {
            std::fprintf(stderr,
                         "vireloop-cli: %s is a PNG file, which is never replaced unless asked: name the output "
                         "with -o FILE or -d DIR, or give --in-place to replace it when the result is smaller\n",
                         input.c_str());
            status = 2;
        } else if (kind == InputKind::Gif && o.inPlace) {
            std::fprintf(stderr,
                         "vireloop-cli: %s is a GIF file: --in-place takes PNG inputs only (a GIF is never "
                         "replaced by a PNG under its own name)\n",
                         input.c_str());
            status = 2;
        }
    }
    return status;
}

int refuseCollisions(const Options& o) {
    const std::vector<std::string> outputs =
        o.inPlace ? o.inputs : outputPathsFor(o.inputs, o.output, o.outputDir);
    std::vector<std::string> collisions = batchCollisions(o.inputs, outputs);
    // A PNG input would be its own output: only --in-place replaces it, and
    // only by a smaller file.
    if (!o.inPlace)
        for (size_t i = 0; i < o.inputs.size(); ++i)
            if (kindOfFile(o.inputs[i]) == InputKind::Png && pathIdentity(o.inputs[i]) == pathIdentity(outputs[i]))
                collisions.push_back(o.inputs[i] + " would be written to " + outputs[i] +
                                     ", which is the input itself (--in-place replaces it when the result is "
                                     "smaller)");
    if (collisions.empty())
        return -1;
    for (const std::string& m : collisions)
        std::fprintf(stderr, "vireloop-cli: %s\n", m.c_str());
    std::fprintf(stderr, "vireloop-cli: nothing converted: every input needs an output of its own\n");
    return 2;
}

int convertAll(const Options& o) {
    const Clock::time_point start = Clock::now();
    if (!o.outputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.outputDir, ec);
        if (ec || !std::filesystem::is_directory(o.outputDir)) {
            std::fprintf(stderr, "vireloop-cli: %s: the output folder cannot be created: %s\n", o.outputDir.c_str(),
                         (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str());
            return 1;
        }
    }
    std::vector<Job> jobs(o.inputs.size());
    std::vector<std::string> files;
    RunShared shared;
    shared.inputs = inputIdentities(o.inputs);
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].input = o.inputs[i];
        jobs[i].output = outputPathFor(o.inputs[i], o.output, o.outputDir);
        jobs[i].inMemory = readIntoMemory(o.inputs[i]);
        if (o.inPlace)
            jobs[i].output = o.inputs[i];
        jobs[i].kind = kindOfFile(o.inputs[i]);
        if (namesStandardOutput(jobs[i].output))
            shared.status = stderr;
        if (outputKindOf(jobs[i].output) == OutputKind::File)
            files.push_back(jobs[i].output);
    }
    if (!o.quiet)
        warnAboutLeftoverTemporaries("vireloop-cli", files);
    const unsigned threads = threadsWithinLimits(threadsForRun(o.threads, availableCores()), o.inputs.size());
    const bool batch = threads > 1 && o.inputs.size() > 1;
    const unsigned starting = threadsToStart(threads, o.inputs.size());
    uint64_t total =
        o.maxMemory != 0 ? std::min(o.maxMemory, memoryLimitRoom(starting)) : defaultMemoryBudget(starting);
    // Inputs that can be read only once are read whole before the first
    // conversion (a process substitution's writer waits for its reader);
    // their bytes are taken out of the run's budget.
    for (Job& job : jobs) {
        if (!job.inMemory)
            continue;
        job.memory = readInputBytes(job.input, total);
        job.kind = inputKindOf(job.memory.bytes.data(), job.memory.bytes.size());
        shared.heldInMemory += std::min(total, job.memory.counted);
        total -= std::min(total, job.memory.counted);
    }
    BatchTotals totals;
    totals.files = jobs.size();
    ProgressBoard board(jobs.size(), isatty(STDERR_FILENO) != 0 && !o.quiet);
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
        const uint64_t storage =
            uint64_t{poolThreads} * poolWorkerStorageBytes(o.method, o.iterations, leversOf(o.level));
        MemoryBudget budget(total - std::min(total, storage));
        convertSideBySide(o, shared, jobs, *pool, static_cast<unsigned>(std::min<size_t>(poolThreads, jobs.size())),
                          budget, board, totals);
    } else {
        MemoryBudget budget(total);
        convertInTurn(o, shared, jobs, threads, budget, board, totals);
    }
    board.clear();
    totals.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (jobs.size() > 1 && !o.quiet && !stopSignalCaught())
        std::fprintf(shared.status, "%s\n", totalLine(totals).c_str());
    if (std::fflush(shared.status) != 0 && shared.status == stdout)
        noteStandardOutputError(errno);
    if (totals.failed > 0 && jobs.size() > 1)
        std::fprintf(stderr, "vireloop-cli: %zu of %zu files failed\n", totals.failed, jobs.size());
    return totals.failed > 0 ? 1 : 0;
}

} // namespace vireloop::cli
