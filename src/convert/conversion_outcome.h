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
FailureFacts factsOf(const Conversion& c);
void report(Conversion& c, ErrorCode f, ConversionReport& rep);

} // namespace vireloop::driver
