// Pictures of the layout: looked up for every page that shows them (a file that cannot be read is
// passed over with a warning), sized and anchored in millimetres, drawn with their own
// transparency.
#include <optional>
#include <stdexcept>
#include <string>

#include "drawing.hpp"
#include "pictures.hpp"
#include "placement.hpp"
#include "pdf/canvas.hpp"
#include "pdf/document.hpp"
#include "pdf/images.hpp"

namespace labelgen {

namespace {

// Runs `step` for the picture at `path` as load_or_warn would meet its failures: one that costs
// the page the picture is kept as the warning line, any other as the failure to let through.
template <typename Step>
void settle(ResolvedPicture& r, const std::string& path, std::string_view what,
            Step&& step) noexcept {
    try {
        try {
            step();
        } catch (const pdf::OutputFileError&) {
            // The output file failed while the picture's object was written: that ends the
            // build, whatever the picture.
            throw;
        } catch (const std::runtime_error& e) {
            // A picture that cannot be opened costs the page that picture, not the build. The
            // reader's reason starts with the path too.
            const std::string shown = echoed(path, ECHOED_PATH_CHARS);
            std::string reason = e.what();
            if (reason.starts_with(path + ": ")) reason.replace(0, path.size(), shown);
            r.warning = "[WARN] " + std::string(what) + " not found: " + shown + " (" + reason +
                        ")";
        }
    } catch (...) {
        r.error = std::current_exception();
    }
}

ResolvedPicture read_picture(pdf::ImageStore& store, const std::string& path, pdf::Alpha alpha,
                             std::string_view what) noexcept {
    ResolvedPicture r;
    settle(r, path, what, [&] {
        pdf::ImageRead read = pdf::read_image(store, path, alpha);
        if (read.object) {
            r.unstored = std::move(read);
        } else {
            r.image = read.placed;
        }
    });
    return r;
}

void store_picture(pdf::Document& doc, ResolvedPicture& r, const std::string& path,
                   std::string_view what) noexcept {
    if (!r.unstored) return;
    settle(r, path, what, [&] { r.image = pdf::store_image(doc, *r.unstored); });
    r.unstored.reset();
}

}  // namespace

ResolvedPicture resolve_picture(pdf::Document& doc, const std::string& path, pdf::Alpha alpha,
                                std::string_view what) noexcept {
    ResolvedPicture r = read_picture(doc.images(), path, alpha, what);
    store_picture(doc, r, path, what);
    return r;
}

std::optional<pdf::PlacedImage> take_picture(const ResolvedPicture& picture,
                                             const WarningSink& warnings) {
    if (picture.error) std::rethrow_exception(picture.error);
    if (!picture.warning.empty()) warn(warnings, picture.warning);
    return picture.image;
}

void read_page_pictures(pdf::ImageStore& store, const Layout& layout, PagePictures& out) {
    const std::string& background = layout.page.background_image.value;
    out.background = background.empty() ? ResolvedPicture{}
                                         : read_picture(store, background,
                                                        pdf::Alpha::FlattenOnWhite, "Background");
    out.images.resize(layout.images.size());
    for (std::size_t i = 0; i < layout.images.size(); ++i) {
        out.images[i] = read_picture(store, layout.images[i].file.value, pdf::Alpha::Mask, "Image");
    }
}

bool holds_unstored_picture(const PagePictures& pictures) {
    if (pictures.background.unstored) return true;
    for (const ResolvedPicture& r : pictures.images) {
        if (r.unstored) return true;
    }
    return false;
}

void store_page_pictures(pdf::Document& doc, const Layout& layout, PagePictures& pictures) {
    store_picture(doc, pictures.background, layout.page.background_image.value, "Background");
    for (std::size_t i = 0; i < layout.images.size(); ++i) {
        store_picture(doc, pictures.images[i], layout.images[i].file.value, "Image");
    }
}

std::optional<pdf::PlacedImage> load_or_warn(pdf::Document& doc, const std::string& path,
                                             pdf::Alpha alpha, std::string_view what,
                                             const WarningSink& warnings) {
    return take_picture(resolve_picture(doc, path, alpha, what), warnings);
}

void draw_image(pdf::Canvas& c, const PageConfig& page, const ImageConfig& img_cfg,
                const WarningSink& warnings, DrawEvents* events) {
    place_image(c, page, img_cfg,
                load_or_warn(c.document(), img_cfg.file.value, pdf::Alpha::Mask, "Image",
                             warnings),
                events);
}

void place_image(pdf::Canvas& c, const PageConfig& page, const ImageConfig& img_cfg,
                 const std::optional<pdf::PlacedImage>& loaded, DrawEvents* events) {
    if (!loaded) return;
    const pdf::PlacedImage& img = *loaded;

    const double H = mm(page.height_mm.get("PageConfig 'height_mm'"));
    const double M = mm(page.margin_mm.get("PageConfig 'margin_mm'"));
    const PlacedRect r = picture_rect(img_cfg, H, M, &img.info);
    if (events) events->picture_placed(r);
    c.draw_image(img.id, r.x, r.y, r.width, r.height);
}

}  // namespace labelgen
