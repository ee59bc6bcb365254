/*
 * Decodes a PNG with libpng's simplified API into one 32-bit word a pixel.
 */
#include "support/read_png.h"

#include <png.h>

#include <cstdlib>

namespace testing_support {

std::vector<std::uint32_t> readPng(const char* path, int& width, int& height) {
    // Cleared first and set only after a full decode, so a failure leaves both at 0.
    width = height = 0;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return {};
    image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB in a little-endian word
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    // Drops the alpha byte: 0xFF0000AA becomes 0x0000AA.
    for (std::uint32_t& pixel : rgb) pixel &= 0xFFFFFF;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return rgb;
}

}  // namespace testing_support
