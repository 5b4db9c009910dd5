// The library's interface over the conversion driver: settings in, a Result
// out, progress and cancel passed through.
//
// The driver reads its GIF from a file or straight from the caller's bytes,
// and writes its PNG to a file. Until it writes to a byte sink, bytes out go
// through a private temporary folder of the call (in $TMPDIR, else /tmp): the
// output is converted there and read back, and the folder goes with
// everything in it when the call returns. The reading back lives in this
// file and becomes direct once the driver can do it.
#include "vireloop/vireloop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "apng/compression_methods.h"
#include "apng/worker_pool.h"
#include "common/thread_cap.h"
#include "convert/conversion.h"
#include "safe_file/private_folder.h"

namespace vireloop::api {

namespace {

// Hands the driver's progress to the caller's function and keeps the
// message the desktop program would show.
class CallbackSink final : public ProgressSink {
public:
    explicit CallbackSink(const std::function<void(int64_t, int64_t)>& progress) : progress_(progress) {}
    void setRange(int64_t maximum) override { range_ = maximum; }
    void setPosition(int64_t position) override {
        if (progress_ && range_ > 0)
            progress_(position, range_);
    }
    void setText(const std::string&) override {}
    void showMessage(const std::string& text, const std::optional<std::string>&) override {
        message_ = text.substr(0, text.find_last_not_of(' ') + 1); // the boxes' texts end with blanks
    }
    const std::string& message() const { return message_; }

private:
    const std::function<void(int64_t, int64_t)>& progress_;
    int64_t range_ = 0;
    std::string message_;
};

Result failure(ErrorCode code, std::string reason) {
    Result r;
    r.code = code;
    r.reason = std::move(reason);
    return r;
}

Result temporaryFailure(const char* what, int error) {
    return failure(ErrorCode::TemporaryFile, std::string(what) + ": " + std::generic_category().message(error));
}

// The library's code of each of the core's conditions: the one mapping
// between the two. One without a case makes the build warn.
ErrorCode codeOf(vireloop::ErrorCode code) {
    using Core = vireloop::ErrorCode;
    switch (code) {
    case Core::None: return ErrorCode::None;
    case Core::InputOpen:
    case Core::InputIsDirectory:
    case Core::ReaderFailed:
    case Core::ReadError: return ErrorCode::InputUnreadable;
    case Core::SignatureUnreadable:
    case Core::WrongSignature:
    case Core::CutShort:
    case Core::NoImage:
    case Core::EmptyScreen:
    case Core::PngSignature:
    case Core::PngCutShort:
    case Core::PngMalformed:
    case Core::PngUnsupported:
    case Core::PngTooLarge:
    case Core::SixteenBitSamples: return ErrorCode::InputInvalid;
    case Core::SameFile:
    case Core::OutputOpen:
    case Core::OutputWrite:
    case Core::OutputExists:
    case Core::OutputUnreadable: return ErrorCode::OutputFailed;
    case Core::InputChanged: return ErrorCode::InputChanged;
    case Core::OutputMismatch: return ErrorCode::OutputMismatch;
    case Core::NoMemory:
    case Core::CompressorSetUp:
    case Core::CompressionBuffers:
    case Core::MethodMemory: return ErrorCode::NoMemory;
    case Core::Cancelled: return ErrorCode::Cancelled;
    case Core::Internal: return ErrorCode::Internal;
    }
    return ErrorCode::Internal;
}

// The interface's methods are the core's, value for value.
static_assert(static_cast<int32_t>(Method::Zlib) == MethodZlib &&
              static_cast<int32_t>(Method::Optimal) == Method7zip &&
              static_cast<int32_t>(Method::Zopfli) == MethodZopfli &&
              static_cast<int32_t>(Method::Libdeflate) == MethodLibdeflate);

std::optional<CompressionMethod> coreMethod(Method m) {
    const CompressionMethodInfo* method = findMethod(static_cast<CompressionMethod>(static_cast<int32_t>(m)));
    if (method == nullptr)
        return std::nullopt;
    return method->id;
}

std::optional<Result> checkSettings(const Settings& settings) {
    if (!coreMethod(settings.method))
        return failure(ErrorCode::InvalidSettings, "unknown compression method");
    if (settings.iterations < 1)
        return failure(ErrorCode::InvalidSettings, "the iteration count must be at least 1");
    if (settings.level < minLevel || settings.level > maxLevel)
        return failure(ErrorCode::InvalidSettings, "the optimisation level must be 1, 2 or 3");
    return std::nullopt;
}

// The core's request for settings (checked by checkSettings) and control.
ConversionRequest requestOf(const Settings& settings, const Control& control) {
    ConversionRequest request;
    request.method = *coreMethod(settings.method);
    request.iterations = settings.iterations;
    request.keepPalette = settings.keepPalette;
    request.levers = leversOf(settings.level);
    request.mergeFrames = settings.mergeFrames;
    request.verify = settings.verify;
    request.threads = threadsForRun(settings.threads, availableCores());
    request.memoryBudget = settings.memoryBudget;
    request.cancel = control.cancel;
    request.softwareText = "Vireloop " VIRELOOP_VERSION_SHORT;
    return request;
}

// One run of the driver, to a path.
Result convertTo(const ByteSource& input, const std::string& outputPath, const Settings& settings,
                 const Control& control) {
    CallbackSink sink(control.progress);
    ConversionReport report = runConversion(input, outputPath, requestOf(settings, control), sink);
    Result r;
    if (report.ok()) {
        r.outputBytes = report.outputBytes;
        r.warnings = std::move(report.warnings);
        return r;
    }
    r.code = codeOf(report.code);
    if (r.code == ErrorCode::None) // a failure must never read as success
        r.code = ErrorCode::OutputFailed;
    r.reason = report.reason;
    r.message = sink.message();
    return r;
}

// 0 or the error number; ENOMEM when the bytes do not fit in memory.
int readWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else {
        try {
            bytes.resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        } catch (const std::length_error&) {
            error = ENOMEM;
        }
    }
    for (size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = read(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, SSIZE_MAX));
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            error = EIO; // the file is shorter than it was a moment ago: nobody else writes it
        else if (errno != EINTR)
            error = errno;
    }
    close(fd);
    return error;
}

