#include "app/conversion_job.h"

namespace vireloop {

ConversionJob fillJob(const std::string& inputPath, const std::string& outputPath,
                      const AppSettings& settings) {
    ConversionJob job;
    job.inputPath = inputPath;
    job.outputPath = outputPath;
    job.method = settings.method;
    const CompressionMethodInfo& method = methodInfo(settings.method);
    job.iterations = method.countName != nullptr ? settings.iterations[static_cast<size_t>(method.id)]
                                                 : defaultIterations(method.id);
    job.keepPalette = settings.keepPalette;
    job.verify = settings.verify;
    return job;
}

} // namespace vireloop
