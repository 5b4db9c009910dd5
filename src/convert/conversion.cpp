// The conversion driver: reads the GIF twice, fixes the output format between
// the passes and hands every composed frame to the APNG side; then, to verify
// the output, reads the GIF a third time beside the written file read back.
#include "convert/conversion.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "apng/apng_check.h"
#include "apng/apng_encoder.h"
#include "apng/apng_read_ahead.h"
#include "safe_file/output_file.h"
#include "apng/worker_pool.h"
#include "common/core_error.h"
#include "convert/first_pass_levers.h"
#include "convert/frame_feed.h"
#include "convert/memory_budget.h"
#include "convert/progress_scale.h"
#include "gif/canvas.h"
#include "gif/color_analysis.h"
#include "gif/gif_input.h"
#include "gif/gif_reader.h"
#include "gif/lzw_decoder.h"
#include "vireloop/version.h"

namespace vireloop {

namespace {

// Largest buffer size: every size handed to zlib and to the optimal encoder
// must fit a signed 32-bit count.
constexpr uint64_t maxBufferBytes = INT32_MAX;

// Frames smaller than this are read back on the conversion's own thread:
// composing one takes less than handing it over from another thread.
constexpr uint64_t readAheadMinPixels = uint64_t{1} << 16;

// Frames smaller than this are decoded on the conversion's own thread, for
// the same reason.
constexpr uint64_t decodeAheadMinPixels = uint64_t{1} << 14;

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

uint8_t* allocateBytes(uint64_t n) {
    return new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(n, 1))];
}

bool stopRequested(const Conversion& c) { return cancelRequested(c.request.cancel); }

uint64_t decodeBufferBytes(const Conversion& c) { return uint64_t{2} * c.screen.width * c.screen.height; }

// What the first pass holds: the decode buffer, the colour analyser's
// table of opaque colours and a file input's buffer (bytes in memory are the
// caller's, read where they are).
uint64_t firstPassBytes(const Conversion& c) {
    return decodeBufferBytes(c) + opaqueColourBytes + (c.source.inMemory ? 0 : gifInputBufferSize) +
           firstPassLeverBytes(c.firstLevers, c.screen.width, c.screen.height);
}

bool mergingFrames(const Conversion& c) { return c.firstLevers.mergeFrames; }

// The frames of the output: one per GIF image, or per run of identical ones.
uint32_t outputFrameCount(const Conversion& c) {
    return mergingFrames(c) ? static_cast<uint32_t>(c.firstLevers.mergedDelays.size()) : c.frameCount;
}

ErrorCode fromGrant(MemoryBudget::Grant grant) {
    switch (grant) {
    case MemoryBudget::Grant::Granted: return ErrorCode::None;
    case MemoryBudget::Grant::TooLarge: return ErrorCode::NoMemory;
    case MemoryBudget::Grant::Cancelled: return ErrorCode::Cancelled;
    }
    return ErrorCode::NoMemory;
}

// The first pass's memory, before any of it is allocated; waits while
// other conversions of the run hold the rest of the budget.
ErrorCode reserveFirstPass(Conversion& c) {
    if (decodeBufferBytes(c) > maxBufferBytes)
        return ErrorCode::NoMemory;
    c.reservation.budget = c.budget;
    const uint64_t n = firstPassBytes(c);
    if (n > c.budget->total())
        c.memoryNeeded = n;
    if (ErrorCode f = fromGrant(c.budget->reserve(n, c.request.cancel)); f != ErrorCode::None)
        return f;
    c.reservation.bytes = n;
    return ErrorCode::None;
}

// The decode buffer: two bytes per screen pixel.
ErrorCode allocateDecodeBuffer(Conversion& c) {
    const uint64_t n = decodeBufferBytes(c);
    if (n > maxBufferBytes)
        return ErrorCode::NoMemory;
    c.decodeBuffer.reset(allocateBytes(n));
    if (!c.decodeBuffer)
        return ErrorCode::NoMemory;
    c.decodeCapacity = static_cast<size_t>(n);
    return ErrorCode::None;
}

