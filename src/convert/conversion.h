// One conversion from a GIF file to a PNG / APNG file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apng/apng_types.h"

namespace vireloop {

class MemoryBudget;
class WorkerPool;

// What a conversion reports while it runs. Calls come from the thread that
// runs the conversion and are synchronous: each returns once applied.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setRange(int64_t maximum) = 0;
    virtual void setPosition(int64_t position) = 0;
    virtual void setText(const std::string& text) = 0;
    // A modal information message with an OK button; no caption means the
    // front end's default title. Returns when the user has closed it.
    virtual void showMessage(const std::string& text, const std::optional<std::string>& caption) = 0;
};

// A sink that ignores everything.
class NullProgressSink final : public ProgressSink {
public:
    void setRange(int64_t) override {}
    void setPosition(int64_t) override {}
    void setText(const std::string&) override {}
    void showMessage(const std::string&, const std::optional<std::string>&) override {}
};

// Optional controls of a conversion beyond the job's fields.
struct ConversionControl {
    CancelFlag cancel = nullptr;  // stop request, polled between frames and deflate blocks
    uint64_t memoryBudget = 0;    // 0: the default budget (defaultMemoryBudget)
    // Threads for the final compression of frames: 0 all cores, 1 everything
    // on the calling thread. The output file is the same for every count.
    unsigned threads = 0;
    // A pool shared with other conversions (a batch); when set, threads is
    // not used and the conversion starts no thread of its own.
    WorkerPool* pool = nullptr;
    // The budget of a whole run, shared with the conversions beside this one
    // (then memoryBudget is not used): the conversion waits until its memory
    // fits in what the others leave, and is refused only when it needs more
    // than the whole budget.
    MemoryBudget* budget = nullptr;
};

// What a conversion found and why it failed, for the command-line tool.
struct ConversionReport {
    std::string reason;           // short reason of a failure ("the GIF file is cut short")
    uint64_t outputBytes = 0;
    // What a successful conversion did other than asked ("not enough memory
    // for the 7zip encoder: 2 of 9 frames were compressed with zlib level 9").
    std::vector<std::string> warnings;
};

// Converts inputPath to outputPath (UTF-8 paths). Returns 0 when the output
// file has been written completely, 1 after any failure. keepPalette 1 keeps
// the GIF's palette order; any other value optimises the palette.
int runConversion(const std::string& inputPath, const std::string& outputPath,
                  CompressionMethod method, int32_t iterations, int32_t keepPalette,
                  ProgressSink& sink, const ConversionControl& control = {},
                  ConversionReport* report = nullptr);

} // namespace vireloop
