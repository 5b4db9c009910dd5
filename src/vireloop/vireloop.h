// The converter as a library: animated GIF in, animated PNG (APNG) out,
// losslessly, from a file or from bytes in memory, to a file or to memory.
//
//     #include <vireloop/vireloop.h>
//
//     vireloop::api::Settings settings;          // 7zip, 15 passes, all cores
//     std::vector<uint8_t> png;
//     const vireloop::api::Result r = vireloop::api::convertFileToMemory("anim.gif", png, settings);
//     if (!r.ok())
//         std::fprintf(stderr, "anim.gif: %s\n", r.reason.c_str());
//     for (const std::string& warning : r.warnings)
//         std::fprintf(stderr, "anim.gif: warning: %s\n", warning.c_str());
//
// Every function is safe to call from several threads at once, each call
// with its own output; the library keeps no state between calls. The output
// bytes are the same as those of the command-line tool with the same
// settings, whatever the thread count.
//
// The input's kind is decided by its first bytes, never by its name: a GIF
// ("GIF") or a PNG or APNG (the PNG signature), each convert function taking
// either, as the conversion core does; the core converts GIF input today, and
// a PNG input fails with ErrorCode::InputInvalid until it takes PNG too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <vireloop/version.h>

#if defined(__GNUC__)
#define VIRELOOP_API __attribute__((visibility("default")))
#else
#define VIRELOOP_API
#endif

namespace vireloop::api {

// The compressor of every frame's image data.
enum class Method {
    Zlib,     // zlib at level 9: fast
    Optimal,  // the optimal-parsing deflate encoder: small files (the default)
    Zopfli,   // Zopfli: a few per cent smaller still, and much slower
    Libdeflate, // libdeflate at level 12: small files, quicker than Optimal
};

struct Settings {
    Method method = Method::Optimal;
    // Passes of the optimal encoder (the tool's method "7zip"; at most 100
    // are used) or iterations of Zopfli; not used by Zlib. At least 1.
    int32_t iterations = 15;
    // Keep the GIF's palette order instead of sorting the palette by use.
    bool keepPalette = false;
    // Threads for the final compressions: 0 every core, 1 only the calling
    // thread. The output does not depend on it.
    unsigned threads = 0;
    // A conversion that would need more memory than this many bytes fails
    // with NoMemory before it allocates; 0: half of the physical memory.
    uint64_t memoryBudget = 0;
    // Read the finished file back and compare every frame with the GIF's
    // before it replaces anything (OutputMismatch when they differ).
    bool verify = true;
    // How hard to work for a smaller file: 1 the default layout, 2 about three
    // times its time, 3 the slow searches. Pixels, frames and delays stay.
    int level = 1;
    // Join identical consecutive frames, adding their delays.
    bool mergeFrames = false;
};

// Watching and stopping a running conversion.
struct Control {
    // Called on the converting thread as frames are written: done of total
    // units, done growing to total on success. Must not throw.
    std::function<void(int64_t done, int64_t total)> progress;
    // Once set (from any thread, also from within progress), the conversion
    // stops soon, between frames or between deflate blocks, and fails with
    // Cancelled. Null: never stops.
    const std::atomic<bool>* cancel = nullptr;
};

enum class ErrorCode {
    None,
    InvalidSettings, // a setting out of range; nothing was read or written
    InputUnreadable, // the input file cannot be opened or read, or is a folder
    InputInvalid,    // the input is not a GIF, is cut short, or holds no picture
    OutputFailed,    // the output cannot be created or written, or is the input
    NoMemory,        // the conversion needs more memory than the budget or the system has
    Cancelled,       // stopped through Control::cancel
    TemporaryFile,   // a temporary file for memory output failed
    InputChanged,    // the input file was rewritten while it was being read
    OutputMismatch,  // the output, read back, does not show the GIF's frames; nothing was replaced
    Internal,        // an unexpected error inside the converter
};

struct Result {
    ErrorCode code = ErrorCode::None;
    // Why it failed, in a few words ("the GIF file is cut short"; a failed
    // write ends with what the system said). Empty on success.
    std::string reason;
    // The message the desktop program shows for this failure ("Error: wrong
    // GIF sig"); empty when it shows none.
    std::string message;
    // Bytes of the output written, on success.
    uint64_t outputBytes = 0;
    // What a successful conversion did other than asked, one sentence each,
    // as the command-line tool prints them: a GIF whose data end inside a
    // frame ("the GIF's data end inside frame 3 of 4: the rest of that frame
    // is missing"), frames that fell back to zlib. Empty when there is none.
    std::vector<std::string> warnings;

    bool ok() const { return code == ErrorCode::None; }
};

// Converts the GIF file inputPath to outputPath (UTF-8 paths). The output
// appears only once complete; a failure leaves no partial file behind and
// never damages an existing one.
VIRELOOP_API Result convertFile(const std::string& inputPath, const std::string& outputPath,
                                const Settings& settings = {}, const Control& control = {});

// Converts the GIF held in gif to outputPath. The bytes are read where they
// are, not copied; they must stay unchanged until the call returns.
VIRELOOP_API Result convertBytes(std::span<const uint8_t> gif, const std::string& outputPath,
                                 const Settings& settings = {}, const Control& control = {});

// Converts the GIF file inputPath into png, which then holds the whole PNG
// file; after a failure png is empty.
VIRELOOP_API Result convertFileToMemory(const std::string& inputPath, std::vector<uint8_t>& png,
                                        const Settings& settings = {}, const Control& control = {});

// Converts the GIF held in gif into png; gif as for convertBytes.
VIRELOOP_API Result convertBytesToMemory(std::span<const uint8_t> gif, std::vector<uint8_t>& png,
                                         const Settings& settings = {}, const Control& control = {});

// Delivers an input piece by piece: fills buffer with up to capacity bytes
// and returns how many it gave (more than 0), 0 at the end of the input, or
// a negative value when the input cannot be had (the call then fails with
// InputUnreadable). Called on the converting thread only, until it returns
// 0 or fails; an exception it throws fails the call with Internal.
using Reader = std::function<int64_t(uint8_t* buffer, size_t capacity)>;

// Converts the GIF that read delivers to outputPath. The conversion reads
// its input more than once, so the bytes are first read into memory, where
// they count in Settings::memoryBudget: an input larger than the budget
// fails with NoMemory.
VIRELOOP_API Result convertReader(const Reader& read, const std::string& outputPath, const Settings& settings = {},
                                  const Control& control = {});

// Converts the GIF that read delivers into png; read as for convertReader.
VIRELOOP_API Result convertReaderToMemory(const Reader& read, std::vector<uint8_t>& png,
                                          const Settings& settings = {}, const Control& control = {});

// The version of the library in use ("1.9.0.0"); VIRELOOP_VERSION is the
// version of this header.
VIRELOOP_API const char* libraryVersion();

} // namespace vireloop::api