// Where the GIF comes from (a path, a reader, else bytes) and where the PNG
// goes (a path, else png).
struct Ends {
    const std::string* inputPath = nullptr;
    const Reader* reader = nullptr;
    std::span<const uint8_t> gif;
    const std::string* outputPath = nullptr;
    std::vector<uint8_t>* png = nullptr;
};

Result convertEnds(const Ends& ends, const Settings& settings, const Control& control) {
    if (std::optional<Result> f = checkSettings(settings))
        return *f;
    PrivateFolder folder;
    if (const int error = ends.outputPath == nullptr ? folder.create("vireloop", "output.png") : 0; error != 0)
        return temporaryFailure("the temporary folder cannot be created", error);
    const ByteSource input = ends.inputPath != nullptr ? ByteSource::file(*ends.inputPath)
                             : ends.reader != nullptr  ? ByteSource::reader(*ends.reader)
                                                       : ByteSource::memory(ends.gif);
    const std::string outputPath = ends.outputPath != nullptr ? *ends.outputPath : folder.file();
    Result r = convertTo(input, outputPath, settings, control);
    if (!r.ok() || ends.png == nullptr)
        return r;
    if (const int error = readWhole(outputPath, *ends.png); error != 0) {
        ends.png->clear();
        if (error == ENOMEM)
            return failure(ErrorCode::NoMemory, "not enough memory for the output");
        return temporaryFailure("the temporary output file cannot be read", error);
    }
    return r;
}

// No exception leaves the library.
Result convertCatching(const Ends& ends, const Settings& settings, const Control& control) {
    if (ends.png != nullptr)
        ends.png->clear();
    try {
        return convertEnds(ends, settings, control);
    } catch (const std::bad_alloc&) {
        if (ends.png != nullptr)
            ends.png->clear();
        return failure(ErrorCode::NoMemory, "not enough memory");
    }
}

} // namespace

Result convertFile(const std::string& inputPath, const std::string& outputPath, const Settings& settings,
                   const Control& control) {
    return convertCatching({&inputPath, nullptr, {}, &outputPath, nullptr}, settings, control);
}

Result convertBytes(std::span<const uint8_t> gif, const std::string& outputPath, const Settings& settings,
                    const Control& control) {
    return convertCatching({nullptr, nullptr, gif, &outputPath, nullptr}, settings, control);
}

Result convertFileToMemory(const std::string& inputPath, std::vector<uint8_t>& png, const Settings& settings,
                           const Control& control) {
    return convertCatching({&inputPath, nullptr, {}, nullptr, &png}, settings, control);
}

Result convertBytesToMemory(std::span<const uint8_t> gif, std::vector<uint8_t>& png, const Settings& settings,
                            const Control& control) {
    return convertCatching({nullptr, nullptr, gif, nullptr, &png}, settings, control);
}

Result convertReader(const Reader& read, const std::string& outputPath, const Settings& settings,
                     const Control& control) {
    return convertCatching({nullptr, &read, {}, &outputPath, nullptr}, settings, control);
}

Result convertReaderToMemory(const Reader& read, std::vector<uint8_t>& png, const Settings& settings,
                             const Control& control) {
    return convertCatching({nullptr, &read, {}, nullptr, &png}, settings, control);
}

const char* libraryVersion() { return VIRELOOP_VERSION; }

} // namespace vireloop::api
