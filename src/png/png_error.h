// The failures of the PNG reader: what kind of failure (for the caller's
// own vocabulary) and a sentence naming what is wrong, for the user.
#pragma once

#include <string>
#include <utility>

#include "common/core_error.h"

namespace vireloop {

enum class PngFault {
    None,
    InputOpen,        // the file cannot be opened (systemError tells why)
    InputIsDirectory,
    NotPng,           // the first 8 bytes are not the PNG signature
    CutShort,         // the input ends inside the PNG structure
    ReadError,        // the operating system reported a read error
    InputChanged,     // a later pass read a different file than the first
    NoMemory,
    TooLarge,         // the image or its chunks exceed the caller's limits
    Malformed,        // the file breaks a rule of PNG or APNG
    Unsupported,      // a critical chunk this reader does not know
    Cancelled,        // a pass over an animation saw the stop request
};

struct PngError {
    PngFault fault = PngFault::None;
    int systemError = 0; // errno for InputOpen and ReadError, else 0
    // Says what is wrong, in the user's words: "sequence number 7 is
    // missing", "the APNG's frame 3 lies outside the canvas".
    std::string message;

    PngError() = default;
    PngError(PngFault f, std::string text) : fault(f), message(std::move(text)) {}
    bool ok() const { return fault == PngFault::None; }
};

// The core's condition for a failure of the reader. The reader's sentence
// becomes the detail of the conditions that name what is wrong with the
// file, so that the reason reads "the PNG file is damaged: sequence number 7
// is missing"; the others keep the core's words, with the system's error
// and the path (which the caller knows) where they have them.
inline CoreError coreErrorOf(const PngError& e, const std::string& path = {}) {
    CoreError c;
    switch (e.fault) {
    case PngFault::None: return c;
    case PngFault::InputOpen: c.code = ErrorCode::InputOpen; break;
    case PngFault::InputIsDirectory: c.code = ErrorCode::InputIsDirectory; break;
    case PngFault::NotPng: c.code = ErrorCode::PngSignature; break;
    case PngFault::CutShort: c.code = ErrorCode::PngCutShort; break;
    case PngFault::ReadError: c.code = ErrorCode::ReadError; break;
    case PngFault::InputChanged: c.code = ErrorCode::InputChanged; break;
    case PngFault::NoMemory: c.code = ErrorCode::NoMemory; break;
    case PngFault::TooLarge: c.code = ErrorCode::PngTooLarge; break;
    case PngFault::Malformed: c.code = ErrorCode::PngMalformed; break;
    case PngFault::Unsupported: c.code = ErrorCode::PngUnsupported; break;
    case PngFault::Cancelled: c.code = ErrorCode::Cancelled; break;
    }
    c.systemError = e.systemError;
    c.path = path;
    switch (e.fault) {
    case PngFault::CutShort:
    case PngFault::TooLarge:
    case PngFault::Malformed:
    case PngFault::Unsupported: c.detail = e.message; break;
    default: break;
    }
    return c;
}

} // namespace vireloop
