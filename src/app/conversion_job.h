// The parameters of one conversion, copied from the main window when Convert
// is pressed, so that nothing done in the window afterwards (typing, drops,
// a confirmed settings dialog) reaches a conversion that is running.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_settings.h"

namespace vireloop {

struct ConversionJob {
    std::string inputPath;  // UTF-8
    std::string outputPath; // UTF-8
    CompressionMethod method = Method7zip;
    int32_t iterations = 0;
    int32_t keepPalette = 0;
    bool verify = true;
};

// The job for two paths and the settings: the 7zip count for Method7zip, the
// Zopfli count for the other two methods (zlib does not use it).
ConversionJob fillJob(const std::string& inputPath, const std::string& outputPath,
                      const AppSettings& settings);

} // namespace vireloop
