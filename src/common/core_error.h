// The one error type of the core: one condition per value, with the system's
// error number and the path that failed where there is one. errorText gives
// each condition the words a user reads; isOutputFailure the one grouping
// the front ends act on.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vireloop {

enum class ErrorCode {
    None,
    InputOpen,
    InputIsDirectory,
    SignatureUnreadable,
    WrongSignature,
    ReaderFailed,        // the caller's reader reported a failure
    CutShort,
    ReadError,
    InputChanged,
    NoMemory,
    NoImage,
    EmptyScreen,
    SameFile,
    OutputOpen,          // the output (or its temporary file) cannot be created
    OutputWrite,         // a write, flush, close or the final rename failed
    OutputExists,        // a file at the output's name may not be replaced (the commit refused it)
    OutputMismatch,
    OutputUnreadable,
    CompressorSetUp,     // a zlib stream could not be set up
    CompressionBuffers,  // a compression buffer could not be allocated
    Cancelled,           // a stop was requested
    MethodMemory,        // the method's working memory is not available
    // A PNG input; detail holds the reader's sentence naming what is wrong.
    PngSignature,        // the file is not a PNG
    PngCutShort,
    PngMalformed,        // the file breaks a rule of PNG or APNG
    PngUnsupported,      // a critical chunk that no reader of the format knows
    PngTooLarge,         // the image or its chunks exceed the limits
    SixteenBitSamples,   // samples that only 16 bits hold; the output has 8
    Internal,
};

struct CoreError {
    ErrorCode code = ErrorCode::None;
    int systemError = 0; // errno where the system call failed, else 0
    std::string path;    // the path that failed, where there is one
    // A reason that is not the system's text for systemError (a refused link).
    std::string detail;

    CoreError() = default;
    CoreError(ErrorCode c) : code(c) {} // NOLINT: an error without errno or path
    bool ok() const { return code == ErrorCode::None; }
};

// The words of a condition. reason is what a caller reports ("the GIF file
// is cut short"), completed by the failure's details where it has them (the
// system's error, the frame); message is what the desktop program shows in a
// box ("Error: wrong GIF sig  "), null when it shows none and its row only
// says "Error"; outputCaption puts the output's path in that box's title.
struct ErrorText {
    const char* reason;
    const char* message;
    bool outputCaption;
};

