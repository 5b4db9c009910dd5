// One conversion from an animation (a file, bytes in memory or a reader) to
// a PNG / APNG file, and the analysis of an animation without any output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apng/apng_types.h"
#include "apng/compression_methods.h"
#include "convert/failure_report.h"
#include "gif/byte_source.h"

namespace vireloop {

class TempFileHook;
class MemoryBudget;
class WorkerPool;
struct WrittenFrame;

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

// The text of the output's tEXt chunk (keyword "Software") that the tools
// write: the program and its version, "Vireloop 1.9".
const char* defaultSoftwareText();

// Everything one conversion is asked to do, filled by the command-line
// tool, the desktop program and the library alike. The defaults are those
// of a conversion that is told nothing: the default method with its
// default count, the GIF's palette optimised, the default layout, every
// core, the default budget, the output verified and replaced.
struct ConversionRequest {
    // The final compression of every frame, and its count of passes or
    // iterations (a method without one ignores it).
    CompressionMethod method = defaultMethod;
    int32_t iterations = defaultIterations(defaultMethod);
    // Keep the GIF's palette order; false: the palette is sorted by use.
    bool keepPalette = false;
    // The text of the tEXt chunk under the keyword "Software"; empty: no
    // tEXt chunk (the levers of -O2 and -O3 write none anyway).
    std::string softwareText = defaultSoftwareText();
    // Work beyond the default layout (leversOf an optimisation level); none:
    // the default output. A level from 2 on also makes the output of each
    // level below it, one after the other, and writes the smallest: it needs
    // the largest of their memory and, until the smaller is known, room for
    // a second output file beside the output.
    Levers levers;
    // Identical consecutive frames become one whose delay is the sum of their
    // effective delays (split where a sum would pass 65535): fewer frames,
    // the same timeline.
    bool mergeFrames = false;
    // Before the finished file replaces anything, read it back, compose every
    // frame as an APNG viewer does and compare it with the GIF's frames from
    // one more pass over the input; any difference fails the conversion.
    // An output written directly (a device, a pipe) cannot be read back and
    // is not verified.
    bool verify = true;
    // Threads for the final compression of frames: 0 all cores, 1 everything
    // on the calling thread. The output file is the same for every count.
    unsigned threads = 0;
    // A pool shared with other conversions (a batch); when set, threads is
    // not used and the conversion starts no thread of its own.
    WorkerPool* pool = nullptr;
    uint64_t memoryBudget = 0;    // 0: the default budget (defaultMemoryBudget)
    // The budget of a whole run, shared with the conversions beside this one
    // (then memoryBudget is not used): the conversion waits until its memory
    // fits in what the others leave, and is refused only when it needs more
    // than the whole budget.
    MemoryBudget* budget = nullptr;
    // false: an output that exists when the finished file is moved into
    // place is not replaced, and the conversion fails with
    // ErrorCode::OutputExists. An output written directly (a device, a pipe) is
    // written whatever this says.
    bool replaceExisting = true;
    // With replaceExisting: the one existing file that may be replaced (the
    // file the user agreed to replace). Another file found at the output's
    // name at the moment of replacement is not replaced and the conversion
    // fails as with replaceExisting false (OutputExists); no file there is
    // fine. Not set: whatever is there is replaced.
    std::optional<FileIdentity> replaceOnly;
    // Files the finished output must never replace (the other inputs of a
    // batch; the conversion's own input file is always among them). They are
    // compared with what is actually at the output's name at the moment the
    // finished file is moved into place, so that no link or rename made
    // during the conversion can make it write over one of them.
    std::vector<FileIdentity> protectedFiles;
    // Not 0: the finished (and verified) file is moved into place only when
    // it has fewer bytes than this; otherwise it is discarded and the report
    // says so (withheld). An output written directly is written anyway.
    uint64_t commitOnlyBelow = 0;
    // A PNG input's text and metadata chunks (tEXt, zTXt, iTXt, eXIf, tIME,
    // pHYs) are dropped instead of copied. The colour chunks (gAMA, cHRM,
    // sRGB, iCCP, cICP), which change the pixels a viewer shows, are always
    // kept. A GIF input has none of them: nothing changes.
    bool stripMetadata = false;
    CancelFlag cancel = nullptr;  // stop request, polled between frames and deflate blocks
    // Told about the temporary output file while it exists, so that the
    // program can remove it when a signal stops it; null: nobody is told.
    TempFileHook* tempFiles = nullptr;
    // Called on the conversion's thread as each frame's chunks are written,
    // with the frame's choice and the size of its compressed stream. A level
    // that also makes the outputs of the levels below it tells only of the
    // frames of its own (see ConversionReport::levelWritten for the one
    // written); into a device or a pipe, of those of the output written.
    std::function<void(const WrittenFrame&)> frameWritten = nullptr;
#ifdef VIRELOOP_TEST_HOOKS
    // Test builds only: damages one byte of this frame's compressed stream
    // (-1: none); see ApngSettings.
    int64_t corruptFrame = -1;
    // Test builds only: called after each image of the first pass with its
    // index (from 0), so that a test can change files at a chosen moment.
    std::function<void(uint32_t)> firstPassImage = nullptr;
#endif
};

// What a conversion found and, after a failure, why (FailureReport), for
// the command-line tool, the app and the library.
struct ConversionReport : FailureReport {
    uint64_t outputBytes = 0;     // bytes written: the file's size, also for a device or a pipe
    // What a successful conversion did other than asked ("not enough memory
    // for the 7zip encoder: 2 of 9 frames were compressed with zlib level 9").
    std::vector<std::string> warnings;
    // Success under commitOnlyBelow with a file that was not smaller: nothing
    // was written (outputBytes is what the file would have had).
    bool withheld = false;
    // The optimisation level whose output was written: below the level
    // asked for when that level's own output was larger (see
    // Levers::level); 0 for levers of no level.
    int levelWritten = 0;
};

// Converts the GIF of source to outputPath (a UTF-8 path) as request asks.
// The report's code is ErrorCode::None when the output file has been
// written completely, and says why otherwise. Bytes in memory are read where
// they are (see ByteSource).
ConversionReport runConversion(const ByteSource& source, const std::string& outputPath,
                               const ConversionRequest& request, ProgressSink& sink);
// The same from the file inputPath (a UTF-8 path).
ConversionReport runConversion(const std::string& inputPath, const std::string& outputPath,
                               const ConversionRequest& request, ProgressSink& sink);

// What the first pass learns about a GIF, for `vireloop-cli --info`.
struct GifInfo {
    uint16_t width = 0, height = 0;
    uint32_t frameCount = 0;
    uint16_t loopCount = 1;              // 0: endless
    std::vector<uint16_t> frameDelays;   // hundredths of a second (rounded where the input's are finer)
    std::vector<FrameDelay> delays;      // every frame's delay as the input gives it
    OutputFormat format;
    // Each frame's rectangle and disposal as the GIF gives them.
    struct Frame {
        uint16_t x = 0, y = 0, width = 0, height = 0;
        uint8_t disposal = 0; // 0 unspecified, 1 none, 2 background, 3 previous
    };
    std::vector<Frame> frames;
    // The memory the planned conversion of this GIF reserves in its budget
    // (the same figures the conversion itself computes): at least
    // memoryBytes, with its final compressions on its own thread (a budget
    // below it is refused, "needs memoryBytes"), and memoryAllThreads with
    // every thread it plans at work; between the two, it starts fewer threads.
    uint64_t memoryBytes = 0, memoryAllThreads = 0;

