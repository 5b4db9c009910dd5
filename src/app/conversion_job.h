// The parameters of one conversion, copied from the main window when Convert
// is pressed, so that nothing done in the window afterwards (typing, drops,
// a confirmed settings dialog) reaches a conversion that is running.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/app_settings.h"
#include "convert/conversion.h"

namespace vireloop {

struct ConversionJob {
    std::string inputPath;  // UTF-8
    std::string outputPath; // UTF-8
    // What the conversion is asked: the settings' method and count, the
    // levers of their level, frame merging, the palette choice and
    // verification; and what may be replaced (allowReplacing). Nothing found
    // at the output's name may be replaced unless the user agreed: whatever
    // else is there when the finished file is moved into place is left
    // alone, and the conversion fails (see outputLeftAlone). The worker adds
    // its cancel flag and its hook for temporary files.
    ConversionRequest request;
};

// The job for two paths and the settings: the count of the chosen method, or
// the count a method without one is given (defaultIterations).
ConversionJob fillJob(const std::string& inputPath, const std::string& outputPath,
                      const AppSettings& settings);

// The file at the output's name that the user agreed to replace, as it was
// when they answered; none: nothing found at that name may be replaced.
void allowReplacing(ConversionJob& job, const std::optional<FileIdentity>& agreed);

// Why a conversion left the file at its output's name alone, when that is
// what it failed for: a file appeared where there was none when the user
// answered, or another file took the place of the one they agreed to
// replace.
enum class OutputLeftAlone { No, Appeared, Changed };
OutputLeftAlone outputLeftAlone(const ConversionJob& job, const ConversionReport& report);

} // namespace vireloop
