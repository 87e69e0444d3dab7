// Image files read into PDF image objects: PNG, GIF, TIFF, WebP and BMP decoded and stored as
// Flate data with an optional soft mask, JPEG passed through unchanged as DCTDecode.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "document.hpp"
#include "image_store.hpp"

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
// is the SHA-256 of the bytes), as read_image and store_image do one after the other.
PlacedImage load_image(Document& doc, const std::string& path, Alpha alpha);

// An image file read and not yet stored: what load_image has done before it would write.
struct ImageRead {
    PlacedImage placed;                // the stored image, when `object` is empty
    std::optional<ImageObject> object;  // a new image object store_image will write
    std::string key;                   // the content's key
    // What the store remembers of the file once the object is stored.
    std::string path;
    std::size_t mode = 0;
    FileIdentity identity;
    bool settled = false;
};

// The image file at `path` as the store knows it or, when it must be read again, read and
// decoded; nothing is written. The file's identity is taken with one stat; it is read again
// only when that identity (device, inode, size, modification and change times to the
// nanosecond) differs from the last read in `store`, or when it had been changed within 2 s of
// that read by the store's clock (a change within the file system's clock tick would not show).
// A failure is remembered in the same way: the same file fails again at no cost. Throws
// std::runtime_error "<path>: <reason>" when the file cannot be opened or read, is not a
// readable image of a supported format, or needs more than MAX_DECODE_BYTES.
ImageRead read_image(ImageStore& store, const std::string& path, Alpha alpha);

// The image of `read`, its object written into `doc` now if it holds one whose content `doc`
// does not hold yet, and the file remembered in doc.images(). Errors as load_image; a failure
// of the output file is an OutputFileError, which says nothing of the picture and is not
// remembered with it.
PlacedImage store_image(Document& doc, ImageRead& read);

// Decodes a whole image file's bytes into an image object; the format is told by its first
// bytes, not by a name. A JPEG, passed through, is decoded once to prove its data whole.
// Errors as load_image, `name` standing for the path.
ImageObject decode_image(std::string_view bytes, const std::string& name, Alpha alpha);

// The size of the image in `bytes` from its header alone, as decode_image would report it.
// Errors as decode_image (a header-only check: damage after the header goes unnoticed).
ImageInfo read_image_info(std::string_view bytes, const std::string& name);

}  // namespace pdf
