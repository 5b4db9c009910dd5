// Raw deflate (RFC 1951) encoder with a binary-tree match finder and
// price-driven optimal parsing repeated over several passes per block.
#pragma once

#include <cstdint>
#include <memory>

#include "common/vireloop_types.h"

namespace vireloop {

// Storage that one conversion keeps from frame to frame so that the large
// window, match-finder and match-cache arrays are allocated once. Every call
// that reuses it writes exactly the bytes that a fresh encoder would write.
struct OptimalEncoderStorage;
struct OptimalEncoderStorageDeleter { void operator()(OptimalEncoderStorage*) const; };
using OptimalEncoderStoragePtr = std::unique_ptr<OptimalEncoderStorage, OptimalEncoderStorageDeleter>;
OptimalEncoderStoragePtr makeOptimalEncoderStorage();

// Why an encoding ended. The encoder's inner parts report with the same
// values, so that a status reaches the caller unchanged.
enum class OptimalStatus {
    Ok,
    InvalidArgument, // passes, a size or the room out of range, or no size given
    NoRoom,          // the output did not fit in the room given
    NoMemory,        // the encoder's storage could not be allocated
    Internal,        // a consistency check failed (a bug)
    Cancelled,       // the stop request was seen between blocks
};

// Compresses inputSize bytes into a raw deflate stream at output.
// On entry *outputSize is the room at output; on success (Ok) it holds the
// number of bytes written. Passes must be 1 to 255, inputSize and the room
// not negative (InvalidArgument otherwise). Any other status leaves
// *outputSize unchanged and the bytes at output undefined. Nothing is thrown.
[[nodiscard]] OptimalStatus deflateOptimal(const uint8_t* input, uint8_t* output, int32_t inputSize,
                                           int32_t* outputSize, int32_t passes);

// The same, reusing storage (may be null for a one-off encoder) and polling
// cancel between blocks.
[[nodiscard]] OptimalStatus deflateOptimal(OptimalEncoderStorage* storage, const uint8_t* input,
                                           uint8_t* output, int32_t inputSize, int32_t* outputSize,
                                           int32_t passes, CancelFlag cancel);

} // namespace vireloop
