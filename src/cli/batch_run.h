// Running a batch: each input converted, its outcome printed in input order,
// files one after the other or side by side as the threads and the memory
// allow.
#pragma once

#include "cli/options.h"

namespace vireloop::cli {

// Refuses the whole batch (2) when two inputs would write one file or an
// output is another input; -1 when every output is a file of its own.
int refuseCollisions(const Options& o);

// Converts every input; 1 when any failed, else 0.
int convertAll(const Options& o);

} // namespace vireloop::cli
