// What a conversion tells its caller beyond success: the warnings of a
// written file, and the facts and message of a failure.
#pragma once

#include <string>
#include <vector>

#include "common/core_error.h"
#include "convert/conversion.h"
#include "convert/failure_report.h"

namespace vireloop::driver {

struct Conversion;

std::vector<std::string> fallbackWarnings(Conversion& c);
// A failure of a pass that the input explains in its own words (a PNG
// reader's sentence) is told in them: they become the input's error.
void noteInputFailure(Conversion& c, ErrorCode f);
FailureFacts factsOf(const Conversion& c);
void report(Conversion& c, ErrorCode f, ConversionReport& rep);

} // namespace vireloop::driver
