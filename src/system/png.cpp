#include "system/png.h"

#include <png.h>

#include <csetjmp>
#include <new>
#include <vector>

#include "system/atomic_file.h"

namespace sys {

namespace {

struct Output {
    std::string bytes;
    bool outOfMemory = false;
};

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    try {
        out->bytes.append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        out->outOfMemory = true;
    }
    // no exception may pass through the library: its own way out is a long jump
    if (out->outOfMemory) png_error(png, "out of memory");
}

void noFlush(png_structp) {}

// The encoder's failures come back through its long jump, its warnings not at all: it
// prints nothing on standard error.
[[noreturn]] void onError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

}  // namespace

std::optional<std::string> encodePng(const std::uint32_t* rgb, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    Output out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png == nullptr) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    // with the picture in memory and its size checked, the library fails only for memory
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::bad_alloc();
    }
    png_set_write_fn(png, &out, append, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* in = rgb + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<png_byte>(in[x] >> 16);
            row[3 * x + 1] = static_cast<png_byte>(in[x] >> 8);
            row[3 * x + 2] = static_cast<png_byte>(in[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(out.bytes);
}

std::optional<std::string> writePng(const std::string& path, const std::uint32_t* rgb, int width,
                                    int height) {
    const std::optional<std::string> bytes = encodePng(rgb, width, height);
    if (!bytes) return path + " could not be encoded";
    return writeFileAtomically(path, *bytes);
}

}  // namespace sys
