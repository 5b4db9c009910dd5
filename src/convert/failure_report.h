// Why a conversion or the analysis of a GIF failed: the condition, the
// reason a user reads and the figures that go with it, built in one place
// for both, so that a failure reads the same whoever meets it.
#pragma once

#include <cstdint>
#include <string>

#include "common/core_error.h"

namespace vireloop {

struct FailureReport {
    ErrorCode code = ErrorCode::None;
    // The short reason ("the GIF file is cut short"; "the output file cannot
    // be written: File too large").
    std::string reason;
    // A refusal for the memory budget: what was needed, and the budget's
    // size; 0 when the failure was not such a refusal.
    uint64_t memoryNeeded = 0, memoryBudget = 0;
    // The frame (from 1) at which a verified output differed from the GIF;
    // 0 when it did not.
    uint32_t mismatchFrame = 0;

    bool ok() const { return code == ErrorCode::None; }
};

// What is known of a failure beyond its condition; null or 0 when nothing.
struct FailureFacts {
    const CoreError* input = nullptr;  // why the input could not be opened
    const CoreError* output = nullptr; // why the output could not be created, written or moved into place
    uint64_t memoryNeeded = 0, memoryBudget = 0; // a refusal for the budget
    uint32_t mismatchFrame = 0;
    // The input's kind as a user names it ("GIF", "PNG"); null: a GIF.
    const char* inputKind = nullptr;
};

// Fills report for a failure with code: code's reason (errorText) completed
// by the facts that belong to it. report.code is set first, so that it holds
// even when building the reason runs out of memory (std::bad_alloc).
void describeFailure(ErrorCode code, const FailureFacts& facts, FailureReport& report);

} // namespace vireloop
