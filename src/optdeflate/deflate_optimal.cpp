// Entry of the optimal-parsing deflate encoder: argument checks, the storage
// that a conversion reuses from frame to frame, and the one guard that turns
// every failure inside the encoder into a status.
#include "optdeflate/deflate_optimal.h"

#include <new>

#include "optdeflate/encode_failure.h"
#include "optdeflate/optimal_encoder.h"

namespace vireloop {

struct OptimalEncoderStorage {
    optdeflate::OptimalEncoder encoder;
};

void OptimalEncoderStorageDeleter::operator()(OptimalEncoderStorage* s) const { delete s; }

OptimalEncoderStoragePtr makeOptimalEncoderStorage() {
    return OptimalEncoderStoragePtr(new OptimalEncoderStorage);
}

OptimalStatus deflateOptimal(const uint8_t* input, uint8_t* output, int32_t inputSize, int32_t* outputSize,
                             int32_t passes) {
    return deflateOptimal(nullptr, input, output, inputSize, outputSize, passes, nullptr);
}

OptimalStatus deflateOptimal(OptimalEncoderStorage* storage, const uint8_t* input, uint8_t* output,
                             int32_t inputSize, int32_t* outputSize, int32_t passes, CancelFlag cancel) {
    using namespace optdeflate;
    if (passes < 1 || passes > 255) return OptimalStatus::InvalidArgument;
    // A negative size or room would turn into a negative copy length.
    if (outputSize == nullptr || inputSize < 0 || *outputSize < 0) return OptimalStatus::InvalidArgument;

    // Every failure inside, a failed allocation included, ends here: nothing
    // is thrown past this entry.
    try {
        std::unique_ptr<OptimalEncoderStorage> oneOff;
        if (storage == nullptr) {
            oneOff.reset(new OptimalEncoderStorage);
            storage = oneOff.get();
        }
        OptimalEncoder& encoder = storage->encoder;
        encoder.numPasses = static_cast<uint32_t>(passes);
        encoder.fastBytes = 255;
        MemoryReader reader{input, inputSize};
        MemoryWriter writer{output, *outputSize, false, 0};
        if (const OptimalStatus status = encoder.encode(&reader, &writer, cancel); status != OptimalStatus::Ok)
            return status;
        if (writer.overflow) return OptimalStatus::NoRoom;
        *outputSize = writer.written;
        return OptimalStatus::Ok;
    } catch (const EncodeFailure& failure) {
        return failure.status;
    } catch (const std::bad_alloc&) {
        return OptimalStatus::NoMemory;
    } catch (...) {
        return OptimalStatus::Internal;
    }
}

} // namespace vireloop
