// How a failure met inside an encoding reaches the entry point: inner
// operations throw EncodeFailure with the status that ends the encoding;
// deflateOptimal catches it, so the first failure ends the encoding and
// nothing is retried.
#pragma once

#include "optdeflate/deflate_optimal.h"

namespace vireloop::optdeflate {

struct EncodeFailure {
    OptimalStatus status;
};

[[noreturn]] inline void fail(OptimalStatus status) { throw EncodeFailure{status}; }

} // namespace vireloop::optdeflate
