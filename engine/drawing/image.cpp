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

// Runs `step` for the picture at `path`, given the path it is opened by (from `base_folder`),
// as load_or_warn would meet its failures: one that costs the page the picture is kept as the
// warning, any other as the failure to let through.
template <typename Step>
void settle(ResolvedPicture& r, const std::string& path, std::string_view base_folder,
            ElementKind element, std::size_t index, Step&& step) noexcept {
    try {
        const std::string opened = in_base_folder(path, base_folder);
        try {
            step(opened);
        } catch (const pdf::OutputFileError&) {
            // The output file failed while the picture's object was written: that ends the
            // build, whatever the picture.
            throw;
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
}

ResolvedPicture read_picture(pdf::ImageStore& store, const std::string& path, pdf::Alpha alpha,
                             ElementKind element, std::size_t index,
                             std::string_view base_folder) noexcept {
    ResolvedPicture r;
    settle(r, path, base_folder, element, index, [&](const std::string& opened) {
        pdf::ImageRead read = pdf::read_image(store, opened, alpha);
        if (read.object) {
            r.unstored = std::move(read);
        } else {
            r.image = read.placed;
        }
    });
    return r;
}

void store_picture(pdf::Document& doc, ResolvedPicture& r, const std::string& path,
                   ElementKind element, std::size_t index) noexcept {
    if (!r.unstored) return;
    // A failure here is the output file's or the image object's, named by the path as the
    // layout gives it.
    settle(r, path, {}, element, index,
           [&](const std::string&) { r.image = pdf::store_image(doc, *r.unstored); });
    r.unstored.reset();
}

}  // namespace

ResolvedPicture resolve_picture(pdf::Document& doc, const std::string& path, pdf::Alpha alpha,
                                ElementKind element, std::size_t index,
                                std::string_view base_folder) noexcept {
    ResolvedPicture r = read_picture(doc.images(), path, alpha, element, index, base_folder);
    store_picture(doc, r, path, element, index);
    return r;
}

std::optional<pdf::PlacedImage> take_picture(const ResolvedPicture& picture,
                                             RunListener* listener) {
    if (picture.error) std::rethrow_exception(picture.error);
    if (picture.warning && listener) listener->warning(*picture.warning);
    return picture.image;
}

void read_page_pictures(pdf::ImageStore& store, const Layout& layout, PagePictures& out,
                        std::string_view base_folder) {
    const std::string& background = layout.page.background_image.value;
    out.background = background.empty()
                         ? ResolvedPicture{}
                         : read_picture(store, background, pdf::Alpha::FlattenOnWhite,
                                        ElementKind::Background, 0, base_folder);
    out.images.resize(layout.images.size());
    for (std::size_t i = 0; i < layout.images.size(); ++i) {
        out.images[i] = read_picture(store, layout.images[i].file.value, pdf::Alpha::Mask,
                                     ElementKind::Picture, i, base_folder);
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
    store_picture(doc, pictures.background, layout.page.background_image.value,
                  ElementKind::Background, 0);
    for (std::size_t i = 0; i < layout.images.size(); ++i) {
        store_picture(doc, pictures.images[i], layout.images[i].file.value, ElementKind::Picture,
                      i);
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
