// Running a batch: each input converted, its outcome printed in input order,
// files one after the other or side by side as the threads and the memory
// allow.
#pragma once

#include "cli/options.h"

namespace vireloop::cli {

// Refuses the whole run (2) when a PNG input is given without -o, -d or
// --in-place (it is never replaced unless asked), or a GIF input with
// --in-place; -1 when every input may go on. Inputs are told by their first
// bytes; one read into memory (a pipe) is not looked at here.
int refuseInputKinds(const Options& o);

// Refuses the whole batch (2) when two inputs would write one file, an
// output is another input, or a PNG input would be written over itself
// without --in-place; -1 when every output is a file of its own.
int refuseCollisions(const Options& o);

// Converts every input; 1 when any failed, else 0.
int convertAll(const Options& o);

} // namespace vireloop::cli
