#include "safe_file/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "safe_file/file_owner.h"
#include "safe_file/temp_file_hook.h"

namespace vireloop {
namespace {

constexpr int maxLinkDepth = 40;      // as the kernel's own limit on nested links
constexpr int maxNameAttempts = 100;  // unique-name retries before giving up
constexpr size_t maxNameBytes = 255;  // NAME_MAX of the usual Linux file systems
constexpr char temporaryMark[] = ".vireloop-tmp-";
constexpr size_t temporaryMarkBytes = sizeof temporaryMark - 1;
constexpr size_t randomLetters = 6;
constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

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

// Moves the name from to the name to in folder, unless to exists: one step
// where the file system supports it, else a hard link and the removal of the
// old name, which refuse an existing target just as atomically. errno on
// failure.
bool moveWithoutReplacing(int folder, const std::string& from, const std::string& to) {
    if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0)
        return false;
    (void)unlinkat(folder, from.c_str(), 0);
    return true;
}

void noteError(CoreError* error, ErrorCode code, int systemError, const std::string& path) {
    if (error != nullptr) {
        error->code = code;
        error->systemError = systemError;
        error->path = path;
        error->detail.clear();
    }
}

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

// The kernel's rule for links in sticky folders (fs.protected_symlinks),
// applied whatever that setting is: in a folder that everyone may write to
// and that has the sticky bit, a link is followed only when it belongs to
// the caller or to the folder's owner. Anyone may plant a link there, so
// following it would let them choose which file gets replaced.
bool mayFollow(const std::string& link, const struct stat& linkInfo, CoreError* error) {
    if (linkInfo.st_uid == geteuid())
        return true;
    struct stat folder {};
    if (stat(folderOf(link).c_str(), &folder) != 0) {
        noteError(error, ErrorCode::OutputOpen, errno, folderOf(link));
        return false;
    }
    const mode_t stickyAndOpen = S_ISVTX | S_IWOTH;
    if ((folder.st_mode & stickyAndOpen) != stickyAndOpen || folder.st_uid == linkInfo.st_uid)
        return true;
    if (error != nullptr) {
        noteError(error, ErrorCode::OutputOpen, 0, link);
        error->detail = "not following the symbolic link " + link +
                   ", which belongs neither to you nor to the owner of its folder (a sticky folder "
                   "that everyone may write to)";
    }
    return false;
}

uint64_t nameHash(const std::string& name) { // FNV-1a
    uint64_t h = 14695981039346656037u;
    for (const char c : name)
        h = (h ^ static_cast<uint8_t>(c)) * 1099511628211u;
    return h;
}

void releaseTicket(OutputFile& file) {
    if (file.ticket >= 0 && file.hook != nullptr) {
        const int saved = errno;
        file.hook->released(file.ticket);
        errno = saved;
    }
    file.ticket = -1;
}

bool writeAll(OutputFile& file, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(file.fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            noteError(&file.error, ErrorCode::OutputWrite, n < 0 ? errno : EIO,
                      file.tempPath.empty() ? file.targetPath : file.tempPath);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool flushOutput(OutputFile& file) {
    const bool ok = writeAll(file, file.buffer.get(), file.buffered);
    file.buffered = 0;
    return ok;
}

// A name temporaryNameStem + six random letters beside the target, created
// exclusively with mode 0666 so that the process umask applies as it would
// to a new file. The hook hears of each name before it is created.
ErrorCode createTemporary(OutputFile& file) {
    const std::string stem = temporaryNameStem(file.targetName);
    const std::string folder = folderOf(file.targetPath) + "/";
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
        std::string name = temporaryName(file.targetName);
        std::string candidate = folder + name;
        if (file.hook != nullptr && (file.ticket = file.hook->willCreate(candidate)) < 0)
            return ErrorCode::Cancelled;
        const int fd = openat(file.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file.fd = fd;
            file.tempPath = std::move(candidate);
            file.tempName = std::move(name);
            return ErrorCode::None;
        }
        const int error = errno;
        releaseTicket(file);
        if (error != EEXIST) {
            noteError(&file.error, ErrorCode::OutputOpen, error, candidate);
            return ErrorCode::OutputOpen;
        }
    }
    noteError(&file.error, ErrorCode::OutputOpen, EEXIST, folder + stem);
    return ErrorCode::OutputOpen;
}

FileIdentity identityOf(const struct stat& info) {
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool isProtected(const ReplaceRule& rule, const struct stat& info) {
    const std::vector<FileIdentity>& p = rule.protectedFiles;
    return std::find(p.begin(), p.end(), identityOf(info)) != p.end();
}

// Why the rule keeps what is at the target's name (info, not followed) from
// being replaced, with the system's error for it; None when it may go.
ErrorCode keptBy(const ReplaceRule& rule, const struct stat& info, int& systemError) {
    systemError = 0;
    if (isProtected(rule, info))
        return ErrorCode::SameFile;
    if (S_ISDIR(info.st_mode)) {
        systemError = EISDIR; // a rename would refuse it; an exchange would not
        return ErrorCode::OutputWrite;
    }
    if (!rule.replaceExisting || (rule.replaceOnly && *rule.replaceOnly != identityOf(info))) {
        systemError = EEXIST;
        return ErrorCode::OutputExists;
    }
    return ErrorCode::None;
}

ErrorCode refuse(OutputFile& file, ErrorCode code, int systemError) {
    noteError(&file.error, code, systemError, file.targetPath);
    return code;
}

// The target's folder, for every later step. A folder that may be searched
// but not read still serves, through a path-only descriptor (its rename
// then cannot be synced).
bool openFolder(OutputFile& file) {
    const std::string folder = folderOf(file.targetPath);
    file.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file.folder < 0 && errno == EACCES)
        file.folder = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (file.folder >= 0)
        return true;
    noteError(&file.error, ErrorCode::OutputOpen, errno, file.targetPath);
    return false;
}

// Opens an existing non-regular target (a device, a pipe) for writing, and
// makes sure what was opened is not a protected file, nor a regular file that
// took the name meanwhile (it would be written over in place).
ErrorCode openDirectly(OutputFile& file) {
    file.direct = true;
    file.fd = openat(file.folder, file.targetName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
        noteError(&file.error, ErrorCode::OutputOpen, errno, file.targetPath);
        return ErrorCode::OutputOpen;
    }
    struct stat opened {};
    if (fstat(file.fd, &opened) != 0) {
        noteError(&file.error, ErrorCode::OutputOpen, errno, file.targetPath);
        return ErrorCode::OutputOpen;
    }
    if (isProtected(file.rule, opened))
        return refuse(file, ErrorCode::SameFile, 0);
    return S_ISREG(opened.st_mode) ? refuse(file, ErrorCode::OutputOpen, EEXIST) : ErrorCode::None;
}

enum class Move { Done, Again, Failed };

// Takes the free target name without replacing a file that appears there
// meanwhile (Again: look at it).
Move moveToFreeName(OutputFile& file) {
    if (moveWithoutReplacing(file.folder, file.tempName, file.targetName))
        return Move::Done;
    if (errno == EEXIST)
        return Move::Again;
    noteError(&file.error, ErrorCode::OutputWrite, errno, file.targetPath);
    return Move::Failed;
}

// Replaces the file at the target name, which the rule let go a moment ago.
// The names are exchanged, so that what was actually replaced is at the
// temporary name and is looked at again; a file that may not go after all
// is put back. Again: the name went meanwhile.
Move replaceAtName(OutputFile& file) {
    const char* temp = file.tempName.c_str();
    const char* target = file.targetName.c_str();
    // From here to the end the temporary name may hold the replaced file,
    // which a signal's clean-up must never remove: a stop in these few
    // steps leaves a hidden temporary file behind instead.
    releaseTicket(file);
    if (renameat2(file.folder, temp, file.folder, target, RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT)
            return Move::Again;
        if ((errno == EINVAL || errno == ENOSYS) && renameat(file.folder, temp, file.folder, target) == 0)
            return Move::Done; // no exchange here: the look before was the check
        noteError(&file.error, ErrorCode::OutputWrite, errno, file.targetPath);
        return Move::Failed;
    }
    struct stat replaced {};
    int systemError = 0;
    const ErrorCode kept = fstatat(file.folder, temp, &replaced, AT_SYMLINK_NOFOLLOW) == 0
                               ? keptBy(file.rule, replaced, systemError)
                               : ErrorCode::OutputWrite;
    if (kept == ErrorCode::None) {
        (void)unlinkat(file.folder, temp, 0);
        return Move::Done;
    }
    if (systemError == 0 && kept == ErrorCode::OutputWrite)
        systemError = errno;
    if (renameat2(file.folder, temp, file.folder, target, RENAME_EXCHANGE) == 0) {
        refuse(file, kept, systemError); // the temporary name holds the output again: removed
        return Move::Failed;
    }
    // The file that was there stays under the temporary name, never removed.
    noteError(&file.error, ErrorCode::OutputWrite, errno, file.tempPath);
    file.error.detail = "the file that was at " + file.targetPath + " is now " + file.tempPath +
                        " and could not be put back";
    file.tempPath.clear();
    file.tempName.clear();
    return Move::Failed;
}

// Moves the closed temporary file to the target's name under the rule,
// judged on what is there at this moment.
bool moveIntoPlace(OutputFile& file) {
    constexpr int maxLooks = 8; // a name that keeps changing under us is a failure
    for (int look = 0; look < maxLooks; ++look) {
        struct stat there {};
        const bool exists = fstatat(file.folder, file.targetName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT) {
            noteError(&file.error, ErrorCode::OutputWrite, errno, file.targetPath);
            return false;
        }
        int systemError = 0;
        if (exists)
            if (const ErrorCode kept = keptBy(file.rule, there, systemError); kept != ErrorCode::None) {
                refuse(file, kept, systemError);
                return false;
            }
#ifdef VIRELOOP_TEST_HOOKS
        if (file.beforeMove)
            file.beforeMove();
#endif
        const Move m = exists ? replaceAtName(file) : moveToFreeName(file);
        if (m != Move::Again)
            return m == Move::Done;
    }
    refuse(file, ErrorCode::OutputWrite, EEXIST);
    return false;
}

} // namespace

OutputFile::~OutputFile() { discardOutputFile(*this); }

bool outputFileOpen(const OutputFile& file) { return file.fd >= 0; }

bool keepOwnerAndGroup(int fd, uid_t owner, gid_t group) {
    if (fchown(fd, owner, group) == 0)
        return true;
    if (errno != EPERM)
        return false;
    return fchown(fd, static_cast<uid_t>(-1), group) == 0 || errno == EPERM;
}

bool resolveOutputTarget(const std::string& path, std::string& target, CoreError* error) {
    std::string current = path;
    for (int depth = 0; depth < maxLinkDepth; ++depth) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = current; // missing or not a link: this is the name to write
            return true;
        }
        if (!mayFollow(current, info, error))
            return false;
        std::string link;
        if (!readLink(current, static_cast<size_t>(info.st_size), link)) {
            noteError(error, ErrorCode::OutputOpen, errno, current);
            return false;
        }
        current = (!link.empty() && link[0] == '/') ? link : folderOf(current) + "/" + link;
    }
    noteError(error, ErrorCode::OutputOpen, ELOOP, path);
    return false;
}

