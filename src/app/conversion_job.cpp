#include "app/conversion_job.h"

namespace vireloop {

ConversionJob fillJob(const std::string& inputPath, const std::string& outputPath,
                      const AppSettings& settings) {
    ConversionJob job;
    job.inputPath = inputPath;
    job.outputPath = outputPath;
    job.method = settings.method;
    const int32_t count = settings.count(settings.method);
    job.iterations = count > 0 ? count : defaultIterations(settings.method);
    job.level = settings.level;
    job.mergeFrames = settings.mergeFrames;
    job.keepPalette = settings.keepPalette;
    job.verify = settings.verify;
    return job;
}

ConversionControl controlForJob(const ConversionJob& job, const ConversionControl& control) {
    ConversionControl withJob = control;
    withJob.levers = leversOf(job.level);
    withJob.mergeFrames = job.mergeFrames;
    withJob.verify = job.verify;
    withJob.replaceExisting = job.mayReplace.has_value();
    withJob.replaceOnly = job.mayReplace;
    return withJob;
}

OutputLeftAlone outputLeftAlone(const ConversionJob& job, int result, const ConversionReport& report) {
    if (result == 0 || report.code != ErrorCode::OutputExists)
        return OutputLeftAlone::No;
    return job.mayReplace ? OutputLeftAlone::Changed : OutputLeftAlone::Appeared;
}

} // namespace vireloop