// Indices an image can use: its own size, within the decode buffer.
size_t imageCapacity(const Conversion& c, const ImageDescriptor& image) {
    return std::min(c.decodeCapacity, static_cast<size_t>(image.width) * image.height);
}

// One step of the block loop of either pass: reads extensions until the next
// image descriptor (true, with the image's colour table) or the end of the
// block stream (false with ErrorCode::None), or a failure.
struct BlockWalk {
    GraphicControl control;
    ImageDescriptor image;
    ColorTable table;
};

bool nextImage(Conversion& c, Pass pass, BlockWalk& w, uint32_t frameIndex, ErrorCode& failure) {
    failure = ErrorCode::None;
    for (;;) {
        if (stopRequested(c)) {
            failure = ErrorCode::Cancelled;
            return false;
        }
        BlockKind kind = BlockKind::End;
        failure = nextBlock(c.in, kind);
        if (failure != ErrorCode::None || kind == BlockKind::End)
            return false;
        if (kind == BlockKind::Extension) {
            std::span<uint16_t> delays;
            if (pass == Pass::Second)
                delays = {c.frameDelays.data(), c.frameCount};
            else
                delays = c.firstLevers.gifDelays; // merging: the delay of the image that follows
            failure = readExtension(c.in, {pass, frameIndex, w.control, c.loopCount, delays});
            if (failure != ErrorCode::None)
                return false;
            continue;
        }
        failure = readImageDescriptor(c.in, c.screen, w.image, w.table);
        return failure == ErrorCode::None;
    }
}

// First pass: frame count, loop count and the colours of every image.
ErrorCode firstPass(Conversion& c) {
    BlockWalk w;
    ErrorCode failure;
    while (nextImage(c, Pass::First, w, c.frameCount, failure)) {
        const size_t counted = decodeLzw(c.in, c.decodeBuffer.get(), imageCapacity(c, w.image));
        const bool first = c.frameCount == 0;
        const Disposal disposal = w.control.seenSinceImage ? w.control.disposal : Disposal::Unspecified;
        const DecodedImage d{w.image, c.decodeBuffer.get(), counted, &w.table, w.control.transparent,
                             w.control.transparentIndex, disposal};
        addFrame(c.analyzer, d, first, c.screen.globalTableSize);
        // The data ended inside this image: it converts with what was decoded.
        if (c.in.atEnd && !c.in.readError && c.cutShortFrame == 0)
            c.cutShortFrame = c.frameCount + 1;
        if (c.frames != nullptr)
            c.frames->push_back(GifInfo::Frame{w.image.left, w.image.top, w.image.width, w.image.height,
                                               static_cast<uint8_t>(disposal)});
        noteCoverage(c.analyzer, d, first, c.screen.width, c.screen.height);
        noteImage(c.firstLevers, c.analyzer, d, c.frameCount);
        w.control.seenSinceImage = false;
        w.control.disposal = Disposal::Unspecified;
        if (c.frameCount == UINT32_MAX)
            return ErrorCode::NoMemory;
        ++c.frameCount;
#ifdef VIRELOOP_TEST_HOOKS
        if (c.request.firstPassImage)
            c.request.firstPassImage(c.frameCount - 1);
#endif
    }
    return failure;
}

uint64_t canvasBytesOf(const Conversion& c) {
    return uint64_t{c.screen.width} * c.screen.height * static_cast<uint64_t>(c.format.bytesPerPixel);
}

// Everything the conversion holds at its peak, verification included.
uint64_t conversionBytes(const Conversion& c, const ApngSettings& settings) {
    uint64_t total = firstPassBytes(c) + uint64_t{2} * c.frameCount + 2 * canvasBytesOf(c) +
                     apngMemoryNeeded(c.format, settings);
    if (mergingFrames(c))
        total += mergeBytesPerImage * c.frameCount;
    // The output kept from a level below while the next one is made.
    if (c.request.levers.level > minLevel)
        total += outputFileBufferBytes;
    if (c.decodeAhead)
        total += FrameFeed::memoryNeeded(canvasBytesOf(c));
    if (c.request.verify) {
        const uint32_t bpp = uint32_t(c.format.bytesPerPixel);
        total += apngCheckMemoryNeeded(c.screen.width, c.screen.height, bpp);
        if (c.readBackOnThread)
            total += apngReadAheadMemoryNeeded(c.screen.width, c.screen.height, bpp);
    }
    return total;
}

