#include "safe_file/replace_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/core_error.h"
#include "safe_file/file_owner.h"
#include "safe_file/output_file.h"
#include "safe_file/temp_file_hook.h"

namespace vireloop {

namespace {

std::string systemText(int error) { return std::generic_category().message(error); }

FileIdentity identityOf(const struct stat& info) {
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The entry found at the name (not followed) is still the identified file
// with the bytes it had: same file, size and modification time. Its change
// time counts too before the exchange (a chmod or a rewrite that set the
// modification time back); the exchange itself sets it on some file systems.
bool stillTheFile(const FileToReplace& file, const struct stat& there, bool checkChangeTime) {
    return S_ISREG(there.st_mode) && identityOf(there) == file.identity &&
           static_cast<uint64_t>(there.st_size) == file.size && sameTime(there.st_mtim, file.modified) &&
           (!checkChangeTime || sameTime(there.st_ctim, file.changed));
}

ReplaceResult failed(ReplaceOutcome outcome, std::string reason) { return {outcome, std::move(reason)}; }

std::string changedReason(const FileToReplace& file) {
    return file.path + " is no longer the file it was when the work on it started (replaced, moved, linked or "
                       "written to meanwhile); it was left as it is";
}

// Gives the finished file (open at fd) what the old one's owner set, and
// makes it durable. Empty on success, else the system's reason.
std::string takeOverMetadata(const FileToReplace& file, int fd) {
    const timespec times[2] = {file.accessed, file.modified};
    if (!keepOwnerAndGroup(fd, file.owner, file.group) || fchmod(fd, file.mode & 0777) != 0 ||
        futimens(fd, times) != 0 || fsync(fd) != 0)
        return systemText(errno);
    return {};
}

// Opens the finished file by its name (never a link) and prepares it.
std::string prepareFinished(const FileToReplace& file, const std::string& finishedName) {
    const int fd = openat(file.folder, finishedName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return "the finished file cannot be opened: " + systemText(errno);
    struct stat info {};
    std::string problem;
    if (fstat(fd, &info) != 0)
        problem = systemText(errno);
    else if (!S_ISREG(info.st_mode))
        problem = "the finished file is not a regular file";
    else if (identityOf(info) == file.identity)
        problem = "the finished file is the file it would replace";
    else
        problem = takeOverMetadata(file, fd);
    close(fd);
    return problem;
}

// The file at the name, not followed; false with errno when there is none.
bool lookAt(const FileToReplace& file, const std::string& name, struct stat& there) {
    return fstatat(file.folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

FileToReplace::~FileToReplace() {
    if (folder >= 0)
        close(folder);
}

std::string identifyFileToReplace(const std::string& path, FileToReplace& file) {
    CoreError error;
    if (!resolveOutputTarget(path, file.path, &error))
        return errorDetailText(error);
    const size_t slash = file.path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : file.path.substr(0, slash);
    file.name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    if (file.folder >= 0)
        close(file.folder);
    file.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file.folder < 0)
        return "its folder cannot be opened: " + systemText(errno);
    struct stat info {};
    if (!lookAt(file, file.name, info))
        return systemText(errno);
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
    file.identity = identityOf(info);
    file.size = static_cast<uint64_t>(info.st_size);
    file.mode = info.st_mode;
    file.owner = info.st_uid;
    file.group = info.st_gid;
    file.accessed = info.st_atim;
    file.modified = info.st_mtim;
    file.changed = info.st_ctim;
    return {};
}

std::string replacementName(const FileToReplace& file) {
    constexpr int attempts = 100;
    std::string name;
    for (int i = 0; i < attempts; ++i) {
        name = temporaryName(file.name);
        struct stat there {};
        if (!lookAt(file, name, there) && errno == ENOENT)
            break;
    }
    return name;
}

ReplaceResult replaceIdentifiedFile(FileToReplace& file, const std::string& finishedName, TempFileHook* hook,
                                    int ticket) {
    const char* finished = finishedName.c_str();
    const char* target = file.name.c_str();
    auto release = [&] {
        if (hook != nullptr && ticket >= 0)
            hook->released(ticket);
        ticket = -1;
    };
    auto removeFinished = [&] {
        (void)unlinkat(file.folder, finished, 0);
        release();
    };
    if (const std::string problem = prepareFinished(file, finishedName); !problem.empty()) {
        removeFinished();
        return failed(ReplaceOutcome::Failed, problem);
    }
    struct stat there {};
    if (!lookAt(file, file.name, there) || !stillTheFile(file, there, true)) {
        removeFinished();
        return failed(ReplaceOutcome::Changed, changedReason(file));
    }
#ifdef VIRELOOP_TEST_HOOKS
    if (file.beforeExchange)
        file.beforeExchange();
#endif
    release();
    if (renameat2(file.folder, finished, file.folder, target, RENAME_EXCHANGE) != 0) {
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // No exchange on this file system: the look just before is the check.
            if (renameat(file.folder, finished, file.folder, target) == 0) {
                (void)fsync(file.folder);
                return {ReplaceOutcome::Replaced, {}};
            }
            error = errno;
        }
        removeFinished();
        if (error == ENOENT)
            return failed(ReplaceOutcome::Changed, changedReason(file));
        return failed(ReplaceOutcome::Failed, file.path + " cannot be replaced: " + systemText(error));
    }
    // The finished name now holds what was at the file's name: the old file,
    // unless something took its place in that moment.
    if (lookAt(file, finishedName, there) && stillTheFile(file, there, false)) {
        removeFinished();
        (void)fsync(file.folder);
        return {ReplaceOutcome::Replaced, {}};
    }
    if (renameat2(file.folder, finished, file.folder, target, RENAME_EXCHANGE) == 0) {
        removeFinished();
        return failed(ReplaceOutcome::Changed, changedReason(file));
    }
    const int error = errno; // what was at the name stays under the finished name, never removed
    return failed(ReplaceOutcome::Failed, "what was at " + file.path + " is now " + finishedName +
                                              " in the same folder and could not be put back: " + systemText(error));
}

} // namespace vireloop
