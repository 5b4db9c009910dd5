// Running whole conversions in tests: a recording progress sink and a
// round-trip check of the output against the frames a GIF viewer shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "support/apng_reader.h"
#include "support/gif_writer.h"
#include "test_files.h"

namespace vltest {

class RecordingSink final : public vireloop::ProgressSink {
public:
    struct Message {
        std::string text;
        std::optional<std::string> caption;
    };
    void setRange(int64_t maximum) override { ranges.push_back(maximum); }
    void setPosition(int64_t position) override { positions.push_back(position); }
    void setText(const std::string& text) override { texts.push_back(text); }
    void showMessage(const std::string& text, const std::optional<std::string>& caption) override {
        messages.push_back({text, caption});
    }
    std::vector<int64_t> ranges, positions;
    std::vector<std::string> texts;
    std::vector<Message> messages;
};

// request (the rest of the conversion's fields) with a method and its count.
inline vireloop::ConversionRequest requestFor(vireloop::CompressionMethod method, int32_t iterations = 1,
                                              vireloop::ConversionRequest request = {}) {
    request.method = method;
    request.iterations = iterations;
    return request;
}

struct ConversionRun {
    int result = -1; // 0: the report says success, 1: a failure
    RecordingSink sink;
    vireloop::ConversionReport report;
    std::vector<uint8_t> output; // empty when no output file exists
};

// Converts the GIF from memory into a file of a temporary folder.
inline ConversionRun runOn(const std::vector<uint8_t>& gif, vireloop::CompressionMethod method = vireloop::MethodZlib,
                           int32_t iterations = 1, bool keepPalette = false) {
    TempDir dir;
    ConversionRun run;
    vireloop::ConversionRequest request = requestFor(method, iterations);
    request.keepPalette = keepPalette;
    run.report = vireloop::runConversion(vireloop::ByteSource::memory(gif), dir.file("out.png"), request, run.sink);
    run.result = run.report.ok() ? 0 : 1;
    run.output = readFile(dir.file("out.png"));
    return run;
}

// The same with the GIF written to a file first.
inline ConversionRun runOnFile(const std::vector<uint8_t>& gif,
                               vireloop::CompressionMethod method = vireloop::MethodZlib, int32_t iterations = 1,
                               bool keepPalette = false) {
    TempDir dir;
    writeBytes(dir.file("in.gif"), gif);
    ConversionRun run;
    vireloop::ConversionRequest request = requestFor(method, iterations);
    request.keepPalette = keepPalette;
    run.report = vireloop::runConversion(dir.file("in.gif"), dir.file("out.png"), request, run.sink);
    run.result = run.report.ok() ? 0 : 1;
    run.output = readFile(dir.file("out.png"));
    return run;
}

// Renders the APNG and compares every frame with the expected RGBA frames.
// Returns "" when they agree.
inline std::string compareFrames(const std::vector<uint8_t>& png, const std::vector<std::vector<uint8_t>>& expected,
                                 uint32_t width, uint32_t height) {
    const ApngFile file = parseApng(png);
    if (!file.ok)
        return "not a valid APNG: " + file.error;
    if (file.width != width || file.height != height)
        return "wrong size";
    std::vector<std::vector<uint8_t>> frames;
    std::string error;
    if (!renderApng(file, frames, &error))
        return "cannot render: " + error;
    if (frames.size() != expected.size())
        return "frame count " + std::to_string(frames.size()) + " instead of " + std::to_string(expected.size());
    for (size_t i = 0; i < frames.size(); ++i)
        if (std::string d = compareRgba(frames[i], expected[i], width, height); !d.empty())
            return "frame " + std::to_string(i) + ": " + d;
    return "";
}

} // namespace vltest
