/*
 * Reads a file through one buffer while tracking the absolute offset of the next byte. The unread
 * bytes lie between pos and len, and bufferOffset is the file position of the buffer's first byte.
 * Reading and skipping call refill when the buffer is used up, and both set atEnd when no more
 * bytes come, with readError telling a failed read from a plain end.
 */
#include "convert/gif_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vireloop {

bool openGifInput(GifInput& in, const char* path) {
    in.file = std::fopen(path, "rb");
    if (in.file == nullptr)
        return false;
    in.buffer.reset(new (std::nothrow) uint8_t[gifInputBufferSize]);
    if (!in.buffer) {
        closeGifInput(in);
        // Set after closing, because fclose may change errno.
        errno = ENOMEM;
        return false;
    }
    in.pos = in.len = 0;
    in.bufferOffset = 0;
    in.atEnd = in.readError = false;
    return true;
}

void closeGifInput(GifInput& in) {
    if (in.file != nullptr)
        std::fclose(in.file);
    in.file = nullptr;
    in.buffer.reset();
}

static bool refill(GifInput& in) {
    // Moves past the old buffer before len is overwritten. At the end len becomes 0, so repeated
    // calls leave the offset unchanged.
    in.bufferOffset += in.len;
    in.pos = 0;
    in.len = std::fread(in.buffer.get(), 1, gifInputBufferSize, in.file);
    if (in.len == 0) {
        if (std::ferror(in.file))
            in.readError = true;
        return false;
    }
    return true;
}

size_t readBytes(GifInput& in, uint8_t* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (in.pos == in.len && !refill(in)) {
            in.atEnd = true;
            break;
        }
        const size_t take = std::min(n - done, in.len - in.pos);
        std::memcpy(dst + done, in.buffer.get() + in.pos, take);
        in.pos += take;
        done += take;
    }
    return done;
}

bool skipBytes(GifInput& in, size_t n) {
    while (n > 0) {
        if (in.pos == in.len && !refill(in)) {
            in.atEnd = true;
            return false;
        }
        const size_t take = std::min(n, in.len - in.pos);
        in.pos += take;
        n -= take;
    }
    return true;
}

uint64_t inputOffset(const GifInput& in) { return in.bufferOffset + in.pos; }

bool seekInput(GifInput& in, uint64_t offset) {
    if (std::fseek(in.file, static_cast<long>(offset), SEEK_SET) != 0)
        return false;
    in.bufferOffset = offset;
    // An empty buffer makes the next read refill from the new position, and its zero len adds
    // nothing to bufferOffset.
    in.pos = in.len = 0;
    in.atEnd = false;
    return true;
}

} // namespace vireloop
