// What a conversion tells its caller beyond success: warnings of frames
// compressed by another method and of data cut short, and a failure's
// facts, message and text.
#include "convert/conversion_outcome.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "convert/conversion_state.h"

namespace vireloop::driver {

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
        warnings.push_back(std::string("the ") + c.input->kindName() + "'s data end inside frame " +
                           std::to_string(c.cutShortFrame) + " of " + std::to_string(c.frameCount) +
                           ": the rest of that frame is missing");
    // What of the input the output does not carry on (chunks it dropped).
    for (std::string& w : c.input->warnings())
        warnings.push_back(std::move(w));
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
    if (c.input)
        facts.inputKind = c.input->kindName();
    return facts;
}

void noteInputFailure(Conversion& c, ErrorCode f) {
    if (!c.inputError.ok() || !c.input)
        return;
    CoreError e = c.input->lastError();
    if (e.code == f)
        c.inputError = std::move(e);
}

void report(Conversion& c, ErrorCode f, ConversionReport& rep) {
    const ErrorText t = errorText(f);
    rep.code = f;
    // Telling may allocate too; a failure to tell is not a second failure.
    try {
        noteInputFailure(c, f);
        if (f == ErrorCode::InputOpen)
            c.sink->setPosition(0);
        if (t.message != nullptr) {
            std::string message = t.message;
            if (f == ErrorCode::OutputMismatch && c.input)
                message = std::string("Error: the output does not match the ") + c.input->kindName();
            c.sink->showMessage(message, t.outputCaption ? std::optional<std::string>(c.outputPath) : std::nullopt);
        }
        describeFailure(f, factsOf(c), rep);
    } catch (...) {
    }
}

} // namespace vireloop::driver
