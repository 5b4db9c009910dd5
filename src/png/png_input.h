// Where a PNG is read from, and the reading itself: a file read in buffered
// pieces, or bytes in memory read where they are.
//
// The reader reads its input more than once (each pass of a conversion
// starts again from the first frame), and nothing stops another program
// from rewriting a file in between. So every byte a pass consumes from a
// file goes into a running CRC-32, and the file's size and modification time
// are noted when it is opened: a later pass that consumed the same number of
// bytes with the same checksum, from a file whose size and time are
// unchanged, read the same file. Bytes in memory belong to the caller, who
// keeps them unchanged: for them the checksum is not computed and the checks
// pass.
//
// This is the PNG side's own small input, apart from the GIF side's, so that
// neither side includes the other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "common/vireloop_types.h"
#include "png/png_error.h"

namespace vireloop {

// Like a span, a source only refers to what the caller owns: the path or the
// bytes must stay valid, and the bytes unchanged, while a reader reads them.
struct PngSource {
    static PngSource file(const char* path) {
        PngSource s;
        s.path = path;
        return s;
    }
    static PngSource file(const std::string& path) { return file(path.c_str()); }
    static PngSource memory(std::span<const uint8_t> bytes) {
        PngSource s;
        s.inMemory = true;
        s.bytes = bytes;
        return s;
    }

    bool inMemory = false;
    const char* path = "";          // a file: its path (UTF-8)
    std::span<const uint8_t> bytes; // memory: the PNG
};

constexpr size_t pngInputBufferSize = 1 << 16;

class PngInput {
public:
    PngInput() = default;
    PngInput(const PngInput&) = delete;
    PngInput& operator=(const PngInput&) = delete;
    ~PngInput() { close(); }

    // Opens the source. Fails with InputOpen (and errno), InputIsDirectory
    // or NoMemory, the message naming the path.
    PngError open(const PngSource& source);
    void close();

    // Up to n bytes in view at the current position, without consuming
    // them: fewer only at the end of the input or of the buffer (then at
    // least one unless the input has ended). Empty at the end.
    std::span<const uint8_t> view(size_t n);
    // Consumes n bytes of what view returned.
    void consume(size_t n) { pos_ += n; }
    // Copies n bytes; false when the input ended first (or a read failed).
    bool read(uint8_t* dst, size_t n);

    uint64_t offset() const { return bufferOffset_ + pos_; }
    // The input's size (a file's as it was when opened).
    uint64_t size() const { return size_; }
    // Back to the first byte, with the checksum started afresh; false when
    // the file cannot be sought.
    bool rewind();
    // True once a read was refused by the operating system.
    bool readFailed() const { return readError_; }
    // CRC-32 of every byte consumed since the input was opened or rewound;
    // 0 for memory.
    uint32_t checksum() const;
    // False when the file's size or modification time differ from when it
    // was opened, or they cannot be read; true for memory.
    bool unchanged() const;
    // The opened file's device and inode; zeros for memory.
    FileIdentity identity() const { return identity_; }

private:
    bool refill();

    std::FILE* file_ = nullptr; // null for memory
    std::unique_ptr<uint8_t[]> buffer_;
    const uint8_t* data_ = nullptr; // the bytes in view: the buffer, or all of the memory
    size_t pos_ = 0, len_ = 0;
    uint64_t bufferOffset_ = 0; // input offset of data_[0]
    uint64_t size_ = 0;
    bool readError_ = false;
    uint32_t checksum_ = 0; // CRC-32 of the bytes before data_[0]
    int64_t openedSeconds_ = 0, openedNanoseconds_ = 0;
    FileIdentity identity_;
};

} // namespace vireloop
