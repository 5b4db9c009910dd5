// Where a GIF is read from: a file, named by its path, or bytes in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vireloop {

// Like a span, a source only refers to what the caller owns: the path or the
// bytes must stay valid until the call that reads from the source returns.
// Making or copying one allocates nothing.
struct ByteSource {
    // A file, read in buffered pieces; nothing stops another program from
    // rewriting it between the passes, so each later pass checks that it read
    // the same bytes of the same file (see GifInput).
    static ByteSource file(const char* path) {
        ByteSource s;
        s.path = path;
        return s;
    }
    static ByteSource file(const std::string& path) { return file(path.c_str()); }
    // Bytes in memory, read where they are: nothing is copied. The caller
    // must neither free nor change them until the call reading them has
    // returned; the checks that a file was not rewritten between passes
    // therefore always pass for them.
    static ByteSource memory(std::span<const uint8_t> bytes) {
        ByteSource s;
        s.inMemory = true;
        s.bytes = bytes;
        return s;
    }

    bool inMemory = false;
    const char* path = "";          // a file: its path (UTF-8)
    std::span<const uint8_t> bytes; // memory: the GIF
};

} // namespace vireloop
