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
#include "convert/conversion.h"
#include "convert/first_pass_levers.h"
#include "convert/frame_feed.h"
#include "convert/memory_budget.h"
#include "gif/canvas.h"
#include "gif/color_analysis.h"
#include "gif/gif_input.h"
#include "gif/gif_reader.h"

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

    GifInput in;
    GifScreen screen;
    ColorFacts analyzer;
    OutputFormat format;
    PaletteLookup paletteLookup;
    uint32_t frameCount = 0;
    uint16_t loopCount = 1;
    // The first pass's work for the levers and frame merging.
    FirstPassLevers firstLevers;
    // Where the first pass stopped and the checksum of every byte it read,
    // which each later pass must reproduce.
    uint64_t firstPassEnd = 0;
    uint32_t firstPassChecksum = 0;

    std::unique_ptr<uint8_t[]> decodeBuffer;
    size_t decodeCapacity = 0;
    std::vector<uint16_t> frameDelays;
    std::unique_ptr<uint8_t[]> canvasPixels, savedCanvas;
    Canvas canvas;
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
    // opened (the system's error and the path), the memory a refusal for the
    // budget needed, and the frame (from 1) in which the GIF's data end early.
    CoreError inputError;
    uint64_t memoryNeeded = 0;
    uint32_t cutShortFrame = 0;
    bool withheld = false;
    // Filled by the first pass when set (--info).
    std::vector<GifInfo::Frame>* frames = nullptr;
};

inline bool mergingFrames(const Conversion& c) { return c.firstLevers.mergeFrames; }

// The frames of the output: one per GIF image, or per run of identical ones.
inline uint32_t outputFrameCount(const Conversion& c) {
    return mergingFrames(c) ? static_cast<uint32_t>(c.firstLevers.mergedDelays.size()) : c.frameCount;
}

} // namespace vireloop::driver