// Fewer workers when the planned ones do not fit the budget: threads change
// the time a conversion takes, never its file. A shared pool is then not
// used at all: the final compressions run on this thread.
void fitWorkers(const Conversion& c, ApngSettings& settings) {
    while (settings.workers > 0 && conversionBytes(c, settings) > c.budget->total()) {
        if (settings.poolStorageCounted) {
            settings.workers = 0;
            settings.poolStorageCounted = false;
        } else {
            --settings.workers;
        }
    }
}

// Grows the first pass's reservation to the whole conversion's. When the
// rest does not fit now, the conversion gives back what it holds (the
// decode buffer, whose content the second pass decodes again) and waits
// for the whole amount, so that no conversion ever waits while it holds
// memory that another one is waiting for.
ErrorCode reserveConversion(Conversion& c, uint64_t total) {
    if (total > c.budget->total()) {
        c.memoryNeeded = total;
        return ErrorCode::NoMemory;
    }
    if (total <= c.reservation.bytes || c.budget->tryReserve(total - c.reservation.bytes)) {
        c.reservation.bytes = std::max(total, c.reservation.bytes);
        return ErrorCode::None;
    }
    c.decodeBuffer.reset();
    c.decodeCapacity = 0;
    c.reservation.release();
    if (ErrorCode f = fromGrant(c.budget->reserve(total, c.request.cancel)); f != ErrorCode::None)
        return f;
    c.reservation.bytes = total;
    return allocateDecodeBuffer(c);
}

// The canvas, the saved canvas and the decode-ahead slots, in the format.
ErrorCode allocateCanvases(Conversion& c) {
    const uint64_t canvasBytes = canvasBytesOf(c);
    c.canvasPixels.reset(allocateBytes(canvasBytes));
    c.savedCanvas.reset(allocateBytes(canvasBytes));
    if (!c.canvasPixels || !c.savedCanvas)
        return ErrorCode::NoMemory;
    if (c.decodeAhead && !c.feed.allocate(canvasBytes))
        c.decodeAhead = false; // decoded on this thread: the same file
    c.canvas.pixels = c.canvasPixels.get();
    c.canvas.saved = c.savedCanvas.get();
    c.canvas.width = c.screen.width;
    c.canvas.height = c.screen.height;
    c.canvas.bytesPerPixel = c.format.bytesPerPixel;
    return ErrorCode::None;
}

// Gives the canvases back before another output's format allocates its own.
void releaseCanvases(Conversion& c) {
    c.canvas.pixels = nullptr;
    c.canvas.saved = nullptr;
    c.canvasPixels.reset();
    c.savedCanvas.reset();
    c.feed.release();
}

// The delays and the eight canvas-sized buffers, once the whole
// conversion's memory has been reserved in the budget.
ErrorCode allocateFrameBuffers(Conversion& c, ApngSettings& settings) {
    const uint64_t canvasBytes = canvasBytesOf(c);
    const uint64_t capacity = outputCapacityOf(
        filteredSizeOf(c.screen.width, c.screen.height, static_cast<uint64_t>(c.format.bytesPerPixel)));
    if (canvasBytes > maxBufferBytes || capacity > maxBufferBytes)
        return ErrorCode::NoMemory;
    fitWorkers(c, settings);
    if (ErrorCode f = reserveConversion(c, conversionBytes(c, settings)); f != ErrorCode::None)
        return f;
    try {
        c.frameDelays.assign(c.frameCount, defaultFrameDelay);
    } catch (const std::bad_alloc&) {
        return ErrorCode::NoMemory;
    }
    if (ErrorCode f = allocateCanvases(c); f != ErrorCode::None)
        return f;
    if (allocateFrameImages(*c.apng, canvasBytes) != ErrorCode::None)
        return ErrorCode::NoMemory;
    return ErrorCode::None;
}

std::string percentText(int64_t position, int64_t range) {
    char text[32];
    std::snprintf(text, sizeof text, "%d %%", static_cast<int>(100 * position / range));
    return text;
}

