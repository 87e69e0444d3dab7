// Test pictures made on the spot with libpng, so no image file is copied into the project.
#pragma once

#include <png.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// Writes an RGBA PNG whose left half is fully transparent black and right half opaque white.
inline void write_png(const std::string& path, int width_px, int height_px) {
    std::vector<png_byte> rgba(static_cast<std::size_t>(width_px * height_px) * 4, 0);
    for (int y = 0; y < height_px; ++y) {
        for (int x = width_px / 2; x < width_px; ++x) {
            png_byte* p = &rgba[static_cast<std::size_t>(y * width_px + x) * 4];
            p[0] = p[1] = p[2] = p[3] = 255;
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width_px);
    image.height = static_cast<png_uint_32>(height_px);
    image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) == 0) {
        throw std::runtime_error("cannot write test PNG " + path + ": " + image.message);
    }
}

}  // namespace testsupport
