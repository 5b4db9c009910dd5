// Lets the program that runs conversions know of every temporary output file
// (and private folder) while it exists, so that it can remove them when it is
// stopped by a signal.
// The output side keeps no list of its own: a program that wants this passes
// its own hook (through ConversionRequest::tempFiles); without one nothing is reported.
#pragma once

#include <string>

namespace vireloop {

class TempFileHook {
public:
    virtual ~TempFileHook() = default;
    // Called just before a temporary file is created at path. Returns a
    // ticket (0 or more) for released, or -1 when no file may be created any
    // more because the program is stopping; nothing is created then. Until
    // the ticket is released the program may remove path at any moment.
    virtual int willCreate(const std::string& path) = 0;
    // The same for a private folder (PrivateFolder) at path; the program
    // removes it only after the files it heard of, so it must hold nothing
    // else by then.
    virtual int willCreateFolder(const std::string& path) = 0;
    // Called once the file (or folder) is gone: renamed into place, removed, or never
    // created after all.
    virtual void released(int ticket) = 0;
};

} // namespace vireloop
