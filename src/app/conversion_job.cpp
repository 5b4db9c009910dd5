/*
 * Builds a self-contained conversion request from two paths and the settings, and later reads a
 * failed report against that same request to tell why an existing file was kept.
 */
#include "app/conversion_job.h"

namespace vireloop {

ConversionJob fillJob(const std::string& inputPath, const std::string& outputPath,
                      const AppSettings& settings) {
    ConversionJob job;
    job.inputPath = inputPath;
    job.outputPath = outputPath;
    ConversionRequest& request = job.request;
    request.method = settings.method;
    const int32_t count = settings.count(settings.method);
    request.iterations = count > 0 ? count : defaultIterations(settings.method);
    request.levers = leversOf(settings.level);
    request.mergeFrames = settings.mergeFrames;
    request.keepPalette = settings.keepPalette;
    request.verify = settings.verify;
    // Each job starts without leave to replace anything; an agreement has to be added by a later
    // allowReplacing.
    allowReplacing(job, std::nullopt);
    return job;
}

// Sets both fields together, so the flag and the file's identity cannot disagree.
void allowReplacing(ConversionJob& job, const std::optional<FileIdentity>& agreed) {
    job.request.replaceExisting = agreed.has_value();
    job.request.replaceOnly = agreed;
}

OutputLeftAlone outputLeftAlone(const ConversionJob& job, const ConversionReport& report) {
    if (report.code != ErrorCode::OutputExists)
        return OutputLeftAlone::No;
    return job.request.replaceOnly ? OutputLeftAlone::Changed : OutputLeftAlone::Appeared;
}

} // namespace vireloop
