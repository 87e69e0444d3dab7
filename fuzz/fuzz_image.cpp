// Fuzzes pdf::decode_image for one format, chosen at build time (FUZZ_IMAGE_FORMAT: 0 PNG,
// 1 JPEG, 2 GIF, 3 TIFF, 4 WebP, 5 BMP). Inputs of other formats are turned away, so that each
// target stays on its own decoder.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <libdeflate.h>

#include "fuzz_check.hpp"
#include "pdf/images.hpp"

#ifndef FUZZ_IMAGE_FORMAT
#error "FUZZ_IMAGE_FORMAT must name the format"
#endif

namespace {

// The largest picture the target decodes: 1 MB of RGBA.
constexpr long long DECODE_PIXELS = 1LL << 18;

bool of_this_format(std::string_view b) {
    const auto starts = [&](std::string_view magic) { return b.substr(0, magic.size()) == magic; };
    switch (FUZZ_IMAGE_FORMAT) {
        case 0: return starts("\x89PNG\r\n\x1A\n");
        case 1: return starts("\xFF\xD8\xFF");
        case 2: return starts("GIF87a") || starts("GIF89a");
        case 3:
            return starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
                   starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4));
        case 4: return b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP";
        default: return starts("BM");
    }
}

// libpng refuses a chunk whose checksum is wrong before looking at its data, so a mutated PNG
// would rarely get past its first chunk: the checksums are made right again.
std::string with_png_checksums(std::string_view bytes) {
    std::string png(bytes);
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            length = (length << 8) | static_cast<unsigned char>(png[at + i]);
        }
        if (length > png.size() - at - 12) break;
        const std::uint32_t crc = libdeflate_crc32(0, png.data() + at + 4, length + 4);
        for (std::size_t i = 0; i < 4; ++i) {
            png[at + 8 + length + i] = static_cast<char>((crc >> (8 * (3 - i))) & 0xFF);
        }
        at += 12 + length;
    }
    return png;
}

// What the document's add_image demands of an object.
void check_object(const pdf::ImageObject& image) {
    FUZZ_CHECK(image.width_px > 0 && image.height_px > 0);
    const long long pixels = static_cast<long long>(image.width_px) * image.height_px;
    FUZZ_CHECK(pixels <= pdf::MAX_IMAGE_PIXELS);
    FUZZ_CHECK(image.bits_per_component == 8);
    FUZZ_CHECK(!image.color_space.empty() && !image.data.empty());
    FUZZ_CHECK(image.smask.empty() || image.smask.size() == static_cast<std::size_t>(pixels));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzzcheck::as_text(data, size);
    if (!of_this_format(input)) return -1;
    const std::string fixed = FUZZ_IMAGE_FORMAT == 0 ? with_png_checksums(input) : std::string();
    const std::string_view bytes = FUZZ_IMAGE_FORMAT == 0 ? std::string_view(fixed) : input;
    pdf::ImageInfo info;
    bool header_ok = true;
    try {
        info = pdf::read_image_info(bytes, "fuzz.img");
    } catch (const std::runtime_error&) {
        header_ok = false;
    }
    // Headers up to the reader's own limit decode in seconds, which would stall the search:
    // those are checked by their header alone. A decoder going by other sizes than its header
    // shows in the agreement check below on smaller images, or hits libFuzzer's memory limit.
    if (header_ok && static_cast<long long>(info.width_px) * info.height_px > DECODE_PIXELS) {
        return 0;
    }
    for (const pdf::Alpha alpha : {pdf::Alpha::Mask, pdf::Alpha::FlattenOnWhite}) {
        try {
            const pdf::ImageObject image = pdf::decode_image(bytes, "fuzz.img", alpha);
            check_object(image);
            // A page that shows the picture again reads only its header: it must agree.
            FUZZ_CHECK(header_ok);
            FUZZ_CHECK(info.width_px == image.width_px && info.height_px == image.height_px);
            if (alpha == pdf::Alpha::FlattenOnWhite) FUZZ_CHECK(image.smask.empty());
        } catch (const std::runtime_error& e) {
            FUZZ_CHECK(std::string_view(e.what()).starts_with("fuzz.img: "));
        }
    }
    return 0;
}
