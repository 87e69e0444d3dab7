// Pictures looked up ahead of their page: a build that composes pages on worker threads opens
// a page's pictures on the reading thread, in input order, so that image objects are numbered
// and stored as a build of one page at a time stores them, and hands the page the results. It
// reads them first and stores them after, so that it can write the pages before a new image
// object in between.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "layout.hpp"
#include "pdf/images.hpp"
#include "run_listener.hpp"

namespace labelgen {

// What load_or_warn would have given for one picture: the stored image, or the warning it
// would have told, or the failure it would have let through.
struct ResolvedPicture {
    std::optional<pdf::PlacedImage> image;
    std::optional<Warning> warning;
    std::exception_ptr error;
    std::optional<pdf::ImageRead> unstored;  // read, its new object not yet written
};

// A page's pictures: the background (when the layout has one) and each picture element.
struct PagePictures {
    ResolvedPicture background;
    std::vector<ResolvedPicture> images;  // by the layout's images index
};

// load_or_warn's look-up of the picture at `path` of element `index` of `element`, keeping the
// warning and the failure for later. Never throws.
ResolvedPicture resolve_picture(pdf::Document& doc, const std::string& path, pdf::Alpha alpha,
                                ElementKind element, std::size_t index,
                                std::string_view base_folder = {}) noexcept;

// What load_or_warn would do now with the looked-up result: tell `listener` the warning and
// give none, throw the failure, or give the image.
std::optional<pdf::PlacedImage> take_picture(const ResolvedPicture& picture,
                                             RunListener* listener);

// Every picture of a page of `layout`, in the order render_record opens them, read without
// writing anything, relative paths from `base_folder` (empty: the working folder): a picture
// whose image is new to the document is left `unstored`.
void read_page_pictures(pdf::ImageStore& store, const Layout& layout, PagePictures& out,
                        std::string_view base_folder = {});

// True when store_page_pictures will write a new image object.
bool holds_unstored_picture(const PagePictures& pictures);

// Stores what read_page_pictures left unstored, in the same order: each picture then is what
// resolve_picture would have given.
void store_page_pictures(pdf::Document& doc, const Layout& layout, PagePictures& pictures);

// draw_image with the picture already loaded (none: nothing drawn); `listener` is told where.
void place_image(pdf::Canvas& c, const PageConfig& page, const ImageConfig& img_cfg,
                 const std::optional<pdf::PlacedImage>& loaded, RunListener* listener = nullptr);

}  // namespace labelgen