std::string temporaryNameStem(const std::string& outputName) {
    const size_t fixed = 1 + temporaryMarkBytes + randomLetters;
    // Built by appending: gcc 12 at -O3 mistakes "literal" + string for an
    // overlapping copy (-Wrestrict).
    std::string stem = ".";
    if (outputName.size() + fixed <= maxNameBytes) {
        stem += outputName;
        stem += temporaryMark;
        return stem;
    }
    char hash[18];
    std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(nameHash(outputName)));
    size_t keep = maxNameBytes - fixed - (sizeof hash - 1);
    while (keep > 0 && (static_cast<uint8_t>(outputName[keep]) & 0xC0) == 0x80)
        --keep; // never cut a UTF-8 character in two
    stem.append(outputName, 0, keep);
    stem += hash;
    stem += temporaryMark;
    return stem;
}

std::string temporaryName(const std::string& outputName) {
    std::random_device entropy;
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string name = temporaryNameStem(outputName);
    for (size_t i = 0; i < randomLetters; ++i)
        name += letters[pick(entropy)];
    return name;
}

bool isTemporaryName(const std::string& name, const std::string& stem) {
    if (name.size() != stem.size() + randomLetters || name.compare(0, stem.size(), stem) != 0)
        return false;
    return name.find_first_not_of(letters, stem.size()) == std::string::npos;
}