// Worker threads for the final compressions: none for a single frame, no
// more than there are frames.
uint32_t plannedWorkers(const Conversion& c) {
    if (outputFrameCount(c) <= 1)
        return 0;
    if (c.request.pool != nullptr)
        return c.request.pool->threadCount();
    const unsigned threads = c.request.threads != 0 ? c.request.threads : availableCores();
    if (threads <= 1)
        return 0;
    return std::min<uint32_t>(threads, outputFrameCount(c));
}

// The pool the final compressions run on; without one (no thread could be
// started) they run on this thread, which gives the same file.
void startWorkers(Conversion& c, ApngSettings& settings) {
    if (settings.workers == 0)
        return;
    if (c.request.pool != nullptr) {
        settings.pool = c.request.pool;
        return;
    }
    try {
        c.ownPool = std::make_unique<WorkerPool>(settings.workers);
        settings.pool = c.ownPool.get();
    } catch (const std::exception&) {
        settings.workers = 0;
    }
}

// A frame counts as done once its chunks have been written.
void reportFrameWritten(Conversion& c, uint32_t framesWritten) {
    const int64_t n = c.frameCount;
    // Merged frames stand for all the images they join; each output made
    // takes its share of the encoding's part of the range.
    const int64_t frames = std::max<int64_t>(outputFrameCount(c), 1);
    const int64_t work = c.workDone * frames + c.workNow * static_cast<int64_t>(framesWritten);
    const int64_t p = progressWritingUnits * n * work / (c.workTotal * frames) + progressFirstPassUnits * n;
    c.sink->setPosition(p);
    c.sink->setText(percentText(p, progressUnitsPerFrame * n));
}

// What a pass after the first does with the images.
enum class ImageWork {
    DelaysOnly, // skip the image data: only the delays are wanted
    Encode,     // hand every composed frame to the APNG side
    Verify,     // compare every composed frame with the one read back from the output
};

// The next frame of the output read back must show the canvas.
// The delay of output frame i.
uint16_t outputDelay(const Conversion& c, uint32_t i) {
    return mergingFrames(c) ? c.firstLevers.mergedDelays[i] : c.frameDelays[i];
}

ErrorCode verifyFrame(Conversion& c, const uint8_t* canvas, uint32_t i) {
    ApngReadAhead& readBack = *c.readBack;
    const CheckStatus s = readBack.next();
    if (s == CheckStatus::ReadFailed)
        return ErrorCode::OutputUnreadable;
    if (s == CheckStatus::NoMemory)
        return ErrorCode::NoMemory;
    // Delays compare by their value in seconds (a denominator 0 means 100).
    const CheckedFrame& frame = readBack.frame();
    const uint32_t den = frame.delayDen != 0 ? frame.delayDen : 100;
    const bool sameDelay =
        outputFrameCount(c) == 1 || uint64_t{frame.delayNum} * 100 == uint64_t{outputDelay(c, i)} * den;
    if (s != CheckStatus::Frame || !sameDelay || !readBack.matches(canvas, c.format)) {
        c.mismatchFrame = i + 1;
        return ErrorCode::OutputMismatch;
    }
    return ErrorCode::None;
}

// The frame read back last must show the canvas too (an image merged into it).
ErrorCode verifyRepeatedFrame(Conversion& c, const uint8_t* canvas, uint32_t i) {
    if (!c.readBack->matches(canvas, c.format)) {
        c.mismatchFrame = i + 1;
        return ErrorCode::OutputMismatch;
    }
    return ErrorCode::None;
}

