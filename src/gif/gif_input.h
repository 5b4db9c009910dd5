// Buffered reading of the input file, with the end-of-file rule of C
// streams: the end is noted only when a read asks for more than is left.
//
// The input is read more than once, and nothing stops another program from
// rewriting it in between. So every byte a pass consumes goes into a running
// CRC-32, and the file's size and modification time are noted when it is
// opened: a later pass that consumed the same number of bytes with the same
// checksum, from a file whose size and time are unchanged, read the same file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace vireloop {

struct GifInput {
    std::FILE* file = nullptr;
    std::unique_ptr<uint8_t[]> buffer;
    size_t pos = 0, len = 0;
    uint64_t bufferOffset = 0; // file offset of buffer[0]
    bool atEnd = false;        // a read came short
    bool readError = false;    // the operating system reported an error
    uint32_t checksum = 0;     // CRC-32 of the bytes consumed before buffer[0]
    // Size and modification time when the file was opened.
    uint64_t openedSize = 0;
    int64_t openedSeconds = 0, openedNanoseconds = 0;
};

constexpr size_t gifInputBufferSize = 1 << 16;

// Opens path for reading as raw bytes. False when it cannot be opened, with
// errno telling why (ENOMEM: not enough memory).
bool openGifInput(GifInput& in, const char* path);
void closeGifInput(GifInput& in);
// True when the opened path is a directory, which opens but cannot be read.
bool inputIsDirectory(const GifInput& in);

// Copies up to n bytes; returns how many arrived (fewer: the end was reached).
size_t readBytes(GifInput& in, uint8_t* dst, size_t n);
inline bool readByte(GifInput& in, uint8_t& b) {
    if (in.pos < in.len) {
        b = in.buffer[in.pos++];
        return true;
    }
    return readBytes(in, &b, 1) == 1;
}
// Skips n bytes; false when the end came first.
bool skipBytes(GifInput& in, size_t n);
uint64_t inputOffset(const GifInput& in);
// Moves to offset, clears the end flag and starts the checksum afresh.
bool seekInput(GifInput& in, uint64_t offset);

// CRC-32 of every byte consumed (read or skipped) since the file was opened
// or last sought.
uint32_t inputChecksum(const GifInput& in);
// False when the file's size or modification time differ from when it was
// opened, or they cannot be read.
bool inputUnchanged(const GifInput& in);

} // namespace vireloop
