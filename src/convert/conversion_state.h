// What a conversion holds from the opening of its input to the report: the
// job, the facts of the first pass, the buffers, the output side and what
// the caller is told. Shared by the pieces of the conversion driver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apng/apng_check.h"
#include "apng/apng_encoder.h"
#include "apng/apng_read_ahead.h"
#include "apng/worker_pool.h"
#include "common/core_error.h"
#include "convert/animation_input.h"
#include "convert/conversion.h"
#include "convert/frame_feed.h"
#include "convert/memory_budget.h"

namespace vireloop::driver {

// Bytes reserved in a budget, given back when the holder goes.
struct Reservation {
    MemoryBudget* budget = nullptr;
    uint64_t bytes = 0;
    Reservation() = default;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { release(); }
    void release() {
        if (budget != nullptr && bytes != 0)
            budget->release(bytes);
        bytes = 0;
    }
};

struct Conversion {
    // Declared first, so that they go last: the memory is given back to the
    // budget only once every buffer below has been released.
    std::unique_ptr<MemoryBudget> ownBudget; // when the caller gives none
    MemoryBudget* budget = nullptr;
    Reservation reservation;

    // Job
    ByteSource source;
    std::string outputPath;
    ConversionRequest request;
    ProgressSink* sink = nullptr;

    // A reader's bytes, read into memory once (source then refers to them).
    std::vector<uint8_t> sourceBytes;
    std::unique_ptr<AnimationInput> input;
    FirstPassPlan plan;
    OutputFormat format;
    // What the first pass found (copied from the input).
    uint32_t frameCount = 0;
    uint32_t loopCount = 1;
    uint32_t cutShortFrame = 0;
    // The passes after the first decode ahead on a thread of their own when
    // the conversion has threads to itself.
    bool decodeAhead = false;
    FrameFeed feed;
    // Declared before apng so that it outlives the encoder's jobs.
    std::unique_ptr<WorkerPool> ownPool;
    std::unique_ptr<ApngEncoder> apng;
    // A level that may write no more than the levels below it makes their
    // outputs too, one after the other: the smallest finished so far waits
    // here, with the format and the level it was made with, while the next
    // is made in apng.
    struct KeptOutput {
        std::unique_ptr<ApngEncoder> apng;
        OutputFormat format;
        Levers levers;
        int level = 0;
        uint64_t bytes = 0;
        bool readBackOnThread = false, decodeAhead = false; // as its memory was counted
    } kept;
    // Progress through the encoding passes, in units of level 1's time: the
    // outputs made before this one, this one, all of them.
    int workDone = 0, workNow = 1, workTotal = 1;
    // The optimisation level of the output written (0: levers of no level).
    int levelWritten = 0;
    bool outputOpen = false;
    // Verification: the written file read back (composed on a thread of its
    // own when the conversion has threads to itself), and the frame (from 1)
    // at which it first differed from the GIF. readBack is declared after
    // check, which it uses, so that it goes first.
    bool readBackOnThread = false;
    std::unique_ptr<ApngCheck> check;
    std::unique_ptr<ApngReadAhead> readBack;
    uint32_t mismatchFrame = 0;
    // What the caller is told beyond the failure: why the input could not be
    // opened (the system's error and the path) and the memory a refusal for
    // the budget needed.
    CoreError inputError;
    uint64_t memoryNeeded = 0;
    bool withheld = false;
};

// The frames of the output: one per input frame, or per run of identical ones.
inline uint32_t outputFrameCount(const Conversion& c) {
    return c.input ? static_cast<uint32_t>(c.input->outputDelays().size()) : 0;
}

} // namespace vireloop::driver