ErrorCode walkImages(Conversion& c, ImageWork work) {
    BlockWalk w;
    GraphicControl& control = w.control;
    const ImageDescriptor& image = w.image;
    const ColorTable& table = w.table;
    IndexMap map;
    FrameRect changed[2] = {};
    uint32_t i = 0;
    uint32_t o = 0; // output frames begun (fewer than images when identical ones merge)
    ErrorCode failure;
    while (nextImage(c, Pass::Second, w, i, failure)) {
        if (i >= c.frameCount) // more images than in the first pass
            return ErrorCode::InputChanged;
        if (work == ImageWork::DelaysOnly) {
            decodeLzw(c.in, nullptr, 0);
            ++i;
            continue;
        }
        if (c.format.colorType != ColorType::Rgb)
            buildIndexMap(c.format, c.paletteLookup, table, control.transparent, control.transparentIndex, map);
        const Disposal disposal = control.seenSinceImage ? control.disposal : Disposal::Unspecified;
        if (disposal == Disposal::Previous) // only a restoring disposal reads the saved canvas
            saveImageArea(c.canvas, image);
        const size_t decoded = decodeLzw(c.in, c.decodeBuffer.get(), imageCapacity(c, image));
        const DecodedImage d{image, c.decodeBuffer.get(), decoded, &table, control.transparent, control.transparentIndex,
                             disposal};
        paintImage(c.canvas, d, map, c.format);
        // An image merged into the frame before it shows that frame again:
        // nothing to encode, and the frame read back must still match it.
        const bool starts = !mergingFrames(c) || c.firstLevers.startsFrame[i] != 0;
        // The canvas changed only where this image painted and where the
        // previous image was disposed.
        if (work == ImageWork::Encode)
            changed[0] = visibleRect(c.canvas, image);
        if (starts || work == ImageWork::Verify)
            if (ErrorCode f = c.feed.push(c.canvas.pixels, starts ? o : o - 1, changed, 2, !starts);
                f != ErrorCode::None)
                return f;
        o += starts ? 1 : 0;
        changed[1] = FrameRect{0, 0, 0, 0};
        if (i + 1 < c.frameCount && (disposal == Disposal::Background || disposal == Disposal::Previous)) {
            applyDisposal(c.canvas, disposal, image, c.format);
            changed[1] = changed[0];
        }
        control.seenSinceImage = false;
        control.disposal = Disposal::Unspecified;
        ++i;
    }
    // A file that lost images since the first pass (cut inside an image's
    // data, where the pass ends without a failure) would otherwise give an
    // APNG with fewer frames than its acTL chunk announces.
    if (failure == ErrorCode::None && i != c.frameCount)
        return ErrorCode::InputChanged;
    return failure;
}

// What a composed frame is used for.
ErrorCode useFrame(Conversion& c, ImageWork work, const FedFrame& frame) {
    if (work == ImageWork::Verify)
        return frame.repeats ? verifyRepeatedFrame(c, frame.canvas, frame.index)
                             : verifyFrame(c, frame.canvas, frame.index);
    return optimiseFrame(*c.apng, frame.canvas, frame.index, frame.changed, frame.changedCount);
}

// The result of a pass that walked the images with result f. The input must
// be the file the first pass read: the same size and modification time, and
// the same bytes up to the same point.
ErrorCode passResult(Conversion& c, ErrorCode f) {
    if (f == ErrorCode::Cancelled)
        return f;
    // A changed file explains whatever else went wrong.
    if (!inputUnchanged(c.in))
        return ErrorCode::InputChanged;
    if (f == ErrorCode::None && (inputOffset(c.in) != c.firstPassEnd || inputChecksum(c.in) != c.firstPassChecksum))
        return ErrorCode::InputChanged;
    return f;
}

// A pass after the first: decode and paint every image again, from the
// start of the file so that the checksum covers the header too, handing
// each frame to the work of the pass through the feed (decoded ahead on a
// thread of its own, or at once).
ErrorCode laterPass(Conversion& c, ImageWork work) {
    const FrameFeed::Outcome outcome = c.feed.run(
        [&c, work] {
            ErrorCode f = rewindToBlocks(c.in, c.screen);
            if (f == ErrorCode::None)
                f = walkImages(c, work);
            return passResult(c, f);
        },
        [&c, work](const FedFrame& frame) { return useFrame(c, work, frame); },
        c.decodeAhead && work != ImageWork::DelaysOnly);
    // A frame that failed ends the pass there, however far ahead the
    // decoding had gone.
    if (outcome.consumed != ErrorCode::None)
        return passResult(c, outcome.consumed);
    return outcome.produced;
}