// Every condition has its words here; one without a case makes the build warn.
constexpr ErrorText errorText(ErrorCode code) {
    switch (code) {
    case ErrorCode::None: return {"", nullptr, false};
    case ErrorCode::InputOpen: return {"the input file cannot be opened", "Error while loading Input file", false};
    case ErrorCode::InputIsDirectory: return {"the input is a directory", "Error: the input is a directory", false};
    case ErrorCode::SignatureUnreadable:
        return {"the file is too short to be a GIF", "Error: can't read the sig  ", false};
    case ErrorCode::WrongSignature: return {"the file is not a GIF (wrong signature)", "Error: wrong GIF sig  ", false};
    case ErrorCode::ReaderFailed: return {"the input cannot be read: its reader failed", nullptr, false};
    case ErrorCode::CutShort: return {"the GIF file is cut short", nullptr, false};
    case ErrorCode::ReadError: return {"the input file cannot be read", nullptr, false};
    case ErrorCode::InputChanged:
        return {"the input file changed while it was read", "Error: the input file changed during the conversion", false};
    case ErrorCode::NoMemory: return {"not enough memory for this animation", "Error: not enough memory  ", false};
    case ErrorCode::NoImage: return {"the GIF file holds no image", "Error: the GIF file holds no image", false};
    case ErrorCode::EmptyScreen:
        return {"the GIF's logical screen is empty (width or height 0)", "Error: the GIF's logical screen is empty",
                false};
    case ErrorCode::SameFile:
        return {"the output file is the input file", "Error: the output file is the input file", false};
    case ErrorCode::OutputOpen: return {"the output file cannot be created", "Error: can't open the file  ", true};
    case ErrorCode::OutputWrite: return {"the output file cannot be written", "Error: can't write the file  ", true};
    // Said as the refused move's write failure, with the system's "File exists".
    case ErrorCode::OutputExists: return {"the output file cannot be written", "Error: can't write the file  ", true};
    // The reason is completed with the frame: "... at frame N".
    case ErrorCode::OutputMismatch:
        return {"the output does not match the GIF", "Error: the output does not match the GIF", true};
    case ErrorCode::OutputUnreadable:
        return {"the output file cannot be read back", "Error: the output file cannot be read back", true};
    case ErrorCode::CompressorSetUp: return {"the compressor cannot be set up", "Error: not enough memory  ", false};
    case ErrorCode::CompressionBuffers: return {"not enough memory for the compression buffers", nullptr, false};
    case ErrorCode::Cancelled: return {"stopped", nullptr, false};
    case ErrorCode::MethodMemory:
        return {"not enough memory for Zopfli to compress a frame", "Error: not enough memory  ", false};
    case ErrorCode::PngSignature:
        return {"the file is not a PNG (wrong signature)", "Error: the file is not a PNG", false};
    case ErrorCode::PngCutShort: return {"the PNG file is cut short", "Error: the PNG file is cut short", false};
    case ErrorCode::PngMalformed: return {"the PNG file is damaged", "Error: the PNG file is damaged", false};
    case ErrorCode::PngUnsupported:
        return {"the PNG file has a critical chunk that is not known", "Error: the PNG file has an unknown critical chunk",
                false};
    case ErrorCode::PngTooLarge:
        return {"the PNG image is larger than the limits allow", "Error: the PNG image is too large", false};
    case ErrorCode::SixteenBitSamples:
        return {"16-bit samples that 8 bits cannot hold are not converted yet",
                "Error: 16-bit samples that 8 bits cannot hold are not converted yet", false};
    case ErrorCode::Internal: return {"an unexpected error stopped the conversion", nullptr, false};
    }
    return {"an unexpected error stopped the conversion", nullptr, false};
}

// A failure of the output file: it cannot be created, written or read back,
// it is an input, or a file at its name may not be replaced. The
// command-line tool names the output after such a reason.
constexpr bool isOutputFailure(ErrorCode code) {
    switch (code) {
    case ErrorCode::SameFile:
    case ErrorCode::OutputOpen:
    case ErrorCode::OutputWrite:
    case ErrorCode::OutputExists:
    case ErrorCode::OutputUnreadable: return true;
    case ErrorCode::None:
    case ErrorCode::InputOpen:
    case ErrorCode::InputIsDirectory:
    case ErrorCode::SignatureUnreadable:
    case ErrorCode::WrongSignature:
    case ErrorCode::ReaderFailed:
    case ErrorCode::CutShort:
    case ErrorCode::ReadError:
    case ErrorCode::InputChanged:
    case ErrorCode::NoMemory:
    case ErrorCode::NoImage:
    case ErrorCode::EmptyScreen:
    case ErrorCode::OutputMismatch: // the file was written; its pixels are wrong
    case ErrorCode::CompressorSetUp:
    case ErrorCode::CompressionBuffers:
    case ErrorCode::Cancelled:
    case ErrorCode::MethodMemory:
    case ErrorCode::PngSignature:
    case ErrorCode::PngCutShort:
    case ErrorCode::PngMalformed:
    case ErrorCode::PngUnsupported:
    case ErrorCode::PngTooLarge:
    case ErrorCode::SixteenBitSamples:
    case ErrorCode::Internal: return false;
    }
    return false;
}

// What an error adds to its condition's text: detail when set, else the
// system's text for systemError ("File too large"); empty when neither.
inline std::string errorDetailText(const CoreError& e) {
    if (!e.detail.empty())
        return e.detail;
    return e.systemError != 0 ? std::generic_category().message(e.systemError) : std::string();
}

// The failure that an exception caught where it would leave a conversion (or
// one of its threads) stands for: memory, or an internal fault.
inline ErrorCode failureOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return ErrorCode::NoMemory;
    } catch (const std::length_error&) {
        return ErrorCode::NoMemory;
    } catch (...) {
        return ErrorCode::Internal;
    }
}

} // namespace vireloop