ErrorCode openOutputFile(OutputFile& file, const std::string& outputPath, TempFileHook* hook, ReplaceRule rule) {
    discardOutputFile(file);
    file.error = CoreError();
    file.hook = hook;
    file.rule = std::move(rule);
    if (outputPath.empty() || !resolveOutputTarget(outputPath, file.targetPath, &file.error))
        return ErrorCode::OutputOpen;
    file.buffer.reset(new (std::nothrow) uint8_t[outputFileBufferBytes]);
    if (!file.buffer)
        return ErrorCode::CompressionBuffers;
    file.buffered = 0;
    file.targetName = nameOf(file.targetPath);
    if (file.targetName.empty() || file.targetName == "." || file.targetName == "..") {
        noteError(&file.error, ErrorCode::OutputOpen, EISDIR, file.targetPath);
        return ErrorCode::OutputOpen;
    }
    if (!openFolder(file))
        return ErrorCode::OutputOpen;

    struct stat info {};
    const bool exists = fstatat(file.folder, file.targetName.c_str(), &info, 0) == 0;
    if (exists && isProtected(file.rule, info))
        return refuse(file, ErrorCode::SameFile, 0);
    if (exists && S_ISDIR(info.st_mode)) {
        noteError(&file.error, ErrorCode::OutputOpen, EISDIR, file.targetPath);
        return ErrorCode::OutputOpen;
    }
    if (exists && !S_ISREG(info.st_mode))
        return openDirectly(file);
    // An existing file we may not write stays untouched, as opening it would fail.
    if (exists && faccessat(file.folder, file.targetName.c_str(), W_OK, 0) != 0) {
        noteError(&file.error, ErrorCode::OutputOpen, errno, file.targetPath);
        return ErrorCode::OutputOpen;
    }
    file.direct = false;
    if (ErrorCode e = createTemporary(file); e != ErrorCode::None)
        return e;
    if (exists &&
        (!keepOwnerAndGroup(file.fd, info.st_uid, info.st_gid) || fchmod(file.fd, info.st_mode & 0777) != 0)) {
        noteError(&file.error, ErrorCode::OutputOpen, errno, file.tempPath);
        discardOutputFile(file);
        return ErrorCode::OutputOpen;
    }
    return ErrorCode::None;
}

