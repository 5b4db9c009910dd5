// The one error type of the core: one condition per value, with the system's
// error number and the path that failed where there is one. The driver's
// table turns it into the messages a user reads.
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
    CutShort,
    ReadError,
    InputChanged,
    NoMemory,
    NoImage,
    EmptyScreen,
    SameFile,
    OutputOpen,          // the output (or its temporary file) cannot be created
    OutputWrite,         // a write, flush, close or the final rename failed
    OutputMismatch,
    OutputUnreadable,
    CompressorSetUp,     // a zlib stream could not be set up
    CompressionBuffers,  // a compression buffer could not be allocated
    Cancelled,           // a stop was requested
    MethodMemory,        // the method's working memory is not available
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
