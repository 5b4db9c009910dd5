// The outputs a conversion makes, one after the other: each encoded from a
// pass over the input in the format its levers decide, the smaller of each two
// kept, the larger removed at once.
#include "convert/level_outputs.h"

#include <memory>
#include <sys/stat.h>

#include "convert/conversion_memory.h"
#include "convert/conversion_progress.h"
#include "convert/conversion_state.h"
#include "convert/animation_passes.h"
#include "convert/progress_scale.h"

namespace vireloop::driver {

namespace {

// What the finished file may replace: never the file being read (as it was
// opened, whatever names reach it now) nor the caller's protected files.
ReplaceRule replaceRule(const Conversion& c) {
    ReplaceRule rule;
    rule.replaceExisting = c.request.replaceExisting;
    rule.replaceOnly = c.request.replaceOnly;
    rule.protectedFiles = c.request.protectedFiles;
    if (c.source.isFile())
        rule.protectedFiles.push_back(c.input->identity());
    return rule;
}

// The CPU time of each level relative to level 1's on the benchmark corpus
// (index 0: levers of no level), so that progress moves evenly through a
// conversion that makes several outputs.
constexpr int levelWork[maxLevel + 1] = {1, 1, 2, 14};

// An existing output that is not a regular file (a device, a pipe) is
// written straight into: what went there cannot be taken back.
bool writtenStraightInto(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// Where an output that is only measured goes.
constexpr const char* nullOutput = "/dev/null";

// Once an output is finished: of it and the one kept so far, the smaller
// stays (the higher level's on a tie) and the other is removed at once;
// apng is then a new encoder for the next output.
void keepSmaller(Conversion& c, const LevelOutput& made) {
    std::unique_ptr<ApngEncoder> next = std::make_unique<ApngEncoder>();
    const uint64_t bytes = outputBytesWritten(*c.apng);
    if (c.kept.apng && (c.kept.bytes < bytes || (c.kept.bytes == bytes && c.kept.level > made.level))) {
        abandonOutput(*c.apng);
    } else {
        if (c.kept.apng)
            abandonOutput(*c.kept.apng);
        c.kept.apng = std::move(c.apng);
        c.kept.format = c.format;
        c.kept.levers = made.levers;
        c.kept.level = made.level;
        c.kept.bytes = bytes;
        c.kept.readBackOnThread = c.readBackOnThread;
        c.kept.decodeAhead = c.decodeAhead;
    }
    c.apng = std::move(next);
    c.outputOpen = false;
}

} // namespace

std::vector<LevelOutput> outputsToMake(const Levers& asked) {
    const int top = std::min<int>(asked.level, maxLevel);
    Levers own = asked;
    own.level = 0;
    std::vector<LevelOutput> outputs{{own, top}};
    for (int level = minLevel; level < top; ++level) {
        Levers below = leversOf(level);
        below.level = 0;
        outputs.push_back({below, level});
    }
    return outputs;
}

// Encodes every frame with these levers into a new output at path and
// finishes it: written and handed to the system, not yet in place.
ErrorCode encodeOutput(Conversion& c, const Levers& levers, const std::string& path, bool reportFrames) {
    // An output made before this one gives its threads back (and what they
    // hold) before this one's memory is reserved.
    c.ownPool.reset();
    ApngSettings settings = plannedSettings(c);
    settings.levers = levers;
    if (!reportFrames)
        settings.frameDetail = nullptr;
    if (ErrorCode f = allocateFrameBuffers(c, settings); f != ErrorCode::None)
        return f;
    settings.frameDelays = c.input->outputDelays().data();
    settings.frameWritten = [&c](uint32_t written) { reportFrameWritten(c, written); };
    startWorkers(c, settings);
    if (c.workDone == 0) { // the first output: the first pass is behind
        const int64_t n = c.frameCount;
        c.sink->setRange(progressUnitsPerFrame * n);
        c.sink->setPosition(progressFirstPassUnits * n);
        c.sink->setText("2 %");
    }
    c.outputOpen = true;
    if (ErrorCode f = startOutput(*c.apng, path, c.format, settings, c.request.tempFiles, replaceRule(c));
        f != ErrorCode::None)
        return f;
    // An image outside the animation comes before every frame.
    if (settings.hiddenDefaultImage)
        if (ErrorCode f = c.input->composeDefaultImage(
                [&c](const uint8_t* image) { return writeDefaultImage(*c.apng, image); });
            f != ErrorCode::None)
            return f;
    if (ErrorCode f = encodePass(c); f != ErrorCode::None)
        return f;
    return finishOutput(*c.apng);
}

// Makes the outputs, keeps the smallest, and leaves it in apng with its
// format for the verification.
ErrorCode makeSmallestOutput(Conversion& c, const std::vector<LevelOutput>& outputs) {
    // Nothing can be taken back from a device or a pipe: there the outputs
    // are only measured, and the smallest is made once more, into it.
    const bool measureFirst = writtenStraightInto(c.outputPath);
    c.workTotal = measureFirst ? levelWork[outputs.front().level] : 0;
    for (const LevelOutput& o : outputs)
        c.workTotal += levelWork[o.level];
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (i > 0) {
            releaseCanvases(c);
            if (ErrorCode f = repeatFirstPass(c, outputs[i].levers); f != ErrorCode::None)
                return f;
        }
        c.workNow = levelWork[outputs[i].level];
        // Only the frames of the output asked for are told of one by one.
        if (ErrorCode f = encodeOutput(c, outputs[i].levers, measureFirst ? nullOutput : c.outputPath,
                                       i == 0 && !measureFirst);
            f != ErrorCode::None)
            return f;
        keepSmaller(c, outputs[i]);
        c.workDone += c.workNow;
    }
    if (measureFirst) {
        const LevelOutput smallest{c.kept.levers, c.kept.level};
        c.kept = Conversion::KeptOutput{};
        releaseCanvases(c);
        if (ErrorCode f = repeatFirstPass(c, smallest.levers); f != ErrorCode::None)
            return f;
        c.workNow = c.workTotal - c.workDone;
        c.levelWritten = smallest.level;
        return encodeOutput(c, smallest.levers, c.outputPath, true);
    }
    c.levelWritten = c.kept.level;
    c.apng = std::move(c.kept.apng);
    c.outputOpen = true;
    if (c.kept.level == outputs.back().level)
        return ErrorCode::None;
    // The verification composes the frames in the kept output's format, with
    // the threads its memory was counted for.
    c.format = c.kept.format;
    c.input->useFormat(c.format);
    c.readBackOnThread = c.kept.readBackOnThread;
    c.decodeAhead = c.kept.decodeAhead;
    releaseCanvases(c);
    return allocateCanvases(c);
}

} // namespace vireloop::driver