// Reads the written file back and compares each of its frames with the
// GIF's, from one more pass over the input, before the file replaces
// anything. An output written directly cannot be read back: not verified.
ErrorCode verifyOutput(Conversion& c) {
    if (outputWrittenDirectly(*c.apng))
        return ErrorCode::None;
    const int fd = openWrittenOutput(*c.apng);
    if (fd < 0)
        return ErrorCode::OutputUnreadable;
    c.check.reset(new (std::nothrow) ApngCheck);
    if (!c.check) {
        close(fd);
        return ErrorCode::NoMemory;
    }
    c.mismatchFrame = 1;
    switch (beginApngCheck(*c.check, fd, c.screen.width, c.screen.height, c.format.colorType)) {
    case CheckStatus::Ok: break;
    case CheckStatus::ReadFailed: return ErrorCode::OutputUnreadable;
    case CheckStatus::NoMemory: return ErrorCode::NoMemory;
    default: return ErrorCode::OutputMismatch;
    }
    // The animation's own fields: frame count and loop count.
    const bool animated = outputFrameCount(c) > 1;
    if (c.check->animated != animated || c.check->frameCount != outputFrameCount(c) ||
        (animated && c.check->plays != c.loopCount))
        return ErrorCode::OutputMismatch;
    c.readBack.reset(new (std::nothrow) ApngReadAhead(*c.check, c.readBackOnThread));
    if (!c.readBack)
        return ErrorCode::NoMemory;
    clearToKey(c.canvas, c.format);
    ErrorCode f = laterPass(c, ImageWork::Verify);
    if (f == ErrorCode::None) {
        // Nothing may follow the last frame but ancillary chunks and IEND.
        c.mismatchFrame = outputFrameCount(c);
        const CheckStatus end = c.readBack->next();
        if (end == CheckStatus::ReadFailed)
            f = ErrorCode::OutputUnreadable;
        else if (end != CheckStatus::End)
            f = ErrorCode::OutputMismatch;
    }
    c.readBack.reset();
    c.check.reset();
    return f;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// What the finished file may replace: never the file being read (as it was
// opened, whatever names reach it now) nor the caller's protected files.
ReplaceRule replaceRule(const Conversion& c) {
    ReplaceRule rule;
    rule.replaceExisting = c.request.replaceExisting;
    rule.replaceOnly = c.request.replaceOnly;
    rule.protectedFiles = c.request.protectedFiles;
    if (!c.source.inMemory)
        rule.protectedFiles.push_back(c.in.identity);
    return rule;
}

// Opens the input, reads the header, runs the first pass and decides the format.
ErrorCode readAnimation(Conversion& c) {
    c.inputError = openGifInput(c.in, c.source);
    if (!c.inputError.ok())
        return c.inputError.code;
    if (ErrorCode f = readScreen(c.in, c.screen); f != ErrorCode::None)
        return f;
    // A PNG has at least one pixel: a screen without any cannot be converted.
    if (c.screen.width == 0 || c.screen.height == 0)
        return ErrorCode::EmptyScreen;
    if (ErrorCode f = reserveFirstPass(c); f != ErrorCode::None)
        return f;
    resetColorFacts(c.analyzer, c.request.keepPalette);
    if (ErrorCode f = allocateDecodeBuffer(c); f != ErrorCode::None)
        return f;
    startFirstPassLevers(c.firstLevers, c.analyzer, c.screen.width, c.screen.height);
    if (ErrorCode f = firstPass(c); f != ErrorCode::None)
        return f;
    // A PNG without image data is not a valid file: refuse instead.
    if (c.frameCount == 0)
        return ErrorCode::NoImage;
    c.firstPassEnd = inputOffset(c.in);
    c.firstPassChecksum = inputChecksum(c.in);
    c.format = decideFormatWithLevers(c.firstLevers, c.analyzer);
    buildPaletteLookup(c.format, c.paletteLookup);
    std::vector<uint64_t>().swap(c.analyzer.opaqueColours); // only the decision needed it
    return ErrorCode::None;
}

// The output side's settings once the first pass is done: all that the APNG
// side takes of the request is taken here, with every thread the conversion
// plans (fitWorkers may take some back). Also fixes whether the passes after
// the first decode and read back on threads of their own.
ApngSettings plannedSettings(Conversion& c) {
    ApngSettings settings;
    settings.width = c.screen.width;
    settings.height = c.screen.height;
    settings.frameCount = outputFrameCount(c);
    settings.loopCount = c.loopCount;
    settings.method = c.request.method;
    settings.iterations = c.request.iterations;
    settings.levers = c.request.levers;
    settings.softwareText = "Vireloop " VIRELOOP_VERSION_SHORT;
    settings.cancel = c.request.cancel;
    settings.frameDetail = c.request.frameWritten;
    settings.workers = plannedWorkers(c);
    c.readBackOnThread = settings.workers > 0 && c.request.pool == nullptr &&
                         uint64_t{c.screen.width} * c.screen.height >= readAheadMinPixels;
    c.decodeAhead = settings.workers > 0 && c.request.pool == nullptr &&
                    uint64_t{c.screen.width} * c.screen.height >= decodeAheadMinPixels;
#ifdef VIRELOOP_TEST_HOOKS
    settings.corruptFrame = c.request.corruptFrame;
#endif
    settings.poolStorageCounted = settings.workers > 0 && c.request.pool != nullptr;
    return settings;
}

// What the conversion planned in settings reserves at least (the final
// compressions on its own thread, as fitWorkers leaves it when nothing more
// fits: a budget below this is refused) and at most (every planned thread).
void reservedRange(const Conversion& c, ApngSettings settings, uint64_t& least, uint64_t& most) {
    most = conversionBytes(c, settings);
    settings.workers = 0;
    settings.poolStorageCounted = false;
    least = conversionBytes(c, settings);
}

// The outputs a conversion makes: its levers' own first and, for a level
// that may write no more than the levels below it, then each of theirs.
struct LevelOutput {
    Levers levers;
    int level = 0; // 0: levers of no level
};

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

// The first pass once more, for another level's levers: the format that
// level decides. The input must still be the file read the first time.
ErrorCode repeatFirstPass(Conversion& c, const Levers& levers) {
    planFirstPassLevers(c.firstLevers, levers, c.request.mergeFrames, c.request.keepPalette);
    if (ErrorCode f = reserveConversion(c, firstPassBytes(c)); f != ErrorCode::None)
        return f;
    const uint32_t frames = c.frameCount;
    ErrorCode f = rewindToBlocks(c.in, c.screen);
    if (f == ErrorCode::None) {
        resetColorFacts(c.analyzer, c.request.keepPalette);
        startFirstPassLevers(c.firstLevers, c.analyzer, c.screen.width, c.screen.height);
        c.frameCount = 0;
        f = firstPass(c);
    }
    f = passResult(c, f);
    if (f == ErrorCode::None && c.frameCount != frames)
        f = ErrorCode::InputChanged;
    if (f != ErrorCode::None)
        return f;
    c.format = decideFormatWithLevers(c.firstLevers, c.analyzer);
    buildPaletteLookup(c.format, c.paletteLookup);
    std::vector<uint64_t>().swap(c.analyzer.opaqueColours);
    return ErrorCode::None;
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
    settings.frameDelays = mergingFrames(c) ? c.firstLevers.mergedDelays.data() : c.frameDelays.data();
    settings.frameWritten = [&c](uint32_t written) { reportFrameWritten(c, written); };
    startWorkers(c, settings);
    clearToKey(c.canvas, c.format);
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
    if (ErrorCode f = laterPass(c, ImageWork::Encode); f != ErrorCode::None)
        return f;
    return finishOutput(*c.apng);
}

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
    buildPaletteLookup(c.format, c.paletteLookup);
    c.readBackOnThread = c.kept.readBackOnThread;
    c.decodeAhead = c.kept.decodeAhead;
    releaseCanvases(c);
    return allocateCanvases(c);
}

