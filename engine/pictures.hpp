// Pictures looked up ahead of their page: a build that composes pages on worker threads opens
// a page's pictures on the reading thread, in input order, so that image objects are numbered
// and stored as a build of one page at a time stores them, and hands the page the results.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "layout.hpp"
#include "pdf/images.hpp"
#include "run.hpp"

namespace labelgen {

// What load_or_warn would have given for one picture: the stored image, or the warning it
// would have told, or the failure it would have let through.
struct ResolvedPicture {
    std::optional<pdf::PlacedImage> image;
    std::optional<Warning> warning;
    std::exception_ptr error;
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

// Every picture of a page of `layout`, in the order render_record opens them, relative paths
// from `base_folder` (empty: the working folder).
void resolve_page_pictures(pdf::Document& doc, const Layout& layout, PagePictures& out,
                           std::string_view base_folder = {});

// draw_image with the picture already loaded (none: nothing drawn); `listener` is told where.
void place_image(pdf::Canvas& c, const PageConfig& page, const ImageConfig& img_cfg,
                 const std::optional<pdf::PlacedImage>& loaded, RunListener* listener = nullptr);

}  // namespace labelgen