ErrorCode writeOutput(OutputFile& file, const void* data, size_t size) {
    if (file.fd < 0)
        return ErrorCode::OutputWrite;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (file.buffered + size <= outputFileBufferBytes) {
        if (size > 0)
            std::memcpy(file.buffer.get() + file.buffered, bytes, size);
        file.buffered += size;
        return ErrorCode::None;
    }
    if (!flushOutput(file))
        return ErrorCode::OutputWrite;
    if (size >= outputFileBufferBytes)
        return writeAll(file, bytes, size) ? ErrorCode::None : ErrorCode::OutputWrite;
    std::memcpy(file.buffer.get(), bytes, size);
    file.buffered = size;
    return ErrorCode::None;
}

ErrorCode flushOutputFile(OutputFile& file) {
    if (file.fd < 0 || !flushOutput(file))
        return ErrorCode::OutputWrite;
    return ErrorCode::None;
}

int openOutputForReading(const OutputFile& file) {
    if (file.fd < 0 || file.direct || file.tempName.empty())
        return -1;
    const int fd = openat(file.folder, file.tempName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat written {}, opened {};
    if (fstat(file.fd, &written) != 0 || fstat(fd, &opened) != 0 || written.st_dev != opened.st_dev ||
        written.st_ino != opened.st_ino) {
        close(fd);
        return -1;
    }
    return fd;
}

ErrorCode commitOutputFile(OutputFile& file) {
    if (file.fd < 0)
        return ErrorCode::OutputWrite;
    bool ok = flushOutput(file);
    // Devices and pipes cannot be synced; a regular temporary file must reach
    // the disk before it replaces the output.
    if (ok && !file.direct && fsync(file.fd) != 0) {
        noteError(&file.error, ErrorCode::OutputWrite, errno, file.tempPath);
        ok = false;
    }
    const int fd = file.fd;
    file.fd = -1;
    if (close(fd) != 0 && ok) {
        noteError(&file.error, ErrorCode::OutputWrite, errno, file.direct ? file.targetPath : file.tempPath);
        ok = false;
    }
    if (ok && !file.direct)
        ok = moveIntoPlace(file);
    if (!ok) {
        const ErrorCode code = file.error.code == ErrorCode::SameFile || file.error.code == ErrorCode::OutputExists
                                   ? file.error.code
                                   : ErrorCode::OutputWrite;
        discardOutputFile(file);
        return code;
    }
    if (!file.direct) {
        file.tempPath.clear();
        file.tempName.clear();
        releaseTicket(file);
        // Make the move itself durable; a failure here loses nothing written.
        (void)fsync(file.folder);
    }
    discardOutputFile(file); // closes the folder
    return ErrorCode::None;
}

void discardOutputFile(OutputFile& file) {
    if (file.fd >= 0) {
        close(file.fd);
        file.fd = -1;
    }
    if (!file.tempName.empty())
        unlinkat(file.folder, file.tempName.c_str(), 0);
    file.tempPath.clear();
    file.tempName.clear();
    releaseTicket(file);
    if (file.folder >= 0) {
        close(file.folder);
        file.folder = -1;
    }
    file.buffered = 0;
}

} // namespace vireloop
