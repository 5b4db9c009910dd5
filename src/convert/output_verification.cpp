// The written output read back and compared with the input: its animation
// fields, then every frame (pixels and delay) against the frame composed by
// one more pass over the input, before the file replaces anything.
#include "convert/output_verification.h"

#include <new>
#include <unistd.h>

#include "convert/conversion_state.h"
#include "convert/animation_passes.h"

namespace vireloop::driver {

namespace {

// Delays compare by their value in seconds (a denominator 0 means 100).
bool sameDelay(FrameDelay a, FrameDelay b) {
    const uint64_t aDen = a.den != 0 ? a.den : 100, bDen = b.den != 0 ? b.den : 100;
    return uint64_t{a.num} * bDen == uint64_t{b.num} * aDen;
}

} // namespace

// The next frame of the output read back must show the canvas.
ErrorCode verifyFrame(Conversion& c, const uint8_t* canvas, uint32_t i) {
    ApngReadAhead& readBack = *c.readBack;
    const CheckStatus s = readBack.next();
    if (s == CheckStatus::ReadFailed)
        return ErrorCode::OutputUnreadable;
    if (s == CheckStatus::NoMemory)
        return ErrorCode::NoMemory;
    const CheckedFrame& frame = readBack.frame();
    const bool delayKept =
        outputFrameCount(c) == 1 || sameDelay({frame.delayNum, frame.delayDen}, c.input->outputDelays()[i]);
    if (s != CheckStatus::Frame || !delayKept || !readBack.matches(canvas, c.format)) {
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

namespace {

// The image outside the animation, read back first, must show the input's.
ErrorCode verifyDefaultImage(Conversion& c) {
    return c.input->composeDefaultImage([&c](const uint8_t* image) {
        const CheckStatus s = c.readBack->next();
        if (s == CheckStatus::ReadFailed)
            return ErrorCode::OutputUnreadable;
        if (s == CheckStatus::NoMemory)
            return ErrorCode::NoMemory;
        return s == CheckStatus::Frame && c.readBack->matches(image, c.format) ? ErrorCode::None
                                                                              : ErrorCode::OutputMismatch;
    });
}

} // namespace

// Reads the written file back and compares each of its frames with the
// input's, from one more pass over it, before the file replaces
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
    const bool hiddenDefault = c.input->hiddenDefaultImage();
    switch (beginApngCheck(*c.check, fd, c.input->width(), c.input->height(), c.format.colorType, hiddenDefault)) {
    case CheckStatus::Ok: break;
    case CheckStatus::ReadFailed: return ErrorCode::OutputUnreadable;
    case CheckStatus::NoMemory: return ErrorCode::NoMemory;
    default: return ErrorCode::OutputMismatch;
    }
    // The animation's own fields: frame count and loop count.
    const bool animated = outputFrameCount(c) > 1 || hiddenDefault;
    if (c.check->animated != animated || c.check->frameCount != outputFrameCount(c) ||
        (animated && c.check->plays != c.loopCount))
        return ErrorCode::OutputMismatch;
    c.readBack.reset(new (std::nothrow) ApngReadAhead(*c.check, c.readBackOnThread));
    if (!c.readBack)
        return ErrorCode::NoMemory;
    ErrorCode f = hiddenDefault ? verifyDefaultImage(c) : ErrorCode::None;
    if (f == ErrorCode::None)
        f = verifyPass(c);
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

} // namespace vireloop::driver
