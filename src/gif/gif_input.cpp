/*
 * Feeds the GIF reader from a file or from memory through one window, data[pos, len), so that the
 * read functions need not tell the two apart. For memory the window is the whole input; for a
 * file, refill loads the next buffer once the window is used up and first folds the old one into
 * the running checksum. inputOffset and inputChecksum add the consumed part of the current window
 * to what refill has accumulated. One of the open functions must come before any read.
 */
#include "gif/gif_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <zlib.h>

namespace vireloop {

namespace {

void stateOf(const struct stat& info, uint64_t& size, int64_t& seconds, int64_t& nanoseconds) {
    size = static_cast<uint64_t>(info.st_size);
    seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
}

bool fileState(std::FILE* file, uint64_t& size, int64_t& seconds, int64_t& nanoseconds) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0)
        return false;
    stateOf(info, size, seconds, nanoseconds);
    return true;
}

// n is at most one buffer, well within zlib's unsigned count.
uint32_t crcOf(uint32_t crc, const uint8_t* data, size_t n) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
}

} // namespace

CoreError openGifInput(GifInput& in, const char* path) {
    // Every failing path of the open goes through here, so no file or buffer stays behind. errno
    // is passed as an argument and thus read before fclose can change it.
    auto failure = [&](ErrorCode code, int systemError) {
        closeGifInput(in);
        CoreError e(code);
        e.systemError = systemError;
        try {
            // Copying the path allocates, and may fail just when memory has run out; the error is
            // then returned without it.
            e.path = path;
        } catch (const std::bad_alloc&) {
            // The condition and the error number still tell what happened.
        }
        return e;
    };
    in.file = std::fopen(path, "rb");
    if (in.file == nullptr)
        return failure(errno == ENOMEM ? ErrorCode::NoMemory : ErrorCode::InputOpen, errno);
    // Asks the open stream and not the path, so the noted state belongs to the very file being
    // read even if the path is replaced meanwhile.
    struct stat info {};
    if (fstat(fileno(in.file), &info) != 0)
        return failure(ErrorCode::InputOpen, errno);
    if (S_ISDIR(info.st_mode))
        return failure(ErrorCode::InputIsDirectory, 0);
    stateOf(info, in.openedSize, in.openedSeconds, in.openedNanoseconds);
    in.identity = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    in.buffer.reset(new (std::nothrow) uint8_t[gifInputBufferSize]);
    if (!in.buffer)
        return failure(ErrorCode::NoMemory, ENOMEM);
    in.data = in.buffer.get();
    in.inMemory = false;
    // An empty window: pos equal to len makes the first read call refill.
    in.pos = in.len = 0;
    in.bufferOffset = 0;
    in.atEnd = in.readError = false;
    in.checksum = 0;
    return {};
}

void openGifInput(GifInput& in, std::span<const uint8_t> bytes) {
    // Must come first, since closing resets data and inMemory, which are set below.
    closeGifInput(in);
    in.identity = {};
    in.data = bytes.data();
    in.inMemory = true;
    in.pos = 0;
    in.len = bytes.size();
    in.bufferOffset = 0;
    in.atEnd = in.readError = false;
    in.checksum = 0;
}

CoreError openGifInput(GifInput& in, const ByteSource& source) {
    if (!source.inMemory)
        return openGifInput(in, source.path);
    openGifInput(in, source.bytes);
    return {};
}

void closeGifInput(GifInput& in) {
    if (in.file != nullptr)
        std::fclose(in.file);
    in.file = nullptr;
    in.buffer.reset();
    in.data = nullptr;
    in.inMemory = false;
}

// Called only once the bytes in view have been consumed to their end.
static bool refill(GifInput& in) {
    if (in.inMemory)
        return false; // every byte was in view from the start
    // The old bytes have to be summed before fread overwrites them. With len 0, on the first call
    // or again at the end, the checksum and the offset stay as they are.
    in.checksum = crcOf(in.checksum, in.buffer.get(), in.len);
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
        // Reached only while bytes are still wanted, so a read that ends exactly at the last byte
        // does not set atEnd.
        if (in.pos == in.len && !refill(in)) {
            in.atEnd = true;
            break;
        }
        const size_t take = std::min(n - done, in.len - in.pos);
        std::memcpy(dst + done, in.data + in.pos, take);
        in.pos += take;
        done += take;
    }
    return done;
}

bool skipBytes(GifInput& in, size_t n) {
    while (n > 0) {
        // Skipped bytes are still loaded and passed over, not sought past, because a seek would
        // leave them out of the checksum.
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

// After one full buffer of 65536 bytes and 10 bytes of the next, this is 65546.
uint64_t inputOffset(const GifInput& in) { return in.bufferOffset + in.pos; }

ErrorCode seekInput(GifInput& in, uint64_t offset) {
    if (in.inMemory) {
        // An offset equal to len is allowed: it stands at the end, and the next read comes short.
        if (offset > in.len)
            return ErrorCode::ReadError;
        in.pos = static_cast<size_t>(offset);
        in.atEnd = false;
        return ErrorCode::None;
    }
    if (std::fseek(in.file, static_cast<long>(offset), SEEK_SET) != 0)
        return ErrorCode::ReadError;
    in.bufferOffset = offset;
    // Drops the buffered bytes, which belong to the old position, so that the next read loads from
    // the new one.
    in.pos = in.len = 0;
    in.atEnd = false;
    in.checksum = 0;
    return ErrorCode::None;
}

uint32_t inputChecksum(const GifInput& in) {
    // checksum covers only the buffers already replaced, so the consumed part of the current one
    // is added here without changing the state.
    return in.inMemory ? 0 : crcOf(in.checksum, in.buffer.get(), in.pos);
}

bool inputUnchanged(const GifInput& in) {
    if (in.inMemory)
        return true;
    uint64_t size = 0;
    int64_t seconds = 0, nanoseconds = 0;
    return in.file != nullptr && fileState(in.file, size, seconds, nanoseconds) && size == in.openedSize &&
           seconds == in.openedSeconds && nanoseconds == in.openedNanoseconds;
}

} // namespace vireloop