    // What a PNG input holds beyond the above; a GIF input leaves all of it
    // as it is here, and --info then says nothing of it.
    bool pngInput = false;            // "png" as the input's format; false: "gif"
    ColorType pngColorType = ColorType::Rgba; // IHDR's colour type
    uint8_t pngBitDepth = 8;
    bool interlaced = false;          // Adam7
    // The default image (IDAT) is the animation's first frame; false: an
    // image shown only where the animation is not, not one of its frames.
    bool defaultImageInAnimation = true;
    // Each frame's own description, as its fcTL gives it.
    struct PngFrame {
        uint16_t delayNum = 0, delayDen = 100; // seconds = delayNum / delayDen (0 read as 100)
        uint8_t blend = 0;   // 0 SOURCE, 1 OVER
        uint8_t dispose = 0; // 0 NONE, 1 BACKGROUND, 2 PREVIOUS
    };
    std::vector<PngFrame> pngFrames;
    std::vector<std::string> colorChunks; // "gAMA", "cHRM", "sRGB", "iCCP", "cICP": those present, in file order
};

// What analyzeGif found, or why it failed (then info is not to be used).
struct GifAnalysis : FailureReport {
    GifInfo info;
};

// Reads the whole GIF as runConversion would for request (both passes,
// nothing written), within its memoryBudget (0: the default share of
// physical memory; its budget, pool and the fields about the output are not
// used). The memory reported is that of this request: its method, count,
// levers, frame merging, threads and verification; the levers and frame
// merging also shape the first pass, and with it the output format reported.
// A failure is described as a conversion's report would describe it.
GifAnalysis analyzeGif(const ByteSource& source, const ConversionRequest& request);
GifAnalysis analyzeGif(const std::string& inputPath, const ConversionRequest& request);

} // namespace vireloop
