// Placeholder until the driver lands.
#include "convert/conversion.h"

namespace vireloop {

int runConversion(const std::string&, const std::string&, CompressionMethod, int32_t, int32_t,
                  ProgressSink& sink, const ConversionControl&, ConversionReport* report) {
    sink.setPosition(0);
    sink.showMessage("Error while loading Input file", std::nullopt);
    if (report) report->reason = "not implemented yet";
    return 1;
}

} // namespace vireloop
