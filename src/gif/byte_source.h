// Where an input is read from: a file, named by its path, bytes in memory,
// or a reader that delivers the bytes piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace vireloop {

// Fills buffer with up to capacity bytes of the input and returns how many
// it gave (more than 0), 0 at the end of the input, or a negative value
// when the bytes cannot be had (the conversion then fails).
using ByteReader = std::function<int64_t(uint8_t* buffer, size_t capacity)>;

// Like a span, a source only refers to what the caller owns: the path, the
// bytes or the reader must stay valid until the call that reads from the source returns.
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

    // A reader, called until it reports the end: since a conversion reads
    // its input more than once, the bytes are read once into memory (which
    // counts in the conversion's memory budget) and converted from there.
    // The reader must stay valid until the call reading from the source
    // has returned.
    static ByteSource reader(const ByteReader& read) {
        ByteSource s;
        s.read = &read;
        return s;
    }
    static ByteSource reader(ByteReader&&) = delete; // a temporary would be gone before it is read

    bool isFile() const { return !inMemory && read == nullptr; }

    bool inMemory = false;
    const char* path = "";          // a file: its path (UTF-8)
    std::span<const uint8_t> bytes; // memory: the input
    const ByteReader* read = nullptr; // a reader
};

} // namespace vireloop
