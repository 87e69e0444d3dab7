// Image files read into PDF image objects: PNG, GIF, TIFF, WebP and BMP decoded and stored as
// Flate data with an optional soft mask, JPEG passed through unchanged as DCTDecode.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "document.hpp"

namespace pdf {

// What becomes of an image's transparency.
enum class Alpha {
    Mask,            // kept as the object's SMask, so what lies beneath shows through
    FlattenOnWhite,  // composited onto white; the object has no mask
};

// An image's size in pixels, each 1 .. MAX_IMAGE_PIXELS.
struct ImageInfo {
    int width_px = 0;
    int height_px = 0;
};

// The most pixels (width x height) an image may have; larger headers are refused before
// anything is allocated.
inline constexpr long long MAX_IMAGE_PIXELS = 100'000'000;

// The most memory one image may take while it is read and converted: its file's bytes, its
// decoded pixels and their compressed copy. A larger one is refused before the memory is
// taken, as image tools' default resource policies do.
inline constexpr std::size_t MAX_DECODE_BYTES = std::size_t{256} << 20;

// An image stored in a document, with its size.
struct PlacedImage {
    ImageId id;
    ImageInfo info;
};

// Stores the image file at `path` in `doc` once per distinct content and `alpha` mode (the key
// is the SHA-256 of the bytes). The file is opened on every call; it is read again only when
// its identity (device, inode, size, modification time to the nanosecond) differs from the
// last read for this document, or when it had been modified within 2 s of that read by the
// document's clock (a rewrite within the file system's clock tick would not show). A failure
// is remembered in the same way: the same file fails again at no cost. Throws
// std::runtime_error "<path>: <reason>" when the file cannot be opened or read, is not a
// readable image of a supported format, or needs more than MAX_DECODE_BYTES.
PlacedImage load_image(Document& doc, const std::string& path, Alpha alpha);

// Decodes a whole image file's bytes into an image object; the format is told by its first
// bytes, not by a name. A JPEG, passed through, is decoded once to prove its data whole.
// Errors as load_image, `name` standing for the path.
ImageObject decode_image(std::string_view bytes, const std::string& name, Alpha alpha);

// The size of the image in `bytes` from its header alone, as decode_image would report it.
// Errors as decode_image (a header-only check: damage after the header goes unnoticed).
ImageInfo read_image_info(std::string_view bytes, const std::string& name);

}  // namespace pdf
