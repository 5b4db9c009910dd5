/*
 * Decodes a PNG held in memory to RGBA through libpng's callbacks. libpngDecode() hands one
 * Reading to libpng as both error pointer and read pointer, so onRead() can advance through the
 * input and onError() can leave its message there. onError() then jumps back to the setjmp in
 * decode(), which returns that text, or an empty string on success. The caller copies the text and
 * frees the libpng structures on either path.
 */
#include "support/libpng_decode.h"

#include <cstdio>
#include <cstring>
#include <png.h>

namespace vltest {

namespace {

struct Reading {
    const std::vector<uint8_t>* bytes = nullptr;
    size_t pos = 0;
    char error[160] = "";
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* r = static_cast<Reading*>(png_get_error_ptr(png));
    std::snprintf(r->error, sizeof r->error, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onRead(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<Reading*>(png_get_io_ptr(png));
    // png_error() ends in the jump made by onError(), so the copy below is not reached when the
    // input is cut short.
    if (r->pos + n > r->bytes->size())
        png_error(png, "read past the end");
    std::memcpy(out, r->bytes->data() + r->pos, n);
    r->pos += n;
}

// Kept free of C++ objects with destructors between setjmp and the calls
// that may longjmp back to it.
const char* decode(png_structp png, png_infop info, LibpngImage& image, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png)))
        return static_cast<Reading*>(png_get_error_ptr(png))->error;
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    image.sampleBytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
    png_set_expand(png); // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Gives opaque alpha to images that have none after the expansion; the filler must match the
    // sample size.
    png_set_add_alpha(png, image.sampleBytes == 2 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    (void)png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = size_t{image.width} * 4 * static_cast<size_t>(image.sampleBytes);
    if (png_get_rowbytes(png, info) != rowBytes)
        return "unexpected row size after the conversion";
    // Sized before the row pointers are taken, since a later resize could leave them dangling.
    image.rgba.resize(rowBytes * image.height);
    rows.resize(image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        rows[y] = &image.rgba[y * rowBytes];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return "";
}

} // namespace

bool libpngDecode(const std::vector<uint8_t>& bytes, LibpngImage& image, std::string& error) {
    Reading reading;
    reading.bytes = &bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, onError, onWarning);
    if (png == nullptr) {
        error = "png_create_read_struct failed";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Lives here rather than in decode(), so a longjmp back into decode() does not skip its
    // destructor.
    std::vector<png_bytep> rows;
    const char* problem = "png_create_info_struct failed";
    if (info != nullptr) {
        png_set_read_fn(png, &reading, onRead);
        problem = decode(png, info, image, rows);
    }
    error = problem;
    png_destroy_read_struct(&png, &info, nullptr);
    return error.empty();
}

} // namespace vltest
