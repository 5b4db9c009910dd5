// The process-wide list of the temporary output files that the program's
// conversions hold, so that a signal handler can remove them. Entries live
// in a fixed table of path buffers with atomic states: registering never
// blocks a signal handler, and the handler only reads and unlinks.
#pragma once

#include "apng/temp_file_hook.h"

namespace vireloop {

// The hook to pass to every conversion of the process (ConversionControl::tempFiles).
TempFileHook& processTempFiles();

// Unlinks every registered temporary file and refuses new ones from then
// on. Async-signal-safe. A file whose path did not fit the table (more
// conversions at once than the table has entries, or a path longer than
// PATH_MAX) is known only by its count and is left to its conversion.
void removeRegisteredTempFiles();

// Refuses new temporary files from now on (willCreate gives -1). Async-signal-safe.
void refuseNewTempFiles();

// True while any conversion holds a temporary file.
bool tempFilesRemain();

} // namespace vireloop
