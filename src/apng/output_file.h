// The output file of one conversion, written so that a failed conversion
// never damages an existing file and never leaves a partial file behind.
//
// A regular (or not yet existing) output is written to a temporary file
// created beside it (".name.XXXXXX"); only commitOutputFile moves it over the
// output, after every byte has been written, flushed, synced and closed.
// An output path that is a symbolic link is followed: the temporary file goes
// beside the link's final target and the link stays a link. An existing
// output that is not a regular file (a character device such as /dev/null,
// a pipe) is written directly and never renamed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "apng/apng_encoder.h"

namespace vireloop {

struct OutputFile {
    int fd = -1;
    std::string targetPath; // the file that finally holds the output (links resolved)
    std::string tempPath;   // empty when the target is written directly
    bool direct = false;    // writing straight into an existing non-regular file
    std::unique_ptr<uint8_t[]> buffer;
    size_t buffered = 0;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile(); // discards an uncommitted temporary file
};

// Follows symbolic links from path to the name that is finally written
// (the link's target may not exist yet). False on a link loop or a read error.
bool resolveOutputTarget(const std::string& path, std::string& target);

// Creates the temporary file (or opens a non-regular target directly).
// OpenFailed when the folder is missing, not writable, or the target is a folder.
ApngError openOutputFile(OutputFile& file, const std::string& outputPath);

// Appends bytes through a buffer. WriteFailed when the system refuses a write.
ApngError writeOutput(OutputFile& file, const void* data, size_t size);

// Hands the buffered bytes to the system; the file stays open and uncommitted.
ApngError flushOutputFile(OutputFile& file);

// Opens the temporary file for reading back what was written (after
// flushOutputFile), checked to be the very file being written. -1 when the
// output is written directly (a device or a pipe cannot be read back) or the
// file cannot be opened.
int openOutputForReading(const OutputFile& file);

// Flushes, syncs and closes the file and renames the temporary file over the
// target. Any failure removes the temporary file and gives WriteFailed.
ApngError commitOutputFile(OutputFile& file);

// Closes the file and removes the temporary file, if any. Safe to repeat.
void discardOutputFile(OutputFile& file);

bool outputFileOpen(const OutputFile& file);

} // namespace vireloop
