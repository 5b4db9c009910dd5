// Replacing an existing file by a finished one beside it, keeping what the
// old file's owner set (its permission bits, owner and group where the
// system lets the caller give them, its access and modification times).
//
// The file is identified when the work on it starts (identifyFileToReplace):
// its folder is opened then, and the replacement is made relative to that
// folder, never through the path again. It goes ahead only when the entry at
// the file's name, not following links, is still that very file with the
// size and modification time it had: a link, a rename or another file made
// at the name meanwhile is never replaced, nor is a file written to since
// (that change would be lost). The names are exchanged atomically and the
// file taken out is looked at once more, so that a change in the moment
// between the look and the exchange is put back. Other hard links to the
// old file keep the old file.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "common/vireloop_types.h"

namespace vireloop {

class TempFileHook;

struct FileToReplace {
    int folder = -1;     // the file's folder, open from identifyFileToReplace to the end
    std::string path;    // the file (links resolved)
    std::string name;    // its name in folder
    FileIdentity identity;
    uint64_t size = 0;
    uint32_t mode = 0, owner = 0, group = 0;
    timespec accessed{}, modified{}, changed{};
#ifdef VIRELOOP_TEST_HOOKS
    // Test builds only: called by replaceIdentifiedFile between its last look
    // at the file's name and the exchange, to change what is there on purpose.
    std::function<void()> beforeExchange;
#endif

    FileToReplace() = default;
    FileToReplace(const FileToReplace&) = delete;
    FileToReplace& operator=(const FileToReplace&) = delete;
    ~FileToReplace(); // closes the folder
};

// Finds the file at path, following links as an output path is followed
// (resolveOutputTarget, with its rule for sticky folders), opens its folder
// and notes what identifies it. Empty on success, else why not: the path
// cannot be resolved, the folder opened, or it is not a regular file.
std::string identifyFileToReplace(const std::string& path, FileToReplace& file);

// A name beside the file for its replacement, free at the moment: the
// hidden temporary name of an output of the same name (temporaryNameStem
// and six random letters), so that a leftover is recognised as such.
// Nothing is created.
std::string replacementName(const FileToReplace& file);

enum class ReplaceOutcome {
    Replaced, // the finished file holds the name; the old one is gone
    Changed,  // the file at the name is not the one identified, or was written to: nothing replaced
    Failed,   // the system refused a step: nothing replaced
};

struct ReplaceResult {
    ReplaceOutcome outcome = ReplaceOutcome::Failed;
    std::string reason; // empty when replaced
};

// Replaces file by the finished regular file finishedName (a name in
// file.folder, never followed when a link), as the header says. The
// finished file is first given file's mode, owner, group and times, and
// synced. Whatever the outcome, finishedName is gone afterwards: moved to
// the file's name, or removed, so the folder holds what it held before;
// only when a file taken out in the exchange cannot be put back does it stay
// under finishedName (never removed), which the reason says. When hook is
// given, ticket (its ticket of finishedName) is released just before the
// exchange, from when that name may hold the old file, which a signal's
// clean-up must never remove, or once finishedName is removed.
ReplaceResult replaceIdentifiedFile(FileToReplace& file, const std::string& finishedName,
                                    TempFileHook* hook = nullptr, int ticket = -1);

} // namespace vireloop