ErrorCode convert(Conversion& c) {
    const std::vector<LevelOutput> outputs = outputsToMake(c.request.levers);
    planFirstPassLevers(c.firstLevers, outputs[0].levers, c.request.mergeFrames, c.request.keepPalette);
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

// Frames that the optimal encoder could not compress, so that a change of
// method is never silent.
std::vector<std::string> fallbackWarnings(Conversion& c) {
    const MethodFallbackCount count = methodFallbacks(*c.apng);
    std::vector<std::string> warnings;
    auto add = [&](uint32_t frames, const char* why) {
        if (frames == 0)
            return;
        char text[160];
        std::snprintf(text, sizeof text, "%s: %" PRIu32 " of %" PRIu32 " frames were compressed with zlib level 9",
                      why, frames, outputFrameCount(c));
        warnings.emplace_back(text);
    };
    add(count.noMemory, "not enough memory for the 7zip encoder");
    add(count.encoderFailed, "the 7zip encoder failed");
    if (c.cutShortFrame != 0)
        warnings.push_back("the GIF's data end inside frame " + std::to_string(c.cutShortFrame) + " of " +
                           std::to_string(c.frameCount) + ": the rest of that frame is missing");
    return warnings;
}

// What the conversion knows of its failure beyond the code.
FailureFacts factsOf(const Conversion& c) {
    FailureFacts facts;
    facts.input = &c.inputError;
    if (c.apng)
        facts.output = &outputError(*c.apng);
    if (c.memoryNeeded != 0) {
        facts.memoryNeeded = c.memoryNeeded;
        facts.memoryBudget = c.budget->total();
    }
    facts.mismatchFrame = c.mismatchFrame;
    return facts;
}

void report(Conversion& c, ErrorCode f, ConversionReport& rep) {
    const ErrorText t = errorText(f);
    rep.code = f;
    // Telling may allocate too; a failure to tell is not a second failure.
    try {
        if (f == ErrorCode::InputOpen)
            c.sink->setPosition(0);
        if (t.message != nullptr)
            c.sink->showMessage(t.message, t.outputCaption ? std::optional<std::string>(c.outputPath) : std::nullopt);
        describeFailure(f, factsOf(c), rep);
    } catch (...) {
    }
}

// The run's budget, or one of the conversion's own.
void setUpBudget(Conversion& c, unsigned threadsToStart) {
    if (c.request.budget != nullptr) {
        c.budget = c.request.budget;
        return;
    }
    const uint64_t total = c.request.memoryBudget != 0 ? c.request.memoryBudget : defaultMemoryBudget(threadsToStart);
    c.ownBudget = std::make_unique<MemoryBudget>(total);
    c.budget = c.ownBudget.get();
}

} // namespace

