// The process-wide list of the temporary output files that the program's
// conversions hold (and of the private folders some of them are written in),
// so that a signal handler can remove them. Entries live in a fixed table of
// path buffers with atomic states: registering never blocks a signal
// handler, and the handler only reads, unlinks and removes empty folders.
#pragma once

#include <string>

#include "apng/temp_file_hook.h"

namespace vireloop {

// The hook to pass to every conversion of the process (ConversionControl::tempFiles).
TempFileHook& processTempFiles();

// Registers a private folder before it is created at path, as
// TempFileHook::willCreate does for a file: a ticket for
// processTempFiles().released once the folder is gone, or -1 when the
// program is stopping (then it must not be created). The clean-up removes
// it after every registered file, so it must hold nothing else by then.
int willCreateTempFolder(const std::string& path);

// Unlinks every registered temporary file, then removes every registered
// folder, and refuses new ones from then on. Async-signal-safe. A file whose path did not fit the table (more
// conversions at once than the table has entries, or a path longer than
// PATH_MAX) is known only by its count and is left to its conversion.
void removeRegisteredTempFiles();

// Refuses new temporary files from now on (willCreate gives -1). Async-signal-safe.
void refuseNewTempFiles();

// True while any conversion holds a temporary file.
bool tempFilesRemain();

} // namespace vireloop
