// What the programs do on SIGHUP, SIGINT, SIGTERM and SIGPIPE: stop, leave no
// temporary file behind, and end by the same signal with its default action,
// so that the caller sees the usual status (128 + the signal's number in a
// shell, 130 for Ctrl-C). A signal that was ignored when the program started
// (as nohup arranges) stays ignored. SIGXFSZ is ignored, so that a write
// beyond the file size limit fails with EFBIG and only that file fails.
#pragma once

#include "apng/apng_types.h"
#include "convert/conversion.h"

namespace vireloop {

enum class StopStyle {
    // The first signal asks every conversion to stop through stopSignalFlag
    // and refuses new temporary files; once the conversions have removed
    // their own (or after two seconds, when one is deep in a compression
    // that cannot be interrupted), what is left is removed and the process
    // ends by that signal. A second signal ends it at once, still removing
    // the files.
    StopConversions,
    // The handler removes the temporary files and ends the process at once,
    // for a program that does not watch the flag.
    EndAtOnce,
};

// Installs the handlers; call once, before any conversion starts.
void installStopSignals(StopStyle style);

// Set by the first stop signal; the cancel flag for every conversion.
CancelFlag stopSignalFlag();

// True once a stop signal has come in.
bool stopSignalCaught();

// request with the stop flag as its cancel flag and the process's list of
// temporary files as its hook.
ConversionRequest withStopSignals(ConversionRequest request);

// The exit status of a run that is over: status, unless a stop signal came;
// then the process ends by that signal and this does not return.
int endRun(int status);

} // namespace vireloop
