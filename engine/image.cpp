// Pictures of the layout: opened for every page that shows them (a file that cannot be read is
// passed over with a warning), sized and anchored in millimetres, drawn with their own
// transparency.
#include <filesystem>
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

// Where a picture named `path` by the layout is opened: relative to `base_folder` when one is
// given, else as it stands (from the working folder).
std::string opened_path(const std::string& path, std::string_view base_folder) {
    if (base_folder.empty() || path.empty() || path.front() == '/') return path;
    return (std::filesystem::path(base_folder) / path).string();
}

}  // namespace

ResolvedPicture resolve_picture(pdf::Document& doc, const std::string& path, pdf::Alpha alpha,
                                ElementKind element, std::size_t index,
                                std::string_view base_folder) noexcept {
    ResolvedPicture r;
    try {
        const std::string opened = opened_path(path, base_folder);
        try {
            r.image = pdf::load_image(doc, opened, alpha);
        } catch (const std::runtime_error& e) {
            // A picture that cannot be opened costs the page that picture, not the build. The
            // reader's reason starts with the path too; a file found in the base folder is
            // named as the layout names it, as from the working folder.
            const std::string shown = echoed(path, ECHOED_PATH_CHARS);
            std::string reason = e.what();
            if (opened != path) {
                for (std::size_t at = reason.find(opened); at != std::string::npos;
                     at = reason.find(opened, at + path.size())) {
                    reason.replace(at, opened.size(), path);
                }
            }
            if (reason.starts_with(path + ": ")) reason.replace(0, path.size(), shown);
            r.warning = Warning{WarningKind::PictureUnreadable, element, index, path,
                                std::move(reason)};
        }
    } catch (...) {
        r.error = std::current_exception();
    }
    return r;
}

std::optional<pdf::PlacedImage> take_picture(const ResolvedPicture& picture,
                                             RunListener* listener) {
    if (picture.error) std::rethrow_exception(picture.error);
    if (picture.warning && listener) listener->warning(*picture.warning);
    return picture.image;
}

void resolve_page_pictures(pdf::Document& doc, const Layout& layout, PagePictures& out,
                           std::string_view base_folder) {
    const std::string& background = layout.page.background_image.value;
    out.background = background.empty()
                         ? ResolvedPicture{}
                         : resolve_picture(doc, background, pdf::Alpha::FlattenOnWhite,
                                           ElementKind::Background, 0, base_folder);
    out.images.resize(layout.images.size());
    for (std::size_t i = 0; i < layout.images.size(); ++i) {
        out.images[i] = resolve_picture(doc, layout.images[i].file.value, pdf::Alpha::Mask,
                                        ElementKind::Picture, i, base_folder);
    }
}

std::optional<pdf::PlacedImage> load_or_warn(pdf::Document& doc, const std::string& path,
                                             pdf::Alpha alpha, ElementKind element,
                                             std::size_t index, RunListener* listener,
                                             std::string_view base_folder) {
    return take_picture(resolve_picture(doc, path, alpha, element, index, base_folder),
                        listener);
}

void draw_image(pdf::Canvas& c, const PageConfig& page, const ImageConfig& img_cfg,
                std::size_t index, RunListener* listener, std::string_view base_folder) {
    place_image(c, page, img_cfg,
                load_or_warn(c.document(), img_cfg.file.value, pdf::Alpha::Mask,
                             ElementKind::Picture, index, listener, base_folder),
                listener);
}

void place_image(pdf::Canvas& c, const PageConfig& page, const ImageConfig& img_cfg,
                 const std::optional<pdf::PlacedImage>& loaded, RunListener* listener) {
    if (!loaded) return;
    const pdf::PlacedImage& img = *loaded;

    const double H = mm(page.height_mm.get("PageConfig 'height_mm'"));
    const double M = mm(page.margin_mm.get("PageConfig 'margin_mm'"));
    const PlacedRect r = picture_rect(img_cfg, H, M, &img.info);
    if (listener) listener->picture_placed(r);
    c.draw_image(img.id, r.x, r.y, r.width, r.height);
}

}  // namespace labelgen
