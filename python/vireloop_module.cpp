// The extension module vireloop._vireloop: the library's conversions for
// Python. The settings are keyword arguments whose defaults are those of
// vireloop::api::Settings; the interpreter's lock is released while a
// conversion runs, so other Python threads go on meanwhile. A failure raises
// vireloop.Error (defined in the package's __init__.py) with the library's
// reason, kind and message; a warning of a successful conversion goes to
// Python's warnings as vireloop.ConversionWarning.
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <vireloop/vireloop.h>

namespace py = pybind11;
using namespace vireloop::api;

namespace {

// The method names of the command-line tool's --method.
struct MethodName {
    const char* name;
    Method method;
};
// Read in both directions: nameOf turns the library's default into the keyword's default, and
// settingsOf turns the caller's word back into a Method. A method added to the library needs a row
// here before Python can ask for it.
constexpr MethodName methodNames[] = {
    {"zlib", Method::Zlib},
    {"7zip", Method::Optimal},
    {"zopfli", Method::Zopfli},
    {"libdeflate", Method::Libdeflate},
};

const char* nameOf(Method method) {
    for (const MethodName& m : methodNames)
        if (m.method == method)
            return m.name;
    return "";
}

// Sets the Python exception as the interpreter's pending error and leaves through pybind11, so
// callers need no return after it. It touches Python objects, so the interpreter's lock must be
// held. The class is looked up at the time of a failure, not when this module loads.
[[noreturn]] void raise(ErrorCode code, const std::string& reason, const std::string& message) {
    py::object error = py::module_::import("vireloop").attr("Error")(reason, code, message);
    // error_already_set picks up the pending Python error when it is constructed, so the error has
    // to be set before the throw.
    PyErr_SetObject(error.get_type().ptr(), error.ptr());
    throw py::error_already_set();
}

// The keyword arguments, read into the library's settings. An unknown method
// fails as a setting out of range does.
Settings settingsOf(const std::string& method, int32_t iterations, int level, bool mergeFrames,
                    bool keepPalette, unsigned threads, uint64_t memoryBudget, bool verify) {
    Settings settings;
    bool known = false;
    for (const MethodName& m : methodNames)
        if (method == m.name) {
            settings.method = m.method;
            known = true;
        }
    if (!known)
        raise(ErrorCode::InvalidSettings, "unknown method \"" + method + "\" (zlib, 7zip, zopfli or libdeflate)", "");
    // The numbers are passed on as they come, without a range check here. A value that does not
    // fit its C++ type, such as threads=-1 for an unsigned, is already refused by pybind11 with a
    // TypeError before this function runs.
    settings.iterations = iterations;
    settings.level = level;
    settings.mergeFrames = mergeFrames;
    settings.keepPalette = keepPalette;
    settings.threads = threads;
    settings.memoryBudget = memoryBudget;
    settings.verify = verify;
    return settings;
}

// Raises the failure, or passes the warnings of a success on; called with
// the interpreter's lock held.
void report(const Result& r) {
    if (!r.ok())
        raise(r.code, r.reason, r.message);
    if (r.warnings.empty())
        return;
    const py::object category = py::module_::import("vireloop").attr("ConversionWarning");
    const py::object warn = py::module_::import("warnings").attr("warn");
    // The 2 is Python's stacklevel. Compiled code has no Python frame, so level 1 is the Python
    // code that called in and 2 is that code's caller. If a filter turns warnings into errors,
    // warn throws and the rest of the list is not passed on.
    for (const std::string& warning : r.warnings)
        warn(warning, category, 2);
}

// A contiguous view of a bytes-like object, held for the call: a bytearray
// cannot be resized while it is held, so the bytes stay where they are.
class HeldBuffer {
public:
    // PyBUF_SIMPLE asks for plain contiguous bytes. The destructor does not run when a constructor
    // throws, so a view that was not obtained is not released.
    explicit HeldBuffer(const py::object& object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    // A copy would release the same view a second time.
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

    std::span<const uint8_t> bytes() const {
        return {static_cast<const uint8_t*>(view_.buf), static_cast<size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

py::bytes convert(const py::object& gif, const std::string& method, int32_t iterations, int level,
                  bool mergeFrames, bool keepPalette, unsigned threads, uint64_t memoryBudget, bool verify) {
    const Settings settings = settingsOf(method, iterations, level, mergeFrames, keepPalette, threads, memoryBudget, verify);
    // Declared outside the block below, so the view is taken and released with the lock held and
    // outlasts the conversion that reads it.
    const HeldBuffer input(gif);
    std::vector<uint8_t> png;
    Result r;
    {
        // The lock is taken again at the end of this block, also when the call throws, since
        // report and py::bytes use Python objects. Nothing inside the block may touch one.
        const py::gil_scoped_release unlocked;
        r = convertBytesToMemory(input.bytes(), png, settings);
    }
    report(r);
    return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
}

// Takes the same steps as convert, but without a buffer to hold: both paths are already C++ values
// when the lock is released.
uint64_t convertGifFile(const std::filesystem::path& input, const std::filesystem::path& output,
                     const std::string& method, int32_t iterations, int level, bool mergeFrames,
                     bool keepPalette, unsigned threads, uint64_t memoryBudget, bool verify) {
    const Settings settings = settingsOf(method, iterations, level, mergeFrames, keepPalette, threads, memoryBudget, verify);
    Result r;
    {
        const py::gil_scoped_release unlocked;
        r = vireloop::api::convertFile(input.string(), output.string(), settings);
    }
    report(r);
    return r.outputBytes;
}

} // namespace

PYBIND11_MODULE(_vireloop, m) {
    m.doc() = "Lossless conversion of animated GIF to animated PNG (APNG).";

    // raise hands an ErrorCode to Python, which pybind11 can convert because this type is
    // registered.
    py::enum_<ErrorCode>(m, "ErrorKind", "Why a conversion failed.")
        .value("InvalidSettings", ErrorCode::InvalidSettings, "a setting out of range; nothing was read or written")
        .value("InputUnreadable", ErrorCode::InputUnreadable, "the input file cannot be opened or read")
        .value("InputInvalid", ErrorCode::InputInvalid, "the input is not a GIF, is cut short, or holds no picture")
        .value("OutputFailed", ErrorCode::OutputFailed, "the output cannot be created or written, or is the input")
        .value("NoMemory", ErrorCode::NoMemory, "the conversion needs more memory than the budget or the system has")
        .value("Cancelled", ErrorCode::Cancelled, "the conversion was stopped")
        .value("TemporaryFile", ErrorCode::TemporaryFile, "a temporary file for memory output failed")
        .value("InputChanged", ErrorCode::InputChanged, "the input file was rewritten while it was read")
        .value("OutputMismatch", ErrorCode::OutputMismatch, "the output read back does not show the GIF's frames")
        .value("Internal", ErrorCode::Internal, "an unexpected error inside the converter");

    // Default arguments become Python objects when def runs, so the signatures show the library's
    // own values and follow a change there.
    const Settings defaults;
    const char* settingsDoc =
        "method: 'zlib', '7zip', 'zopfli' or 'libdeflate'; iterations: passes of 7zip or iterations "
        "of zopfli; level: 1, 2 or 3, how hard to work for a smaller file; merge_frames: join identical "
        "consecutive frames; keep_palette: keep the GIF's palette order; threads: 0 every core; "
        "memory_budget: bytes, 0 half of the physical memory; verify: read the output back and compare "
        "every frame. Raises vireloop.Error on failure.";

    // The py::arg names are matched to convert's parameters by position, so both lists must keep
    // the same order. Settings come after kw_only and cannot be passed by position. pybind11 keeps
    // its own copy of the docstring, so the temporary string may go.
    m.def("convert", &convert,
          (std::string("Converts the GIF held in gif (bytes, "
                       "bytearray or another contiguous buffer) and returns the whole PNG file.\n\n") +
           settingsDoc).c_str(),
          py::arg("gif"), py::kw_only(), py::arg("method") = nameOf(defaults.method),
          py::arg("iterations") = defaults.iterations, py::arg("level") = defaults.level,
          py::arg("merge_frames") = defaults.mergeFrames, py::arg("keep_palette") = defaults.keepPalette,
          py::arg("threads") = defaults.threads, py::arg("memory_budget") = defaults.memoryBudget,
          py::arg("verify") = defaults.verify);

    m.def("convert_file", &convertGifFile,
          (std::string("Converts the GIF file input "
                       "to output (str or path) and returns the bytes written. The output appears only once "
                       "complete; a failure leaves no partial file and never damages an existing one.\n\n") +
           settingsDoc).c_str(),
          py::arg("input"), py::arg("output"), py::kw_only(), py::arg("method") = nameOf(defaults.method),
          py::arg("iterations") = defaults.iterations, py::arg("level") = defaults.level,
          py::arg("merge_frames") = defaults.mergeFrames, py::arg("keep_palette") = defaults.keepPalette,
          py::arg("threads") = defaults.threads, py::arg("memory_budget") = defaults.memoryBudget,
          py::arg("verify") = defaults.verify);

    m.def("library_version", &libraryVersion, "The version of the converter library in use.");
}
