/*
 * Claims a fresh folder with mode 0700 for one file and removes both when the object is destroyed.
 * Each candidate path is registered with the hook before mkdir claims it, and a taken name leads
 * to another try with new letters. folder_ is set only once mkdir succeeds, which tells the
 * destructor that there is something to remove. After that the hook must outlive the object.
 */
#include "safe_file/private_folder.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "safe_file/temp_file_hook.h"

namespace vireloop {

namespace {

constexpr int maxNameAttempts = 100; // names already taken before giving up

// Six letters and digits for a folder name that mkdir then claims.
std::string randomLetters() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (static_cast<uint64_t>(getpid()) << 32);
        // The top byte of each step is used because the low bits of such a generator repeat after
        // short periods.
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>((seed = seed * 6364136223846793005u + 1442695040888963407u) >> 56);
    }
    std::string letters;
    // sizeof counts the closing NUL, so the divisor is 62: byte 200 gives index 14, 'o'.
    for (const unsigned char b : bytes)
        letters += alphabet[b % (sizeof alphabet - 1)];
    return letters;
}

// Resetting the ticket makes a repeated release do nothing.
void release(TempFileHook* hook, int& ticket) {
    if (hook != nullptr && ticket >= 0)
        hook->released(ticket);
    ticket = -1;
}

} // namespace

std::string temporaryFolderBase() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
}

int PrivateFolder::create(const std::string& prefix, const std::string& fileName, TempFileHook* hook) {
    const std::string base = temporaryFolderBase();
    hook_ = hook;
    // Starting as EEXIST lets the loop begin; any other mkdir error ends it at once.
    int error = EEXIST;
    for (int attempt = 0; attempt < maxNameAttempts && error == EEXIST; ++attempt) {
        const std::string folder = base + "/" + prefix + "-" + randomLetters();
        const std::string file = folder + "/" + fileName;
        // Both names are known to the hook before the folder exists.
        if (hook != nullptr) {
            folderTicket_ = hook->willCreateFolder(folder);
            // A refused folder also yields -1 here, so one check covers both refusals.
            fileTicket_ = folderTicket_ < 0 ? -1 : hook->willCreate(file);
            if (fileTicket_ < 0) {
                release(hook, folderTicket_);
                return ECANCELED;
            }
        }
        if (mkdir(folder.c_str(), 0700) == 0) {
            folder_ = folder;
            file_ = file;
            return 0;
        }
        error = errno;
        release(hook, fileTicket_);
        release(hook, folderTicket_);
    }
    return error;
}

PrivateFolder::~PrivateFolder() {
    if (folder_.empty())
        return;
    unlink(file_.c_str());
    release(hook_, fileTicket_);
    // Also a file that the one who wrote there could not remove.
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(folder_, ec);
    release(hook_, folderTicket_);
}

} // namespace vireloop