ConversionReport runConversion(const ByteSource& source, const std::string& outputPath,
                               const ConversionRequest& request, ProgressSink& sink) {
    ConversionReport rep;
    std::unique_ptr<Conversion> c;
    ErrorCode f = ErrorCode::None;
    try {
        c = std::make_unique<Conversion>();
        c->sink = &sink;
        c->request = request;
        planFirstPassLevers(c->firstLevers, request.levers, request.mergeFrames, request.keepPalette);
        c->apng = std::make_unique<ApngEncoder>();
        c->source = source;
        c->outputPath = outputPath;
        setUpBudget(*c, request.pool != nullptr ? 0 : (request.threads != 0 ? request.threads : availableCores()));
        // The output must never overwrite the file being read: refused at
        // once when the output's name reaches it now, and checked again by the
        // output side on the file opened, when the output is opened and when
        // it is moved into place.
        f = (!source.inMemory && sameFile(source.path, outputPath)) ? ErrorCode::SameFile : convert(*c);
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
    closeGifInput(c->in);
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
        planFirstPassLevers(c->firstLevers, request.levers, request.mergeFrames, request.keepPalette);
        setUpBudget(*c, 0);
        info.frames.clear();
        c->frames = &info.frames;
        f = readAnimation(*c);
        if (f == ErrorCode::None) {
            c->frameDelays.assign(c->frameCount, defaultFrameDelay);
            f = laterPass(*c, ImageWork::DelaysOnly);
        }
        if (f == ErrorCode::None) {
            info.width = c->screen.width;
            info.height = c->screen.height;
            info.frameCount = c->frameCount;
            info.loopCount = c->loopCount;
            info.frameDelays = c->frameDelays;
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
    if (c)
        closeGifInput(c->in);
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
