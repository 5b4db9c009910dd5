/*
 * Moves output bytes through one 64 KiB buffer into a descriptor that belongs either to a
 * temporary file or to the target itself. The state lives in OutputFile: fd is -1 while nothing is
 * open, and a non-empty tempPath names a file that discardOutputFile still has to remove. The
 * calls run in the order openOutputFile, writeOutput, perhaps flushOutputFile with
 * openOutputForReading, then commitOutputFile. discardOutputFile may come at any point, and
 * opening, a failed commit and the destructor all go through it.
 */
#include "apng/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vireloop {
namespace {

constexpr size_t outputBufferSize = 64 * 1024;
constexpr int maxLinkDepth = 40;      // as the kernel's own limit on nested links
constexpr int maxNameAttempts = 100;  // unique-name retries before giving up

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// readlink cuts a long text short without an error, so only a result shorter than the buffer is
// known to be whole. With a hint of 10 the buffer has 12 bytes: a result of 10 is accepted, while
// a result of 12 may be cut and is read again into 24.
bool readLink(const std::string& path, size_t sizeHint, std::string& link) {
    std::vector<char> text(sizeHint + 2);
    for (;;) {
        const ssize_t n = readlink(path.c_str(), text.data(), text.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < text.size()) {
            link.assign(text.data(), static_cast<size_t>(n));
            return true;
        }
        text.resize(text.size() * 2); // the link changed under us: read again
    }
}

// write may take only part of the data, so the loop goes on from where it stopped. A signal before
// any byte was written is retried; a result of 0 counts as failure, which keeps the loop from
// running forever.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The buffer is emptied even when the write fails, because part of it may already be in the file
// and a second attempt would write that part twice.
bool flushOutput(OutputFile& file) {
    const bool ok = writeAll(file.fd, file.buffer.get(), file.buffered);
    file.buffered = 0;
    return ok;
}

// A name ".<output name>.XXXXXX" beside the target, created exclusively with
// mode 0666 so that the process umask applies as it would to a new file.
int createTemporary(const std::string& target, std::string& tempPath) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy;
    // The bounds are inclusive and the array ends with a zero byte: sizeof is 63, so the indices
    // run from 0 to 61 over the 62 characters.
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    const std::string stem = folderOf(target) + "/." + nameOf(target) + ".";
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
        std::string candidate = stem;
        for (int i = 0; i < 6; ++i)
            candidate += letters[pick(entropy)];
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            tempPath = std::move(candidate);
            return fd;
        }
        // Only a name already taken is worth another attempt; other errors, such as a missing
        // folder, would meet the next name as well.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

OutputFile::~OutputFile() { discardOutputFile(*this); }

bool outputFileOpen(const OutputFile& file) { return file.fd >= 0; }

bool resolveOutputTarget(const std::string& path, std::string& target) {
    std::string current = path;
    // The bound is what ends a loop of links: after 40 names that are all links the function gives
    // up.
    for (int depth = 0; depth < maxLinkDepth; ++depth) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = current; // missing or not a link: this is the name to write
            return true;
        }
        std::string link;
        if (!readLink(current, static_cast<size_t>(info.st_size), link))
            return false;
        // A relative link counts from the folder of the link, not from the working directory:
        // /a/out pointing to b/x.png becomes /a/b/x.png.
        current = (!link.empty() && link[0] == '/') ? link : folderOf(current) + "/" + link;
    }
    return false;
}

