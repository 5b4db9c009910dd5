#include "app/conversion_job.h"

namespace vireloop {

ConversionJob fillJob(const std::string& inputPath, const std::string& outputPath,
                      const AppSettings& settings) {
    ConversionJob job;
    job.inputPath = inputPath;
    job.outputPath = outputPath;
    job.method = settings.method;
    job.iterations = settings.method == Method7zip ? settings.iterations7zip
                                                   : settings.iterationsZopfli;
    job.keepPalette = settings.keepPalette;
    job.verify = settings.verify;
    return job;
}

} // namespace vireloop
