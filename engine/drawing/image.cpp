// Pictures of the layout: opened for every page that shows them (a file that cannot be read is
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

ResolvedPicture resolve_picture(pdf::Document& doc, const std::string& path, pdf::Alpha alpha,
                                std::string_view what) noexcept {
    ResolvedPicture r;
    try {
        try {
            r.image = pdf::load_image(doc, path, alpha);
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
    return r;
}

std::optional<pdf::PlacedImage> take_picture(const ResolvedPicture& picture,
                                             const WarningSink& warnings) {
    if (picture.error) std::rethrow_exception(picture.error);
    if (!picture.warning.empty()) warn(warnings, picture.warning);
    return picture.image;
}

void resolve_page_pictures(pdf::Document& doc, const Layout& layout, PagePictures& out) {
    const std::string& background = layout.page.background_image.value;
    out.background = background.empty() ? ResolvedPicture{}
                                         : resolve_picture(doc, background,
                                                           pdf::Alpha::FlattenOnWhite,
                                                           "Background");
    out.images.resize(layout.images.size());
    for (std::size_t i = 0; i < layout.images.size(); ++i) {
        out.images[i] = resolve_picture(doc, layout.images[i].file.value, pdf::Alpha::Mask, "Image");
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
