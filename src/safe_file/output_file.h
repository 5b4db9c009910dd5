// The output file of one conversion, written so that a failed conversion
// never damages an existing file and never leaves a partial file behind.
//
// A regular (or not yet existing) output is written to a hidden temporary
// file created beside it (".name.vireloop-tmp-XXXXXX", see
// temporaryNameStem); only commitOutputFile moves it over the output, after
// every byte has been written, flushed, synced and closed. A replaced output
// keeps its permission bits and, where the system allows it, its owner and
// group; other hard links to it keep the old file.
// An output path that is a symbolic link is followed (the temporary file goes
// beside the link's final target and the link stays a link), except where
// the kernel's rule for links in sticky folders would refuse it: in a
// folder writable by everyone with the sticky bit, only a link owned by the
// folder's owner or by the caller is followed. An existing output that is
// not a regular file (a character device such as /dev/null, a pipe) is
// written directly and never renamed over.
//
// The target's folder is opened once, when the output is opened, and every
// later step (the temporary file, reading it back, the move into place) is
// made relative to that folder, never through the path again. What the
// finished file may replace (ReplaceRule) is checked on the file found at the
// target's name when the output is opened, and again on what is actually
// replaced at the moment of the move, so that no link, rename or new file
// made at that name while the conversion runs makes it replace a file it
// must not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core_error.h"
#include "common/vireloop_types.h"

namespace vireloop {

class TempFileHook;

// The buffer through which an output file is written.
constexpr size_t outputFileBufferBytes = 64 * 1024;

// What the finished file may replace at the target's name.
struct ReplaceRule {
    // false: nothing that is there by the move is replaced (OutputExists).
    bool replaceExisting = true;
    // Files never replaced nor written (the conversion's input among them):
    // found at the target, they fail the output with ErrorCode::SameFile.
    std::vector<FileIdentity> protectedFiles;
    // Set (with replaceExisting): only this file may be replaced; another
    // one found at the name is not (OutputExists), no file there is fine.
    std::optional<FileIdentity> replaceOnly;
};

struct OutputFile {
    int fd = -1;
    int folder = -1;        // the target's folder, open from openOutputFile to the end
    std::string targetPath; // the file that finally holds the output (links resolved)
    std::string targetName; // its name in folder
    std::string tempPath;   // empty when the target is written directly
    std::string tempName;   // its name in folder
    bool direct = false;    // writing straight into an existing non-regular file
    std::unique_ptr<uint8_t[]> buffer;
    size_t buffered = 0;
    TempFileHook* hook = nullptr; // told about the temporary file, when set
    int ticket = -1;              // the hook's ticket of tempPath
    ReplaceRule rule;
    // After a failure: its condition, the system's error number and the path
    // it concerned, or (detail) why the output was refused; empty otherwise.
    CoreError error;
#ifdef VIRELOOP_TEST_HOOKS
    // Test builds only: called by commitOutputFile between its look at the
    // target's name and the move, to change what is there on purpose.
    std::function<void()> beforeMove;
#endif

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile(); // discards an uncommitted temporary file
};

// Follows symbolic links from path to the name that is finally written
// (the link's target may not exist yet). False on a link loop, a read error
// or a link that may not be followed; error then says why.
bool resolveOutputTarget(const std::string& path, std::string& target, CoreError* error = nullptr);

// The start of the names of the temporary files for an output named
// outputName (no folder): "." + outputName + ".vireloop-tmp-", followed by
// six random letters and digits. For a name too long to take that within the
// 255 bytes a file name may have, the stem keeps the start of the name and a
// hash of all of it instead.
std::string temporaryNameStem(const std::string& outputName);

// A temporary name for an output named outputName: the stem and six random
// letters and digits (nothing is created).
std::string temporaryName(const std::string& outputName);

// True when name (no folder) is stem followed by six letters or digits.
bool isTemporaryName(const std::string& name, const std::string& stem);

// Creates the temporary file (or opens a non-regular target directly).
// OutputOpen when the folder is missing, not writable, or the target is a
// folder or a link that may not be followed; SameFile when the target (its
// links followed) is one of rule's protected files; Cancelled when the hook
// refuses.
ErrorCode openOutputFile(OutputFile& file, const std::string& outputPath, TempFileHook* hook = nullptr,
                         ReplaceRule rule = {});

// Appends bytes through a buffer. OutputWrite when the system refuses a write.
ErrorCode writeOutput(OutputFile& file, const void* data, size_t size);

// Hands the buffered bytes to the system; the file stays open and uncommitted.
ErrorCode flushOutputFile(OutputFile& file);

// Opens the temporary file for reading back what was written (after
// flushOutputFile), checked to be the very file being written. -1 when the
// output is written directly (a device or a pipe cannot be read back) or the
// file cannot be opened.
int openOutputForReading(const OutputFile& file);

// Flushes, syncs and closes the file and moves the temporary file to the
// target's name under the file's rule, judged on what is at that name at the
// moment of the move: a protected file there gives SameFile, a file the rule
// does not let go (replaceExisting false, or not replaceOnly) OutputExists
// (with the system's EEXIST), and it stays. A missing name is taken without
// replacing whatever appears there meanwhile. A replacement exchanges the
// two names atomically and looks at the file it took the place of: when that
// one may not go after all (changed since the look), the names are exchanged
// back. Where the file system cannot exchange names, the look just before the
// rename is the check. Any failure removes the temporary file and gives
// OutputWrite (or SameFile, OutputExists).
ErrorCode commitOutputFile(OutputFile& file);

// Closes the file and removes the temporary file, if any. Safe to repeat.
void discardOutputFile(OutputFile& file);

bool outputFileOpen(const OutputFile& file);

} // namespace vireloop
