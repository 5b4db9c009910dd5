// --info: what each GIF or PNG holds and the output format it would get, on
// stdout; nothing is written.
#pragma once

#include "cli/options.h"

namespace vireloop::cli {

// Describes every input; 1 when any cannot be read (said on stderr), else 0.
int printInfo(const Options& o);

} // namespace vireloop::cli
