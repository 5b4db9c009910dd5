/*
 * Builds the sentence and figures a user gets for a failure. The code picks its fixed reason, and
 * the same code then decides which of the collected facts, if any, complete it.
 */
#include "convert/failure_report.h"

namespace vireloop {

void describeFailure(ErrorCode code, const FailureFacts& facts, FailureReport& report) {
    report.code = code;
    report.reason = errorText(code).reason;
    // "...: Permission denied", "...: File too large".
    auto addDetail = [&report](const CoreError* error) {
        if (error == nullptr)
            return;
        const std::string detail = errorDetailText(*error);
        // An error without detail text leaves the reason as it is, with no dangling colon.
        if (!detail.empty())
            report.reason += ": " + detail;
    };
    switch (code) {
    case ErrorCode::InputOpen:
    case ErrorCode::WrongSignature:
    case ErrorCode::PngCutShort:
    case ErrorCode::PngMalformed:
    case ErrorCode::PngUnsupported:
    case ErrorCode::PngTooLarge: addDetail(facts.input); break;
    case ErrorCode::OutputOpen:
    case ErrorCode::OutputWrite:
    case ErrorCode::OutputExists: addDetail(facts.output); break;
    case ErrorCode::NoMemory:
        // With 0 needed there was no budget refusal, so the report's two figures are left
        // untouched.
        if (facts.memoryNeeded != 0) {
            report.memoryNeeded = facts.memoryNeeded;
            report.memoryBudget = facts.memoryBudget;
        }
        break;
    case ErrorCode::OutputMismatch:
        // The output is compared with the input, whatever its kind.
        if (facts.inputKind != nullptr)
            report.reason = std::string("the output does not match the ") + facts.inputKind;
        // Goes after either wording: kind "PNG" and frame 3 give "the output does not match the
        // PNG at frame 3".
        report.reason += " at frame " + std::to_string(facts.mismatchFrame);
        report.mismatchFrame = facts.mismatchFrame;
        break;
    default: break;
    }
}

} // namespace vireloop
