// Placeholder until the encoder lands: every call reports failure, so the
// caller falls back to zlib.
#include "optdeflate/deflate_optimal.h"

namespace vireloop {

struct OptimalEncoderStorage {};
void OptimalEncoderStorageDeleter::operator()(OptimalEncoderStorage* s) const { delete s; }
OptimalEncoderStoragePtr makeOptimalEncoderStorage() { return OptimalEncoderStoragePtr(new OptimalEncoderStorage); }

bool deflateOptimal(const uint8_t*, uint8_t*, int32_t, int32_t*, int32_t) { return false; }
bool deflateOptimal(OptimalEncoderStorage*, const uint8_t*, uint8_t*, int32_t, int32_t*, int32_t, CancelFlag) {
    return false;
}

} // namespace vireloop
