// Whole conversions of arbitrary bytes. The first byte chooses the job:
//   bits 0-1  method (0 zlib, 1 7zip, 2 zopfli, 3 zlib)
//   bit  2    iterations 1 or 2
//   bit  3    keepPalette
//   bit  4    write to /dev/null (directly, not verified) instead of a file
//   bit  5    a PNG input: rewrite every chunk's CRC-32 first, so that
//             mutations reach the checks behind the CRCs
// The remaining bytes are the GIF or the PNG / APNG (told apart by the
// converter from their first bytes), converted from memory.
// Every input must end in a result of 0 or 1 (a failure with a reason);
// anything else aborts. A file output is verified (read back, every frame
// composed and compared with the input's), so an input that the encoder turns
// into different pixels is a finding too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

#include "convert/conversion.h"
#include "gif/gif_reader.h"
#include "png_crcs.h"

namespace {

// A modest budget, so that huge screens are refused before anything large is
// allocated.
constexpr uint64_t fuzzMemoryBudget = uint64_t{256} << 20;
// The slow compressors only see small screens; larger ones fall back to zlib
// so that an execution stays well under a second.
constexpr uint64_t slowMethodMaxPixels = 256 * 256;
constexpr size_t maxInputBytes = 1 << 20;
// A frame can cost work in proportion to the whole screen for a few bytes of
// input (an image that declares the largest rectangle, disposed to the
// background, or LZW strings of 4000 pixels a code), so thousands of frames
// over a large screen take minutes; hostile_bench measures those cases.
// Inputs that could hold more frames times screen pixels than this (see
// possibleImages) are skipped.
constexpr uint64_t maxFramePixels = uint64_t{1} << 27;

// A private folder for the outputs on a memory-backed file system, removed at exit.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : nullptr;
        std::string tmpl = std::string(base != nullptr ? base : std::filesystem::temp_directory_path().c_str()) +
                           "/vireloop-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        path_ = tmpl;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

const ScratchFolder& scratch() {
    static const ScratchFolder folder;
    return folder;
}

constexpr uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool isPng(const uint8_t* bytes, size_t size) {
    return size >= 8 && std::equal(pngSignature, pngSignature + 8, bytes);
}

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The canvas of a GIF's screen or of a PNG's IHDR (where the first chunk
// is one).
uint64_t screenPixels(const uint8_t* input, size_t size) {
    if (isPng(input, size))
        return size >= 24 ? uint64_t{be32(input + 16)} * be32(input + 20) : 0;
    if (size < 10)
        return 0;
    return uint64_t{static_cast<uint32_t>(input[6] | input[7] << 8)} * static_cast<uint32_t>(input[8] | input[9] << 8);
}

// Every image separator byte of a GIF, every "fcTL" of a PNG (and its
// default image) counted as a possible image.
uint64_t possibleImages(const uint8_t* input, size_t size) {
    uint64_t n = 0;
    if (isPng(input, size)) {
        n = 1;
        for (size_t i = 0; i + 4 <= size; ++i)
            n += input[i] == 'f' && input[i + 1] == 'c' && input[i + 2] == 'T' && input[i + 3] == 'L';
        return n;
    }
    for (size_t i = 0; i < size; ++i)
        n += input[i] == vireloop::gifImageSeparator;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > maxInputBytes)
        return 0;
    const uint8_t job = data[0];
    std::vector<uint8_t> input(data + 1, data + size);
    if (((job >> 5) & 1) != 0 && isPng(input.data(), input.size()))
        refreshCrcs(input);
    const uint8_t* bytes = input.data();
    const size_t byteCount = input.size();
    vireloop::CompressionMethod method = vireloop::MethodZlib;
    if ((job & 3) == 1)
        method = vireloop::Method7zip;
    else if ((job & 3) == 2)
        method = vireloop::MethodZopfli;
    const uint64_t pixels = screenPixels(bytes, byteCount);
    if (pixels > maxFramePixels || pixels * possibleImages(bytes, byteCount) > maxFramePixels)
        return 0;
    if (pixels > slowMethodMaxPixels)
        method = vireloop::MethodZlib;
    const int32_t iterations = 1 + ((job >> 2) & 1);
    const bool keepPalette = ((job >> 3) & 1) != 0;
    const bool realOutput = ((job >> 4) & 1) == 0;

    const std::string output = realOutput ? scratch().file("out.png") : "/dev/null";
    vireloop::NullProgressSink sink;
    vireloop::ConversionRequest request;
    request.method = method;
    request.iterations = iterations;
    request.keepPalette = keepPalette;
    request.memoryBudget = fuzzMemoryBudget;
    request.verify = true;
    const vireloop::ConversionReport report =
        vireloop::runConversion(vireloop::ByteSource::memory(std::span(bytes, byteCount)), output, request, sink);
    if (!report.ok() && report.reason.empty())
        std::abort(); // every failure names its reason
    if (report.mismatchFrame != 0)
        __builtin_trap(); // the output does not show what the GIF shows
    if (realOutput)
        std::remove(output.c_str());
    return 0;
}
