/*
 * Lists the GIF files of a test corpus with the PNG frames that belong to them, and loads such
 * PNGs as 8-bit RGBA through libpng. corpusEntries asks corpusDir for the directory and returns an
 * empty list when there is none. loadPngRgba owns the file and the libpng structures and leaves
 * the decoding to readRgba, where libpng errors come back by longjmp; cleanup then takes the same
 * path on success and failure.
 */
#include "support/corpus.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#ifndef VIRELOOP_SHARED_DIR
#define VIRELOOP_SHARED_DIR ""
#endif

namespace vltest {

namespace fs = std::filesystem;

// A non-empty environment variable wins over the built-in path. A path that is missing or is not a
// directory gives nullopt instead of an exception.
std::optional<std::string> corpusDir() {
    const char* env = std::getenv("VIRELOOP_CORPUS");
    std::string dir = (env != nullptr && *env != '\0') ? std::string(env)
                                                        : std::string(VIRELOOP_SHARED_DIR) + "/corpus/gif-test-suite";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

std::vector<CorpusEntry> corpusEntries() {
    std::vector<CorpusEntry> entries;
    auto dir = corpusDir();
    if (!dir) return entries;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(*dir, ec)) {
        if (!item.is_regular_file(ec) || item.path().extension() != ".gif") continue;
        CorpusEntry e;
        e.name = item.path().stem().string();
        e.gifPath = item.path().string();
        const fs::path frames = fs::path(*dir) / "frames";
        // Numbering starts at 0 and stops at the first gap: with a-0.png, a-1.png and a-3.png, two
        // frames are found. Without a-0.png, the unnumbered a.png is tried below.
        for (int k = 0;; ++k) {
            fs::path p = frames / (e.name + "-" + std::to_string(k) + ".png");
            if (!fs::exists(p, ec)) break;
            e.framePaths.push_back(p.string());
        }
        if (e.framePaths.empty() && fs::exists(frames / (e.name + ".png"), ec))
            e.framePaths.push_back((frames / (e.name + ".png")).string());
        entries.push_back(std::move(e));
    }
    // Directory order is unspecified, so sorting by name gives a repeatable order.
    std::sort(entries.begin(), entries.end(), [](const CorpusEntry& a, const CorpusEntry& b) { return a.name < b.name; });
    return entries;
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Keeps libpng's message instead of printing it, then returns to the setjmp.
struct PngErrorText {
    char text[160] = "";
};

// libpng does not allow an error handler to return, so this ends in a jump. Messages longer than
// the buffer are cut by snprintf.
[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(sink->text, sizeof sink->text, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// The libpng part, kept free of C++ objects with destructors between setjmp
// and the calls that may longjmp back to it. Returns "" or the error.
const char* readRgba(std::FILE* file, png_structp png, png_infop info, std::vector<uint8_t>& rgba,
                     std::vector<png_bytep>& rows, uint32_t& width, uint32_t& height) {
    // The text lives in the caller's PngErrorText, so the pointer stays valid after the return.
    if (setjmp(png_jmpbuf(png))) return static_cast<PngErrorText*>(png_get_error_ptr(png))->text;
    png_init_io(png, file);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    png_set_expand(png);                // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER); // adds opaque alpha where there is none
    (void)png_set_interlace_handling(png);
    // Has to follow the transformations above, so that the row size checked next is that of the
    // converted rows.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t{width} * 4) return "unexpected row size after conversion";
    rgba.resize(size_t{width} * height * 4);
    rows.resize(height);
    // rows points into rgba, so rgba must not be resized from here until reading ends.
    for (uint32_t y = 0; y < height; ++y) rows[y] = &rgba[size_t{y} * width * 4];
    png_read_image(png, rows.data());
    // Reads on to the end of the file, so damage after the image data is reported as well.
    png_read_end(png, nullptr);
    return "";
}

} // namespace

bool loadPngRgba(const std::string& path, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height, std::string* error) {
    auto failWith = [&](const std::string& message) {
        if (error) *error = path + ": " + message;
        return false;
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return failWith("cannot open");
    PngErrorText pngError;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &pngError, onPngError, onPngWarning);
    if (png == nullptr) return failWith("png_create_read_struct failed");
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    const char* problem = info == nullptr ? "png_create_info_struct failed"
                                          : readRgba(file.get(), png, info, rgba, rows, width, height);
    // Reached on success and on failure, including when info is null.
    png_destroy_read_struct(&png, &info, nullptr);
    if (*problem != '\0') {
        std::string message = problem; // may live in pngError
        // Drops partly decoded pixels. width and height may already have been set.
        rgba.clear();
        return failWith(message);
    }
    return true;
}

} // namespace vltest
