// Outputs that cannot be replaced by a finished file: standard output, and a
// named pipe, FIFO, socket or character device. The conversion writes and
// verifies a private temporary file first; only a complete, verified file is
// then copied to the output, at the pace its reader takes it.
#pragma once

#include <string>

#include "common/vireloop_types.h"
#include "safe_file/private_folder.h"

namespace vireloop::cli {

enum class OutputKind {
    File,           // a regular file, or none yet: the conversion writes it beside and renames it into place
    StandardOutput, // descriptor 1 ("-", or a name of the pipe or device it is)
    Stream,         // another FIFO, pipe, socket or character device, opened by its name
};

// The kind of output, as the name stands now (links followed). A block
// device counts as a file: the conversion writes into it directly.
OutputKind outputKindOf(const std::string& output);

// Creates the private folder ($TMPDIR/vireloop-cli-XXXXXX, /tmp without
// TMPDIR) for the file of one conversion bound for a stream, "output.png"
// in it. The folder and its file are on the process's clean-up list from
// before the folder is created until both are removed, so that a stop
// signal at any moment leaves neither behind. False with the reason
// ("stopped" once a stop signal has come).
bool createStreamFolder(PrivateFolder& folder, std::string& failure);

// Copies the file at path to fd. A pipe that takes no more for now (full,
// or non-blocking and full) is waited for; a slow reader is not an error.
// Gives up once cancel is set. Empty, or the reason it failed (shown names
// the output in it).
std::string copyToStream(const std::string& path, int fd, const std::string& shown, CancelFlag cancel);

// Opens a Stream output by its name for writing (the link that names it
// followed, so that /dev/fd/N reaches its pipe); a FIFO is waited for until
// it has a reader. -1 with the reason in failure; gives up once cancel is set.
int openStream(const std::string& path, CancelFlag cancel, std::string& failure);

// A FIFO or pipe that gets no APNG (--if-smaller withheld it, or the
// conversion failed) is opened all the same, once it has a reader, and
// closed at once: its reader sees an empty stream, as from a writer that had
// nothing to say, instead of waiting for ever. Nothing is written. Gives up
// once cancel is set.
void closeUnwritten(const std::string& path, CancelFlag cancel);

} // namespace vireloop::cli
