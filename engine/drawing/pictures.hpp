// Pictures looked up ahead of their page: a build that composes pages on worker threads opens
// a page's pictures on the reading thread, in input order, so that image objects are numbered
// and stored as a build of one page at a time stores them, and hands the page the results.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "draw_events.hpp"
#include "errors.hpp"
#include "layout.hpp"
#include "pdf/images.hpp"

namespace labelgen {

// What load_or_warn would have given for one picture: the stored image, or the warning line
// it would have sent, or the failure it would have let through.
struct ResolvedPicture {
    std::optional<pdf::PlacedImage> image;
    std::string warning;
    std::exception_ptr error;
};

// A page's pictures: the background (when the layout has one) and each picture element.
struct PagePictures {
    ResolvedPicture background;
    std::vector<ResolvedPicture> images;  // by the layout's images index
};

// load_or_warn's look-up, keeping the warning and the failure for later. Never throws.
ResolvedPicture resolve_picture(pdf::Document& doc, const std::string& path, pdf::Alpha alpha,
                                std::string_view what) noexcept;

// What load_or_warn would do now with the looked-up result: send the warning and give none,
// throw the failure, or give the image.
std::optional<pdf::PlacedImage> take_picture(const ResolvedPicture& picture,
                                             const WarningSink& warnings);

// Every picture of a page of `layout`, in the order render_record opens them.
void resolve_page_pictures(pdf::Document& doc, const Layout& layout, PagePictures& out);

// draw_image with the picture already loaded (none: nothing drawn); `events` is told where.
void place_image(pdf::Canvas& c, const PageConfig& page, const ImageConfig& img_cfg,
                 const std::optional<pdf::PlacedImage>& loaded, DrawEvents* events = nullptr);

}  // namespace labelgen
