// Reading an output back beside other work: the frames of an ApngCheck
// composed one frame ahead of the caller on a thread of their own.
#pragma once

#include <cstdint>
#include <memory>

#include "apng/apng_check.h"

namespace vireloop {

// The frames of a begun ApngCheck, composed one frame ahead of the caller on
// a thread of its own, so that reading the file back overlaps with the work
// the caller does for each frame. Without the thread (not asked for, or it
// cannot be started) each frame is composed when it is asked for.
class ApngReadAhead {
public:
    ApngReadAhead(ApngCheck& check, bool ownThread);
    ~ApngReadAhead(); // stops the thread
    ApngReadAhead(const ApngReadAhead&) = delete;
    ApngReadAhead& operator=(const ApngReadAhead&) = delete;

    // Lets go of the frame taken before and takes the next one; with Frame,
    // frame() and matches() describe it.
    CheckStatus next();
    const CheckedFrame& frame() const;
    bool matches(const uint8_t* canvas, const OutputFormat& format) const;

    struct Shared; // the hand-over between the two threads

private:
    ApngCheck& check_;
    std::unique_ptr<Shared> shared_;
};

// Bytes an ApngReadAhead with its own thread adds to apngCheckMemoryNeeded.
// For a key format of bytesPerPixel, or for any format.
uint64_t apngReadAheadMemoryNeeded(uint32_t width, uint32_t height, uint32_t bytesPerPixel);
uint64_t apngReadAheadMemoryNeeded(uint32_t width, uint32_t height, const OutputFormat& format);

} // namespace vireloop
