/*
 * Serves bytes either from a stdio stream through one fixed buffer or straight from the caller's
 * memory, with the same cursors for both. pos_ and len_ bound the unread bytes: view refills only
 * when they meet, consume moves pos_, and read loops over the two. The checksum is folded in late:
 * refill adds a whole buffer just before replacing it, and checksum adds the consumed part of the
 * current one. A null file_ is what marks memory in these methods.
 */
#include "png/png_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <zlib.h>

namespace vireloop {

namespace {

// n is at most one buffer, well within zlib's unsigned count.
uint32_t crcOf(uint32_t crc, const uint8_t* data, size_t n) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
}

} // namespace

PngError PngInput::open(const PngSource& source) {
    close();
    pos_ = len_ = 0;
    bufferOffset_ = 0;
    readError_ = false;
    checksum_ = 0;
    identity_ = {};
    if (source.inMemory) {
        data_ = source.bytes.data();
        len_ = source.bytes.size();
        size_ = len_;
        return {};
    }
    auto failure = [&](PngFault fault, int systemError, const std::string& what) {
        close();
        PngError e(fault, std::string(source.path) + ": " + what);
        e.systemError = systemError;
        return e;
    };
    file_ = std::fopen(source.path, "rb");
    if (file_ == nullptr) {
        // Saved at once, because closing the stream or building the message may overwrite errno.
        const int error = errno;
        return failure(error == ENOMEM ? PngFault::NoMemory : PngFault::InputOpen, error, std::generic_category().message(error));
    }
    struct stat info {};
    if (fstat(fileno(file_), &info) != 0) {
        const int error = errno;
        return failure(PngFault::InputOpen, error, std::generic_category().message(error));
    }
    if (S_ISDIR(info.st_mode))
        return failure(PngFault::InputIsDirectory, 0, "is a folder, not a file");
    size_ = static_cast<uint64_t>(info.st_size);
    identity_ = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    openedSeconds_ = static_cast<int64_t>(info.st_mtim.tv_sec);
    openedNanoseconds_ = static_cast<int64_t>(info.st_mtim.tv_nsec);
    buffer_.reset(new (std::nothrow) uint8_t[pngInputBufferSize]);
    if (!buffer_)
        return failure(PngFault::NoMemory, ENOMEM, "not enough memory to read it");
    data_ = buffer_.get();
    return {};
}

void PngInput::close() {
    if (file_ != nullptr)
        std::fclose(file_);
    file_ = nullptr;
    buffer_.reset();
    data_ = nullptr;
    pos_ = len_ = 0;
}

// Called only once the bytes in view have all been consumed.
bool PngInput::refill() {
    if (file_ == nullptr)
        return false; // memory: every byte was in view from the start
    // Must come before fread, which overwrites the bytes being summed. On the first call len_ is 0
    // and the sum stays as it is.
    checksum_ = crcOf(checksum_, buffer_.get(), len_);
    bufferOffset_ += len_;
    pos_ = 0;
    len_ = std::fread(buffer_.get(), 1, pngInputBufferSize, file_);
    if (len_ == 0 && std::ferror(file_))
        readError_ = true;
    return len_ > 0;
}

std::span<const uint8_t> PngInput::view(size_t n) {
    if (pos_ == len_ && !refill())
        return {};
    // With 10 bytes left in the buffer, a request for 100 gives 10; the call after those are
    // consumed refills.
    return {data_ + pos_, std::min(n, len_ - pos_)};
}

bool PngInput::read(uint8_t* dst, size_t n) {
    while (n > 0) {
        const std::span<const uint8_t> piece = view(n);
        if (piece.empty())
            return false;
        std::memcpy(dst, piece.data(), piece.size());
        consume(piece.size());
        dst += piece.size();
        n -= piece.size();
    }
    return true;
}

bool PngInput::rewind() {
    if (file_ == nullptr) {
        pos_ = 0;
        return data_ != nullptr || len_ == 0;
    }
    if (std::fseek(file_, 0, SEEK_SET) != 0)
        return false;
    // A successful fseek clears the end-of-file mark but not the error mark, which refill would
    // otherwise take for a new failure at the next empty read.
    std::clearerr(file_);
    bufferOffset_ = 0;
    pos_ = len_ = 0;
    checksum_ = 0;
    readError_ = false;
    return true;
}

uint32_t PngInput::checksum() const {
    // Adds only the bytes up to pos_ and leaves checksum_ alone, so asking in the middle of a pass
    // does not disturb the sum.
    return file_ == nullptr ? 0 : crcOf(checksum_, buffer_.get(), pos_);
}

bool PngInput::unchanged() const {
    if (file_ == nullptr)
        return true;
    struct stat info {};
    return fstat(fileno(file_), &info) == 0 && static_cast<uint64_t>(info.st_size) == size_ &&
           static_cast<int64_t>(info.st_mtim.tv_sec) == openedSeconds_ &&
           static_cast<int64_t>(info.st_mtim.tv_nsec) == openedNanoseconds_;
}

} // namespace vireloop
