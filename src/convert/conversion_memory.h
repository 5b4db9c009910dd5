// The conversion's memory and threads: what each stage holds, reserved in
// the budget before it is allocated, and the workers that fit beside it.
#pragma once

#include <cstdint>

#include "apng/apng_settings.h"
#include "common/core_error.h"

namespace vireloop::driver {

struct Conversion;

// The run's budget, or one of the conversion's own.
void setUpBudget(Conversion& c, unsigned threadsToStart);
uint64_t firstPassBytes(const Conversion& c);
ErrorCode reserveFirstPass(Conversion& c);
ErrorCode reserveConversion(Conversion& c, uint64_t total);
ErrorCode allocateCanvases(Conversion& c);
void releaseCanvases(Conversion& c);
ErrorCode allocateFrameBuffers(Conversion& c, ApngSettings& settings);
void startWorkers(Conversion& c, ApngSettings& settings);
ApngSettings plannedSettings(Conversion& c);
void reservedRange(const Conversion& c, ApngSettings settings, uint64_t& least, uint64_t& most);

} // namespace vireloop::driver
