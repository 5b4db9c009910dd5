/*
 * Finds out what the standard descriptors refer to, and uses that to stop a run that would destroy
 * its own input. Open files are identified by device and inode, so another name for the same file
 * is still recognised. holdClosedStandardStreams has to run before anything else is opened;
 * refuseStandardStreamConflicts then turns the conflicts found into messages and a status. Failed
 * writes to standard output are remembered in one atomic, which finishStandardOutput reads at the
 * end of the run.
 */
#include "cli/standard_streams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/output_path.h"
#include "tools_common/batch_plan.h"
#include "tools_common/stop_signals.h"

namespace vireloop::cli {

namespace {

// The errno of the first noted failure, or 0 while there is none.
constinit std::atomic<int> standardOutputError{0};

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The file on fd when writing to it could destroy what it holds: a regular
// file or a block device. Pipes, sockets and character devices pass what is
// written on and keep nothing to lose.
std::optional<FileIdentity> overwritableFileOn(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        return std::nullopt;
    return identityOf(st);
}

bool sameFile(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
    // Two missing identities are not a match, so a file that cannot be identified raises no
    // conflict.
    return a && b && *a == *b;
}

bool openForWriting(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    // The access mode is a field and not a set of bits: O_RDONLY is 0 on Linux, so it has to be
    // masked out and compared. A closed descriptor gives -1 and counts as not open for writing.
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

} // namespace

void holdClosedStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open gives the lowest free number and the loop goes upwards, so held is normally fd
        // already. Only when it is not does it have to be moved there and the spare closed.
        const int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

std::optional<FileIdentity> descriptorIdentity(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

bool namesStandardOutput(const std::string& output) {
    if (output == standardStream)
        return true;
    return sameFile(fileIdentity(output), descriptorIdentity(STDOUT_FILENO));
}

std::vector<FileIdentity> inputIdentities(const std::vector<std::string>& inputs) {
    std::vector<FileIdentity> files;
    for (const std::string& input : inputs) {
        const std::optional<FileIdentity> id =
            input == standardStream ? overwritableFileOn(STDIN_FILENO) : fileIdentity(input);
        // A file named twice, or by two names, is listed once; an input without an identity is
        // left out.
        if (id && std::find(files.begin(), files.end(), *id) == files.end())
            files.push_back(*id);
    }
    return files;
}

std::vector<std::string> standardStreamConflicts(const Options& o, const std::vector<std::string>& outputs) {
    std::vector<std::string> messages;
    const bool apngOut = std::any_of(outputs.begin(), outputs.end(), namesStandardOutput);
    if (apngOut && !openForWriting(STDOUT_FILENO))
        messages.push_back("standard output is not open for writing: there is nowhere to write the APNG");
    if (apngOut && isatty(STDOUT_FILENO))
        messages.push_back("not writing an APNG to a terminal: redirect standard output, or name a file");
    // Status lines go to standard output too, so an input there is in danger even when the APNG
    // goes to a named file. A quiet run of that kind writes nothing there, and out stays empty.
    const bool writesOut = apngOut || o.info || !o.quiet;
    const std::optional<FileIdentity> out = writesOut ? overwritableFileOn(STDOUT_FILENO) : std::nullopt;
    const bool fromStdin = std::find(o.inputs.begin(), o.inputs.end(), standardStream) != o.inputs.end();
    // Stays empty unless "-" is among the inputs, and then the comparisons with in below find
    // nothing.
    const std::optional<FileIdentity> in = fromStdin ? overwritableFileOn(STDIN_FILENO) : std::nullopt;
    for (const std::string& input : o.inputs) {
        const bool standard = input == standardStream;
        if (sameFile(out, standard ? in : fileIdentity(input)))
            messages.push_back(standard ? std::string("standard output is the file that standard input reads, "
                                                      "which would be written over")
                                        : "standard output is the input " + input + ", which would be written over");
    }
    // An --info run writes no outputs, so only the conflicts of standard output itself matter to
    // it.
    if (o.info)
        return messages;
    // An output read from standard input is in memory, so the conversion
    // cannot see that its output is its own input.
    for (const std::string& output : outputs)
        if (!namesStandardOutput(output) && sameFile(in, fileIdentity(output)))
            messages.push_back(output + " is the file that standard input reads, which would be written over");
    return messages;
}

int refuseStandardStreamConflicts(const Options& o) {
    const std::vector<std::string> outputs =
        o.info ? std::vector<std::string>() : outputPathsFor(o.inputs, o.output, o.outputDir);
    const std::vector<std::string> messages = standardStreamConflicts(o, outputs);
    if (messages.empty())
        return -1;
    for (const std::string& m : messages)
        std::fprintf(stderr, "vireloop-cli: %s\n", m.c_str());
    std::fprintf(stderr, "vireloop-cli: nothing %s\n", o.info ? "printed" : "converted");
    return 2;
}

void noteStandardOutputError(int error) {
    int none = 0;
    // The exchange succeeds only while the stored value is still 0, so a later error, even from
    // another thread, does not replace the first.
    if (error != 0)
        standardOutputError.compare_exchange_strong(none, error);
}

int finishStandardOutput(int status) {
    // Cleared so that a flush that fails without setting errno is not given the reason of some
    // earlier call.
    errno = 0;
    if (std::fflush(stdout) != 0)
        noteStandardOutputError(errno);
    // ferror also finds a failed write that nobody noted; the message then has no reason after it.
    if (std::ferror(stdout) == 0 && standardOutputError.load() == 0)
        return status;
    if (!stopSignalCaught()) {
        const int error = standardOutputError.load();
        std::fprintf(stderr, "vireloop-cli: write error%s%s\n", error != 0 ? ": " : "",
                     error != 0 ? std::strerror(error) : "");
    }
    // A status that already tells of a failure is kept: 0 becomes 1, but 2 stays 2.
    return status == 0 ? 1 : status;
}

} // namespace vireloop::cli
