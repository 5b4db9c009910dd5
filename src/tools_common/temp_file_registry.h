// The process-wide list of the temporary output files that the program's
// conversions hold (and of the private folders some of them are written in),
// so that a signal handler can remove them. Entries live in a fixed table of
// path buffers with atomic states: registering never blocks a signal
// handler, and the handler only reads, unlinks and removes empty folders.
#pragma once

#include <string>

#include "safe_file/temp_file_hook.h"

namespace vireloop {

// The hook to pass to every conversion of the process
// (ConversionRequest::tempFiles) and to every private folder. The clean-up
// removes the registered folders after every registered file.
TempFileHook& processTempFiles();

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
