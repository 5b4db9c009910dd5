// Entry of the optimal-parsing deflate encoder: argument checks, the storage
// that a conversion reuses from frame to frame, and the one guard that turns
// every failure inside the encoder into a false result.
#include "optdeflate/deflate_optimal.h"

#include <new>

#include "optdeflate/encode_failure.h"
#include "optdeflate/optimal_encoder.h"

namespace vireloop {

struct OptimalEncoderStorage {
    optdeflate::COptimalDeflateEncoder encoder;
};

void OptimalEncoderStorageDeleter::operator()(OptimalEncoderStorage* s) const { delete s; }

OptimalEncoderStoragePtr makeOptimalEncoderStorage() {
    return OptimalEncoderStoragePtr(new OptimalEncoderStorage);
}

bool deflateOptimal(const uint8_t* input, uint8_t* output, int32_t inputSize, int32_t* outputSize,
                    int32_t passes) {
    return deflateOptimal(nullptr, input, output, inputSize, outputSize, passes, nullptr);
}

bool deflateOptimal(OptimalEncoderStorage* storage, const uint8_t* input, uint8_t* output,
                    int32_t inputSize, int32_t* outputSize, int32_t passes, CancelFlag cancel) {
    using namespace optdeflate;
    if (passes < 1 || passes > 255) return false;
    // A negative size or room would turn into a negative copy length.
    if (outputSize == nullptr || inputSize < 0 || *outputSize < 0) return false;

    std::unique_ptr<OptimalEncoderStorage> oneOff;
    if (storage == nullptr) {
        oneOff.reset(new (std::nothrow) OptimalEncoderStorage);
        if (!oneOff) return false;
        storage = oneOff.get();
    }
    COptimalDeflateEncoder& encoder = storage->encoder;
    encoder.numPasses = static_cast<uint32_t>(passes);
    encoder.fastBytes = 255;
    MemoryReader reader{input, inputSize};
    MemoryWriter writer{output, *outputSize, false, 0};

    int code = kOk;
    try {
        code = encoder.Encode(&reader, &writer, cancel);
    } catch (const EncodeFailure& failure) {
        code = failure.code;
    } catch (...) {
        code = kNoRoom;
    }
    if (code != kOk || writer.overflow) return false;
    *outputSize = writer.written;
    return true;
}

} // namespace vireloop
