// The conversion driver: reads the input twice (through AnimationInput),
// fixes the output format between the passes and hands every composed frame
// to the APNG side; then, to verify the output, reads the input a third time
// beside the written file read back.
#include "convert/conversion.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "convert/animation_passes.h"
#include "convert/conversion_memory.h"
#include "convert/conversion_outcome.h"
#include "convert/conversion_progress.h"
#include "convert/conversion_state.h"
#include "convert/level_outputs.h"
#include "convert/output_verification.h"
#include "convert/progress_scale.h"

namespace vireloop {

namespace {

using driver::Conversion;
using driver::LevelOutput;
using driver::outputsToMake;

// A reader's bytes, read once into memory within the conversion's budget
// (they count in every estimate after this, see firstPassBytes); the
// conversion then reads them as bytes in memory.
ErrorCode readSource(Conversion& c) {
    if (c.source.read == nullptr)
        return ErrorCode::None;
    const ByteReader& read = *c.source.read;
    std::vector<uint8_t>& bytes = c.sourceBytes;
    constexpr size_t firstPiece = size_t{1} << 16;
    size_t size = 0;
    for (;;) {
        if (cancelRequested(c.request.cancel))
            return ErrorCode::Cancelled;
        if (size == bytes.size()) {
            // Grown in steps the budget can see: the capacity is what counts.
            const uint64_t grown = bytes.empty() ? firstPiece : uint64_t{bytes.size()} * 2;
            if (grown > c.budget->total() || grown > SIZE_MAX / 2) {
                c.memoryNeeded = grown;
                return ErrorCode::NoMemory;
            }
            bytes.resize(static_cast<size_t>(grown));
        }
        const int64_t n = read(bytes.data() + size, bytes.size() - size);
        if (n < 0 || static_cast<uint64_t>(n) > bytes.size() - size)
            return ErrorCode::ReaderFailed;
        if (n == 0)
            break;
        size += static_cast<size_t>(n);
    }
    c.source = ByteSource::memory(std::span<const uint8_t>(bytes.data(), size));
    return ErrorCode::None;
}

// A delay in hundredths of a second, rounded to the nearest (a GIF's own
// are exact).
uint16_t hundredthsOf(FrameDelay d) {
    const uint64_t den = d.den != 0 ? d.den : 100;
    return static_cast<uint16_t>(std::min<uint64_t>((uint64_t{d.num} * 100 + den / 2) / den, UINT16_MAX));
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

ErrorCode convert(Conversion& c) {
    const std::vector<LevelOutput> outputs = outputsToMake(c.request.levers);
    planFirstPass(c, outputs[0].levers);
    if (ErrorCode f = readSource(c); f != ErrorCode::None)
        return f;
    if (ErrorCode f = readAnimation(c); f != ErrorCode::None)
        return f;
    if (outputs.size() > 1) {
        if (ErrorCode f = makeSmallestOutput(c, outputs); f != ErrorCode::None)
            return f;
    } else {
        c.levelWritten = outputs[0].level;
        if (ErrorCode f = encodeOutput(c, outputs[0].levers, c.outputPath, true); f != ErrorCode::None)
            return f;
    }
    if (c.request.verify)
        if (ErrorCode f = verifyOutput(c); f != ErrorCode::None)
            return f;
    if (c.request.commitOnlyBelow != 0 && !outputWrittenDirectly(*c.apng) &&
        outputBytesWritten(*c.apng) >= c.request.commitOnlyBelow) {
        abandonOutput(*c.apng);
        c.outputOpen = false;
        c.withheld = true;
        return ErrorCode::None;
    }
    if (ErrorCode f = commitOutput(*c.apng); f != ErrorCode::None)
        return f;
    c.outputOpen = false;
    // The file is in place: a failure to show the end cannot undo that.
    try {
        const int64_t n = c.frameCount;
        c.sink->setPosition(progressUnitsPerFrame * n);
        c.sink->setText("100 %");
    } catch (...) {
    }
    return ErrorCode::None;
}

} // namespace

const char* defaultSoftwareText() { return VIRELOOP_SOFTWARE_TEXT; }

ConversionReport runConversion(const ByteSource& source, const std::string& outputPath,
                               const ConversionRequest& request, ProgressSink& sink) {
    ConversionReport rep;
    std::unique_ptr<Conversion> c;
    ErrorCode f = ErrorCode::None;
    try {
        c = std::make_unique<Conversion>();
        c->sink = &sink;
        c->request = request;
        c->apng = std::make_unique<ApngEncoder>();
        c->source = source;
        c->outputPath = outputPath;
        setUpBudget(*c, request.pool != nullptr ? 0 : (request.threads != 0 ? request.threads : availableCores()));
        // The output must never overwrite the file being read: refused at
        // once when the output's name reaches it now, and checked again by the
        // output side on the file opened, when the output is opened and when
        // it is moved into place.
        f = (source.isFile() && sameFile(source.path, outputPath)) ? ErrorCode::SameFile : convert(*c);
    } catch (...) {
        f = failureOf(std::current_exception());
    }
    // The file is in place: what is told about it cannot undo the success.
    if (f == ErrorCode::None) {
        try {
            rep.warnings = fallbackWarnings(*c);
            rep.outputBytes = outputBytesWritten(*c->apng);
            rep.withheld = c->withheld;
            rep.levelWritten = c->levelWritten;
        } catch (...) {
        }
    }
    if (!c || !c->apng) {
        rep.code = ErrorCode::NoMemory;
        try {
            rep.reason = "not enough memory";
        } catch (...) {
        }
        return rep;
    }
    if (f != ErrorCode::None) {
        if (c->outputOpen)
            abandonOutput(*c->apng);
        report(*c, f, rep);
    }
    if (c->input)
        c->input->close();
    return rep;
}

GifAnalysis analyzeGif(const ByteSource& source, const ConversionRequest& request) {
    GifAnalysis analysis;
    GifInfo& info = analysis.info;
    ErrorCode f = ErrorCode::None;
    std::unique_ptr<Conversion> c;
    try {
        c = std::make_unique<Conversion>();
        c->source = source;
        // Only what shapes the passes and the memory planned; no output, so
        // nothing of the output's fields, and no shared budget or pool.
        c->request.method = request.method;
        c->request.iterations = request.iterations;
        c->request.keepPalette = request.keepPalette;
        c->request.levers = request.levers;
        c->request.mergeFrames = request.mergeFrames;
        c->request.threads = request.threads;
        c->request.verify = request.verify;
        c->request.memoryBudget = request.memoryBudget;
        planFirstPass(*c, request.levers);
        setUpBudget(*c, 0);
        info.frames.clear();
        f = readSource(*c);
        if (f == ErrorCode::None)
            f = readAnimation(*c, &info.frames);
        if (f == ErrorCode::None) {
            c->input->describe(info);
            info.width = static_cast<uint16_t>(c->input->width());
            info.height = static_cast<uint16_t>(c->input->height());
            info.frameCount = c->frameCount;
            info.loopCount = static_cast<uint16_t>(c->loopCount);
            info.delays = c->input->frameDelays();
            for (const FrameDelay d : info.delays)
                info.frameDelays.push_back(hundredthsOf(d));
            info.format = c->format;
            reservedRange(*c, plannedSettings(*c), info.memoryBytes, info.memoryAllThreads);
            // A level that compares its output with the levels below makes
            // theirs too, each after a first pass of its own: the conversion
            // reserves the largest of their needs.
            const std::vector<LevelOutput> outputs = outputsToMake(request.levers);
            for (size_t i = 1; i < outputs.size() && f == ErrorCode::None; ++i) {
                f = repeatFirstPass(*c, outputs[i].levers);
                if (f != ErrorCode::None)
                    break;
                ApngSettings settings = plannedSettings(*c);
                settings.levers = outputs[i].levers;
                uint64_t least = 0, most = 0;
                reservedRange(*c, settings, least, most);
                info.memoryBytes = std::max(info.memoryBytes, least);
                info.memoryAllThreads = std::max(info.memoryAllThreads, most);
            }
        }
    } catch (...) {
        f = failureOf(std::current_exception());
    }
    if (f != ErrorCode::None && c) {
        try {
            noteInputFailure(*c, f);
        } catch (...) {
        }
    }
    if (c && c->input)
        c->input->close();
    if (f != ErrorCode::None) {
        analysis.code = f;
        try {
            describeFailure(f, c ? factsOf(*c) : FailureFacts(), analysis);
        } catch (...) {
        }
    }
    return analysis;
}

ConversionReport runConversion(const std::string& inputPath, const std::string& outputPath,
                               const ConversionRequest& request, ProgressSink& sink) {
    return runConversion(ByteSource::file(inputPath), outputPath, request, sink);
}

GifAnalysis analyzeGif(const std::string& inputPath, const ConversionRequest& request) {
    return analyzeGif(ByteSource::file(inputPath), request);
}

} // namespace vireloop
