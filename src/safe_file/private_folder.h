// A folder of the temporary folder ($TMPDIR, else /tmp) that only this
// process uses, for one file that must be complete and checked before
// anything else sees it: an APNG bound for a pipe or for memory is written
// there, read back, and the folder goes with everything in it.
#pragma once

#include <string>

namespace vireloop {

class TempFileHook;

// $TMPDIR when set and not empty, else /tmp.
std::string temporaryFolderBase();

class PrivateFolder {
public:
    PrivateFolder() = default;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder(); // removes the folder with everything in it

    // Creates "PREFIX-XXXXXX" (six random letters and digits) with mode 0700
    // in temporaryFolderBase(), for a file named fileName. The hook, when
    // given, hears of the folder and of the file before the folder exists
    // and after both are gone, so that a program stopped by a signal can
    // remove them. 0 when made; ECANCELED when the hook refuses (the program
    // is stopping); else the system's error number.
    int create(const std::string& prefix, const std::string& fileName, TempFileHook* hook = nullptr);

    // The file's path in the folder; empty until create succeeds.
    const std::string& file() const { return file_; }

private:
    std::string folder_, file_;
    TempFileHook* hook_ = nullptr;
    int folderTicket_ = -1, fileTicket_ = -1;
};

} // namespace vireloop
