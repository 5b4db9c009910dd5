// The failures of the PNG reader: what kind of failure (for the caller's
// own vocabulary) and a sentence naming what is wrong, for the user.
#pragma once

#include <string>
#include <utility>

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

} // namespace vireloop
