// Placeholder so that the tree links until the output side lands.
#include "apng/apng_encoder.h"

namespace vireloop {

struct ApngEncoderState {};
const char identificationText[] = "Vireloop 1.9";
ApngEncoder::ApngEncoder() : state_(new ApngEncoderState) {}
ApngEncoder::~ApngEncoder() = default;
ApngError allocateFrameImages(ApngEncoder&, uint64_t) { return ApngError::NoMemory; }
ApngError openOutputFile(ApngEncoder&, const std::string&) { return ApngError::OpenFailed; }
ApngError writeFileHeader(ApngEncoder&, const OutputFormat&, const ApngSettings&) { return ApngError::WriteFailed; }
ApngError setUpCompression(ApngEncoder&, const OutputFormat&, const ApngSettings&) { return ApngError::NoMemory; }
void beginFrames(ApngEncoder&) {}
ApngError optimiseFrame(ApngEncoder&, const uint8_t*, uint32_t) { return ApngError::WriteFailed; }
ApngError finishFrames(ApngEncoder&) { return ApngError::WriteFailed; }
void endCompression(ApngEncoder&) {}
ApngError writeFileTrailer(ApngEncoder&) { return ApngError::WriteFailed; }
void abandonOutput(ApngEncoder&) {}
uint64_t apngMemoryNeeded(const OutputFormat&, const ApngSettings&) { return 0; }

} // namespace vireloop
