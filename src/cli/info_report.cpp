/*
 * Prints what an analysis finds in each input, as indented text or as JSON, without converting
 * anything. printInfo takes the inputs in order and analyses each one, from memory when it has to
 * be read whole, otherwise by its path. The resulting GifInfo then goes to printText or
 * jsonObject, which add the PNG-only parts when the input is a PNG. Results go to standard output
 * and failures to standard error, and a failed input does not stop the ones after it.
 */
#include "cli/info_report.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "apng/worker_pool.h"
#include "cli/input_bytes.h"
#include "cli/result_text.h"
#include "common/thread_cap.h"
#include "convert/conversion.h"
#include "convert/memory_budget.h"
#include "tools_common/batch_plan.h"

namespace vireloop::cli {

namespace {

// The switch has no default, so a compiler can warn when a new ColorType lacks a name; a value
// outside the enumerators falls through to "unknown".
const char* colorTypeName(ColorType type) {
    switch (type) {
    case ColorType::Grey: return "greyscale";
    case ColorType::Rgb: return "RGB";
    case ColorType::Indexed: return "indexed colour";
    case ColorType::GreyAlpha: return "greyscale with alpha";
    case ColorType::Rgba: return "RGB with alpha";
    }
    return "unknown";
}

// Both the text and the JSON print these words, so rewording one changes the JSON output too.
const char* blendName(uint8_t blend) { return blend == 0 ? "source" : "over"; }

// Any value other than 0 and 1 is shown as "previous", which is 2 in an APNG.
const char* disposeName(uint8_t dispose) {
    switch (dispose) {
    case 0: return "none";
    case 1: return "background";
    default: return "previous";
    }
}

// A PNG input's own lines: its format, its default image, its colour chunks
// and each frame's exact delay and operations.
void printPngText(const GifInfo& info) {
    std::printf("  input format: PNG, %s (colour type %d), %u bit%s per sample, %s\n",
                colorTypeName(info.pngColorType), static_cast<int>(info.pngColorType), info.pngBitDepth,
                info.pngBitDepth == 1 ? "" : "s", info.interlaced ? "interlaced (Adam7)" : "not interlaced");
    std::printf("  default image: %s\n", info.defaultImageInAnimation ? "the animation's first frame"
                                                                      : "not part of the animation");
    std::string chunks;
    // The separator goes before each name except the first, so no trailing comma has to be
    // removed.
    for (const std::string& c : info.colorChunks)
        chunks += (chunks.empty() ? "" : ", ") + c;
    std::printf("  colour chunks: %s\n", chunks.empty() ? "none" : chunks.c_str());
    for (size_t i = 0; i < info.pngFrames.size(); ++i) {
        const GifInfo::PngFrame& f = info.pngFrames[i];
        std::printf("  frame %zu: delay %u/%u s, dispose %s, blend %s\n", i + 1, f.delayNum, f.delayDen,
                    disposeName(f.dispose), blendName(f.blend));
    }
}

// The JSON members of a PNG input, each after a comma; empty for a GIF.
std::string pngJson(const GifInfo& info) {
    // An empty result lets jsonObject append this unconditionally and still produce valid JSON.
    if (!info.pngInput)
        return "";
    std::string chunks;
    for (const std::string& c : info.colorChunks)
        chunks += (chunks.empty() ? "" : ", ") + jsonString(c);
    return ", \"input_format\": \"png\", \"color_type\": " + std::to_string(static_cast<int>(info.pngColorType)) +
           ", \"bit_depth\": " + std::to_string(info.pngBitDepth) +
           ", \"interlaced\": " + (info.interlaced ? "true" : "false") +
           ", \"default_image_in_animation\": " + (info.defaultImageInAnimation ? "true" : "false") +
           ", \"color_chunks\": [" + chunks + "]";
}

// A PNG frame's JSON members, each after a comma; empty for a GIF.
std::string pngFrameJson(const GifInfo& info, size_t i) {
    // The index comes from info.frames, so it is checked against pngFrames, a separate list that
    // may be shorter.
    if (!info.pngInput || i >= info.pngFrames.size())
        return "";
    const GifInfo::PngFrame& f = info.pngFrames[i];
    return ", \"delay_num\": " + std::to_string(f.delayNum) + ", \"delay_den\": " + std::to_string(f.delayDen) +
           ", \"blend\": \"" + blendName(f.blend) + "\", \"dispose\": \"" + disposeName(f.dispose) + "\"";
}

void printText(const std::string& path, const GifInfo& info) {
    const OutputFormat& f = info.format;
    std::printf("%s\n", path.c_str());
    std::printf("  logical screen: %u x %u pixels\n", info.width, info.height);
    if (info.pngInput)
        printPngText(info);
    std::printf("  frames: %u\n", info.frameCount);
    // Zero means endless, so it cannot go through the "plays N times" wording: 1 gives "plays 1
    // time", 3 gives "plays 3 times".
    if (info.loopCount == 0)
        std::printf("  loop count: 0 (loops forever)\n");
    else
        std::printf("  loop count: %u (plays %u time%s)\n", info.loopCount, info.loopCount,
                    info.loopCount == 1 ? "" : "s");
    std::printf("  frame delays (1/100 s):");
    for (uint16_t d : info.frameDelays)
        std::printf(" %u", d);
    std::printf("\n  output: %s (PNG colour type %d)", colorTypeName(f.colorType),
                static_cast<int>(f.colorType));
    if (f.colorType == ColorType::Indexed)
        std::printf(", palette of %d colours", f.paletteSize);
    if (f.bitDepth != 8)
        std::printf(", %d bits per sample", f.bitDepth);
    std::printf("\n");
    // The order of the tests matters: formats with an alpha channel are settled first, whatever
    // hasKey says. After that, RGB reads its key from three fields, while grey and indexed share
    // f.key, as a level or as a palette index.
    if (f.colorType == ColorType::GreyAlpha || f.colorType == ColorType::Rgba)
        std::printf("  transparent key: none (an alpha channel)\n");
    else if (!f.hasKey)
        std::printf("  transparent key: none\n");
    else if (f.colorType == ColorType::Rgb)
        std::printf("  transparent key: RGB (%u, %u, %u)\n", f.keyRed, f.keyGreen, f.keyBlue);
    else if (f.colorType == ColorType::Grey)
        std::printf("  transparent key: grey level %u\n", f.key);
    else
        std::printf("  transparent key: palette index %u\n", f.key);
    std::printf("  memory for a conversion: %s", humanSize(info.memoryBytes).c_str());
    // The second figure appears only when extra threads raise the need; equal figures would say
    // the same thing twice.
    if (info.memoryAllThreads > info.memoryBytes)
        std::printf(" (%s with every thread at work)", humanSize(info.memoryAllThreads).c_str());
    std::printf("\n");
}

// One JSON object, on one line.
std::string jsonObject(const std::string& path, const GifInfo& info) {
    const OutputFormat& f = info.format;
    std::string j = "{\"file\": " + jsonString(path) + pngJson(info) + ", \"width\": " + std::to_string(info.width) +
                    ", \"height\": " + std::to_string(info.height) + ", \"loop_count\": " +
                    std::to_string(info.loopCount) + ", \"frames\": [";
    for (size_t i = 0; i < info.frames.size(); ++i) {
        const GifInfo::Frame& fr = info.frames[i];
        // A frame without an entry in frameDelays gets 0, so the member is present in every frame
        // object.
        const unsigned delay = i < info.frameDelays.size() ? info.frameDelays[i] : 0;
        j += (i == 0 ? "" : ", ");
        j += "{\"delay_cs\": " + std::to_string(delay) + ", \"x\": " + std::to_string(fr.x) +
             ", \"y\": " + std::to_string(fr.y) + ", \"width\": " + std::to_string(fr.width) +
             ", \"height\": " + std::to_string(fr.height) + ", \"disposal\": " + std::to_string(fr.disposal) +
             pngFrameJson(info, i) + "}";
    }
    // palette_size is forced to 0 unless the output is indexed, so a reader never sees a palette
    // size for another colour type.
    j += "], \"output_format\": {\"color_type\": " + std::to_string(static_cast<int>(f.colorType)) +
         ", \"palette_size\": " + std::to_string(f.colorType == ColorType::Indexed ? f.paletteSize : 0) +
         ", \"has_key\": " + (f.hasKey ? "true" : "false") + "}, \"memory_bytes\": " +
         std::to_string(info.memoryBytes) + ", \"memory_bytes_all_threads\": " + std::to_string(info.memoryAllThreads) +
         "}";
    return j;
}

} // namespace

// Returns 1 when at least one input failed, else 0; the inputs that succeeded are still printed.
int printInfo(const Options& o) {
    int status = 0;
    // The number of inputs given decides this, not the number that succeed: two inputs of which
    // one fails still give an array, and a single input gives a bare object.
    const bool array = o.json && o.inputs.size() > 1;
    size_t printed = 0;
    const ConversionRequest request = conversionRequest(o);
    if (array)
        std::printf("[");
    for (const std::string& path : o.inputs) {
        GifAnalysis analysis;
        std::string reason; // a failure before the analysis: the input cannot be read into memory
        uint64_t held = 0; // an input read whole is held in the run's budget too
        const std::string name = inputName(path);
        if (readIntoMemory(path)) {
            // Each input starts from the full budget, because the bytes read for the one before
            // are released when its block ends.
            const uint64_t budget = o.maxMemory != 0 ? o.maxMemory : defaultMemoryBudget();
            const InputBytes in = readInputBytes(path, budget);
            reason = in.failure;
            held = in.counted;
            if (reason.empty()) {
                ConversionRequest within = request;
                // The bytes already held come out of the budget. With 1000 and 300 counted, 700
                // remain; with 1200 counted, the inner min stops the unsigned subtraction from
                // wrapping and the outer max leaves 1 instead of 0.
                within.memoryBudget = std::max<uint64_t>(budget - std::min(budget, in.counted), 1);
                analysis = analyzeGif(ByteSource::memory(in.bytes), within);
            }
        } else {
            analysis = analyzeGif(path, request);
        }
        // A read failure already has its reason, and the analysis was then never run, so its own
        // state must not replace that reason.
        if (!analysis.ok() && reason.empty())
            reason = failureText(analysis, held); // as a conversion's refusal says it
        if (!reason.empty() || !analysis.ok()) {
            // Standard output is buffered, so it is flushed first to keep the message after the
            // results already printed when both streams go to one place.
            std::fflush(stdout);
            std::fprintf(stderr, "vireloop-cli: %s: %s\n", name.c_str(), reason.c_str());
            status = 1;
            continue;
        }
        GifInfo& info = analysis.info;
        // Both figures grow by the same amount, so printText's comparison of them is unaffected.
        info.memoryBytes += held;
        info.memoryAllThreads += held;
        // The separator depends on what was printed, not on the input's position: if the first of
        // three inputs fails, the second still starts without a comma. JSON carries the path as
        // given, the text the display name.
        if (o.json)
            std::printf("%s%s%s", array && printed > 0 ? ",\n " : "", jsonObject(path, info).c_str(),
                        array ? "" : "\n");
        else
            printText(name, info);
        ++printed;
    }
    // Reached even when every input failed, so the array is closed and the output is then an empty
    // one.
    if (array)
        std::printf("]\n");
    return status;
}

} // namespace vireloop::cli
