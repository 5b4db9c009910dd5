// Buffered reading of the input file, with the end-of-file rule of C
// streams: the end is noted only when a read asks for more than is left.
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
};

constexpr size_t gifInputBufferSize = 1 << 16;

// Opens path for reading as raw bytes. False when it cannot be opened, with
// errno telling why (ENOMEM: not enough memory).
bool openGifInput(GifInput& in, const char* path);
void closeGifInput(GifInput& in);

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
// Moves to offset and clears the end flag.
bool seekInput(GifInput& in, uint64_t offset);

} // namespace vireloop
