// The PNG / APNG reader on arbitrary bytes. The first byte chooses the job:
//   bit  0    rewrite every chunk's CRC-32 first, so that mutations reach
//             the checks behind the CRCs
//   bits 1-2  the pixel limit: 2^12, 2^16, 2^18 or 2^20 pixels
//   bit  3    a second pass after restart
// The remaining bytes are the PNG, read from memory. Every input must decode
// or fail with a fault and a message; every frame given must lie inside the
// canvas with views of the right sizes; a pass that reaches the end must
// have given as many frames as the file announces; and a second pass must
// give the same frames and the same ending as the first. Anything else
// aborts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <zlib.h>

#include "png/png_reader.h"
#include "png_crcs.h"

namespace {

using namespace vireloop;

constexpr size_t maxPngBytes = 1 << 20;

void check(bool condition) {
    if (!condition)
        std::abort();
}

uint32_t crcOf(const PngImageView& v) {
    check(v.rgba != nullptr && v.width > 0 && v.height > 0);
    return static_cast<uint32_t>(crc32(0, v.rgba, static_cast<uInt>(v.rowBytes() * v.height)));
}

struct Pass {
    std::vector<uint32_t> frames; // CRC-32 of each frame's pixels and of the canvas shown
    PngStep end = PngStep::Failed;
    PngError error;
};

Pass readPass(PngReader& reader) {
    const PngInfo& info = reader.info();
    const PngHeader& h = info.header;
    Pass pass;
    PngFrame f;
    uint32_t animationFrames = 0;
    while (reader.next(f) == PngStep::Frame) {
        const FrameRect& r = f.rect;
        check(r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0);
        check(static_cast<uint64_t>(r.x) + static_cast<uint64_t>(r.width) <= h.width &&
              static_cast<uint64_t>(r.y) + static_cast<uint64_t>(r.height) <= h.height);
        check(f.pixels.width == static_cast<uint32_t>(r.width) && f.pixels.height == static_cast<uint32_t>(r.height));
        check(f.shown.width == h.width && f.shown.height == h.height);
        check(f.pixels.sampleBytes == info.sampleBytes && f.shown.sampleBytes == info.sampleBytes);
        check(f.delayDen != 0);
        check(f.defaultImage == (info.animated && !info.defaultImageInAnimation && pass.frames.empty()));
        if (!f.defaultImage)
            check(f.index == animationFrames++);
        check(animationFrames <= info.frameCount);
        pass.frames.push_back(crcOf(f.pixels));
        pass.frames.push_back(crcOf(f.shown));
    }
    pass.end = reader.step();
    pass.error = reader.error();
    if (pass.end == PngStep::End)
        check(animationFrames == info.frameCount);
    else
        check(pass.error.fault != PngFault::None && !pass.error.message.empty());
    return pass;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > maxPngBytes)
        return 0;
    const uint8_t job = data[0];
    std::vector<uint8_t> png(data + 1, data + size);
    if ((job & 1) != 0)
        refreshCrcs(png);
    const uint32_t pixelBits[] = {12, 16, 18, 20};
    PngLimits limits;
    limits.maxPixels = uint64_t{1} << pixelBits[(job >> 1) & 3];
    limits.maxMemory = uint64_t{64} << 20;

    PngReader reader;
    const PngError opened = reader.open(PngSource::memory(png), limits);
    if (!opened.ok()) {
        check(!opened.message.empty());
        return 0;
    }
    check(pngDecodeMemory(reader.info().header, reader.info().animated) <= limits.maxMemory);
    const Pass first = readPass(reader);
    if ((job & 8) == 0)
        return 0;
    check(reader.restart().ok()); // the header read the first time reads again
    const Pass second = readPass(reader);
    check(second.frames == first.frames && second.end == first.end && second.error.fault == first.error.fault &&
          second.error.message == first.error.message);
    return 0;
}
