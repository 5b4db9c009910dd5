// The parameters of one conversion, copied from the main window when Convert
// is pressed, so that nothing done in the window afterwards (typing, drops,
// a confirmed settings dialog) reaches a conversion that is running.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_settings.h"
#include "convert/conversion.h"

namespace vireloop {

struct ConversionJob {
    std::string inputPath;  // UTF-8
    std::string outputPath; // UTF-8
    CompressionMethod method = defaultMethod;
    int32_t iterations = 0;
    int level = defaultLevel;
    bool mergeFrames = false;
    int32_t keepPalette = 0;
    bool verify = true;
};

// The job for two paths and the settings: the count of the chosen method, or
// the count a method without one is given (defaultIterations).
ConversionJob fillJob(const std::string& inputPath, const std::string& outputPath,
                      const AppSettings& settings);

// control with what the job sets in it: the levers of its level, frame
// merging and verification.
ConversionControl controlForJob(const ConversionJob& job, const ConversionControl& control);

} // namespace vireloop
