/*
 * Delivers a finished file to an output that takes bytes as a stream. outputKindOf sorts the
 * output's name, createStreamFolder makes the place for the private file, openStream gives a
 * descriptor for a named stream, and copyToStream feeds the file to it through writeAll. Waits are
 * cut into short steps with a look at the cancel flag between them. The caller owns the descriptor
 * from openStream and closes it, since copyToStream leaves fd open.
 */
#include "cli/stream_output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/standard_streams.h"
#include "safe_file/private_folder.h"
#include "tools_common/temp_file_registry.h"

namespace vireloop::cli {

namespace {

// How often a wait for a reader looks at the stop flag.
constexpr int waitStepMs = 50;

std::string systemMessage(int error) { return std::generic_category().message(error); }

// A null flag means that the work cannot be cancelled.
bool stopped(CancelFlag cancel) { return cancel != nullptr && cancel->load(); }

// Writes size bytes to fd, at most most bytes a call, each call once poll
// says that fd takes more; so a full pipe (blocking or not) holds the copy up
// without failing it and without blocking past a stop.
std::string writeAll(int fd, const char* data, size_t size, size_t most, const std::string& shown,
                     CancelFlag cancel) {
    for (size_t at = 0; at < size;) {
        if (stopped(cancel))
            return "stopped";
        pollfd ready{fd, POLLOUT, 0};
        // A timeout (0) or an interrupted wait leads back to the stop check. An error state on fd
        // also ends the wait, and the write that follows then finds the reason.
        const int n = poll(&ready, 1, waitStepMs);
        if (n < 0 && errno != EINTR)
            return shown + " cannot be written: " + systemMessage(errno);
        if (n <= 0)
            continue;
        const ssize_t w = write(fd, data + at, std::min(size - at, most));
        // Another writer may have filled the pipe since poll answered; at has not moved, so the
        // same bytes are tried again.
        if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (w < 0)
            return shown + " cannot be written: " + systemMessage(errno);
        // Without this, an output that takes nothing would keep the loop going for ever.
        if (w == 0)
            return shown + " cannot be written: it takes no bytes";
        at += static_cast<size_t>(w);
    }
    return "";
}

} // namespace

OutputKind outputKindOf(const std::string& output) {
    if (output == standardStream)
        return OutputKind::StandardOutput;
    struct stat st;
    // A name that does not exist yet, or cannot be examined, counts as a file.
    if (stat(output.c_str(), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)))
        return OutputKind::File;
    // A pipe or device that is already descriptor 1 is written through that descriptor and not
    // opened a second time by name.
    return namesStandardOutput(output) ? OutputKind::StandardOutput : OutputKind::Stream;
}

bool createStreamFolder(PrivateFolder& folder, std::string& failure) {
    const int error = folder.create("vireloop-cli", "output.png", &processTempFiles());
    if (error == ECANCELED)
        failure = "stopped";
    else if (error != 0)
        failure = "the temporary folder for the output cannot be created in " + temporaryFolderBase() + ": " +
                  systemMessage(error);
    return error == 0;
}

std::string copyToStream(const std::string& path, int fd, const std::string& shown, CancelFlag cancel) {
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return "the converted file cannot be read back: " + systemMessage(errno);
    // A regular file takes any write at once; a pipe is given what it takes
    // without blocking once poll says it has room.
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::vector<char> buffer(size_t{1} << 16);
    // Where PIPE_BUF is 4096, a full buffer of 65536 bytes goes to a pipe in at least 16 writes,
    // each after its own poll. One large write could block on a blocking pipe and miss a stop.
    const size_t most = regular ? buffer.size() : size_t{PIPE_BUF};
    std::string failure;
    while (failure.empty()) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failure = "the converted file cannot be read back: " + systemMessage(errno);
        // At the end of the file n is 0 and failure is still empty, which the caller reads as
        // success.
        if (n <= 0)
            break;
        failure = writeAll(fd, buffer.data(), static_cast<size_t>(n), most, shown, cancel);
    }
    close(in);
    return failure;
}

int openStream(const std::string& path, CancelFlag cancel, std::string& failure) {
    for (;;) {
        // With O_NONBLOCK a FIFO without a reader fails at once with ENXIO, where a plain open
        // would block and could not see cancel. O_NOCTTY keeps a terminal from becoming the
        // controlling one.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        // Saved first, because the stat below may change errno.
        const int error = errno;
        struct stat st;
        // ENXIO has other causes, such as a socket opened by name, and waiting would not cure
        // those; so the name must also be a FIFO.
        const bool fifoWithoutReader = error == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        if (error != EINTR && !fifoWithoutReader) {
            failure = "the output cannot be opened: " + systemMessage(error);
            return -1;
        }
        if (stopped(cancel)) {
            failure = "stopped";
            return -1;
        }
        if (fifoWithoutReader)
            std::this_thread::sleep_for(std::chrono::milliseconds(waitStepMs / 5));
    }
}

void closeUnwritten(const std::string& path, CancelFlag cancel) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    std::string failure;
    // The reason in failure is dropped: no data was due, so there is nothing to report.
    if (const int fd = openStream(path, cancel, failure); fd >= 0)
        close(fd);
}

} // namespace vireloop::cli
