// Reading of the input, from a file (buffered) or from memory, with the
// end-of-file rule of C streams: the end is noted only when a read asks for
// more than is left.
//
// The input is read more than once, and nothing stops another program from
// rewriting a file in between. So every byte a pass consumes from a file goes
// into a running CRC-32, and the file's size and modification time are noted
// when it is opened: a later pass that consumed the same number of bytes with
// the same checksum, from a file whose size and time are unchanged, read the
// same file. Bytes in memory belong to the caller, who keeps them unchanged
// (see ByteSource): for them the checksum is not computed and the checks pass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "common/core_error.h"
#include "common/vireloop_types.h"
#include "gif/byte_source.h"

namespace vireloop {

struct GifInput {
    std::FILE* file = nullptr; // null for memory
    std::unique_ptr<uint8_t[]> buffer;
    // The bytes in view: the file's buffer, or the whole of the memory.
    const uint8_t* data = nullptr;
    bool inMemory = false;
    size_t pos = 0, len = 0;
    uint64_t bufferOffset = 0; // input offset of data[0]
    bool atEnd = false;        // a read came short
    bool readError = false;    // the operating system reported an error
    uint32_t checksum = 0;     // CRC-32 of the bytes consumed before buffer[0]
    // The file that was opened (none for memory), and its size and
    // modification time then.
    FileIdentity identity;
    uint64_t openedSize = 0;
    int64_t openedSeconds = 0, openedNanoseconds = 0;
};

constexpr size_t gifInputBufferSize = 1 << 16;

// Opens path for reading as raw bytes. Fails with ErrorCode::InputOpen and
// the system's error number, ErrorCode::NoMemory (not enough memory, also as
// the system's error) or ErrorCode::InputIsDirectory (a directory opens but
// cannot be read), each with the path.
CoreError openGifInput(GifInput& in, const char* path);
// Reads the bytes where they are; cannot fail.
void openGifInput(GifInput& in, std::span<const uint8_t> bytes);
// Either of the above, as the source says.
CoreError openGifInput(GifInput& in, const ByteSource& source);
void closeGifInput(GifInput& in);

// The failure of a read that came short: ErrorCode::ReadError when the
// operating system reported an error, else ErrorCode::CutShort.
inline ErrorCode shortReadError(const GifInput& in) {
    return in.readError ? ErrorCode::ReadError : ErrorCode::CutShort;
}

// Copies up to n bytes; returns how many arrived (fewer: the end was reached).
size_t readBytes(GifInput& in, uint8_t* dst, size_t n);
inline bool readByte(GifInput& in, uint8_t& b) {
    if (in.pos < in.len) {
        b = in.data[in.pos++];
        return true;
    }
    return readBytes(in, &b, 1) == 1;
}
// Skips n bytes; false when the end came first.
bool skipBytes(GifInput& in, size_t n);
uint64_t inputOffset(const GifInput& in);
// Moves to offset, clears the end flag and starts the checksum afresh;
// ErrorCode::ReadError when the offset cannot be reached.
ErrorCode seekInput(GifInput& in, uint64_t offset);

// CRC-32 of every byte consumed (read or skipped) since the file was opened
// or last sought; 0 for memory.
uint32_t inputChecksum(const GifInput& in);
// False when the file's size or modification time differ from when it was
// opened, or they cannot be read; true for memory.
bool inputUnchanged(const GifInput& in);

} // namespace vireloop
