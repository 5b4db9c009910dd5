// The library for JavaScript: C functions over vireloop::api, called from
// web/package/index.mjs. A conversion returns a result object that the
// caller reads through the accessors and then frees; nothing is kept between
// calls. A setting given as a negative number takes the library's default.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <vireloop/vireloop.h>

using namespace vireloop::api;

namespace {

struct Conversion {
    Result result;
    std::vector<uint8_t> png;
    std::string warnings; // one per line
};

// Tells the module's onProgress, when the caller set one.
EM_JS(void, reportProgress, (double done, double total), {
    if (Module["onProgress"])
        Module["onProgress"](done, total);
});

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE Conversion* vl_convert(const uint8_t* gif, size_t size, int method, int iterations, int level,
                                            int mergeFrames, int keepPalette, int threads, double memoryBudget) {
    Conversion* conversion = new (std::nothrow) Conversion;
    if (!conversion)
        return nullptr;
    Settings settings;
    if (method >= 0)
        settings.method = static_cast<Method>(method);
    if (iterations >= 0)
        settings.iterations = iterations;
    if (level >= 0)
        settings.level = level;
    if (mergeFrames >= 0)
        settings.mergeFrames = mergeFrames != 0;
    if (keepPalette >= 0)
        settings.keepPalette = keepPalette != 0;
    if (threads >= 0)
        settings.threads = static_cast<unsigned>(threads);
    if (memoryBudget > 0)
        settings.memoryBudget = static_cast<uint64_t>(memoryBudget);
    Control control;
    control.progress = [](int64_t done, int64_t total) {
        reportProgress(static_cast<double>(done), static_cast<double>(total));
    };
    conversion->result = convertBytesToMemory(std::span<const uint8_t>(gif, size), conversion->png, settings, control);
    for (const std::string& warning : conversion->result.warnings)
        conversion->warnings += warning + "\n";
    return conversion;
}

EMSCRIPTEN_KEEPALIVE int vl_result_code(const Conversion* c) { return static_cast<int>(c->result.code); }
EMSCRIPTEN_KEEPALIVE const char* vl_result_reason(const Conversion* c) { return c->result.reason.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* vl_result_message(const Conversion* c) { return c->result.message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* vl_result_warnings(const Conversion* c) { return c->warnings.c_str(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* vl_result_png(const Conversion* c) { return c->png.data(); }
EMSCRIPTEN_KEEPALIVE size_t vl_result_png_size(const Conversion* c) { return c->png.size(); }
EMSCRIPTEN_KEEPALIVE void vl_result_free(Conversion* c) { delete c; }
EMSCRIPTEN_KEEPALIVE const char* vl_version() { return libraryVersion(); }

} // extern "C"