ApngError openOutputFile(OutputFile& file, const std::string& outputPath) {
    // Reusing an OutputFile drops its earlier uncommitted output first, so neither the descriptor
    // nor the temporary file leaks.
    discardOutputFile(file);
    if (outputPath.empty() || !resolveOutputTarget(outputPath, file.targetPath))
        return ApngError::OpenFailed;
    file.buffer.reset(new (std::nothrow) uint8_t[outputBufferSize]);
    if (!file.buffer)
        return ApngError::NoMemory;
    file.buffered = 0;

    struct stat info {};
    const bool exists = stat(file.targetPath.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return ApngError::OpenFailed;
    if (exists && !S_ISREG(info.st_mode)) {
        file.fd = open(file.targetPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        file.direct = true;
        return file.fd >= 0 ? ApngError::None : ApngError::OpenFailed;
    }
    // An existing file we may not write stays untouched, as opening it would fail.
    if (exists && access(file.targetPath.c_str(), W_OK) != 0)
        return ApngError::OpenFailed;
    file.direct = false;
    file.fd = createTemporary(file.targetPath, file.tempPath);
    if (file.fd < 0)
        return ApngError::OpenFailed;
    // The rename will put the new file in the old one's place, so the old permission bits are
    // copied over. fchmod ignores the umask, and the mask 0777 leaves out the set-user-ID,
    // set-group-ID and sticky bits.
    if (exists && fchmod(file.fd, info.st_mode & 0777) != 0) {
        discardOutputFile(file);
        return ApngError::OpenFailed;
    }
    return ApngError::None;
}

ApngError writeOutput(OutputFile& file, const void* data, size_t size) {
    if (file.fd < 0)
        return ApngError::WriteFailed;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // With 60000 bytes buffered, 5000 more are only copied, while 10000 more would pass 65536: the
    // buffer is flushed first and the 10000 then start a new one.
    if (file.buffered + size <= outputBufferSize) {
        if (size > 0)
            std::memcpy(file.buffer.get() + file.buffered, bytes, size);
        file.buffered += size;
        return ApngError::None;
    }
    if (!flushOutput(file))
        return ApngError::WriteFailed;
    // Data at least as large as the buffer goes straight to the descriptor. This must come after
    // the flush, or the bytes would land ahead of the older buffered ones.
    if (size >= outputBufferSize)
        return writeAll(file.fd, bytes, size) ? ApngError::None : ApngError::WriteFailed;
    std::memcpy(file.buffer.get(), bytes, size);
    file.buffered = size;
    return ApngError::None;
}

ApngError flushOutputFile(OutputFile& file) {
    if (file.fd < 0 || !flushOutput(file))
        return ApngError::WriteFailed;
    return ApngError::None;
}

// The writing descriptor is write-only, so reading needs a second one, with its own position,
// which the caller closes.
int openOutputForReading(const OutputFile& file) {
    if (file.fd < 0 || file.direct || file.tempPath.empty())
        return -1;
    const int fd = open(file.tempPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat written {}, opened {};
    // The file is opened again by name, and the name could meanwhile lead to another file. Equal
    // device and inode numbers show that both descriptors refer to the same one.
    if (fstat(file.fd, &written) != 0 || fstat(fd, &opened) != 0 || written.st_dev != opened.st_dev ||
        written.st_ino != opened.st_ino) {
        close(fd);
        return -1;
    }
    return fd;
}

ApngError commitOutputFile(OutputFile& file) {
    if (file.fd < 0)
        return ApngError::WriteFailed;
    bool ok = flushOutput(file);
    // Devices and pipes cannot be synced; a regular temporary file must reach
    // the disk before it replaces the output.
    if (ok && !file.direct)
        ok = fsync(file.fd) == 0;
    const int fd = file.fd;
    // Cleared before close, so that the discard on the failure path does not close the same number
    // a second time.
    file.fd = -1;
    // close stands first in the expression so that it runs even when an earlier step failed; its
    // own error also stops the rename.
    ok = (close(fd) == 0) && ok;
    if (ok && !file.direct)
        ok = rename(file.tempPath.c_str(), file.targetPath.c_str()) == 0;
    if (!ok) {
        discardOutputFile(file);
        return ApngError::WriteFailed;
    }
    if (!file.direct) {
        // After the rename the temporary name is gone; clearing it keeps a later discard or the
        // destructor from unlinking whatever may bear that name by then.
        file.tempPath.clear();
        // Make the rename itself durable; a failure here loses nothing written.
        const int folder = open(folderOf(file.targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            (void)fsync(folder);
            close(folder);
        }
    }
    return ApngError::None;
}

void discardOutputFile(OutputFile& file) {
    if (file.fd >= 0) {
        close(file.fd);
        file.fd = -1;
    }
    if (!file.tempPath.empty()) {
        unlink(file.tempPath.c_str());
        file.tempPath.clear();
    }
    file.buffered = 0;
}

} // namespace vireloop
