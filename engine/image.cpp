// Pictures of the layout: opened for every page that shows them, sized and anchored in
// millimetres, drawn with their own transparency.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "main.hpp"
#include "pdf/canvas.hpp"
#include "pdf/document.hpp"
#include "pdf/images.hpp"

namespace labelgen {

void draw_image(pdf::Canvas& c, const PageConfig& page, const ImageConfig& img_cfg) {
    const std::string& file = img_cfg.file.value;
    pdf::PlacedImage img;
    try {
        img = pdf::load_image(c.document(), file, pdf::Alpha::Mask);
    } catch (const std::runtime_error& e) {
        // A picture that cannot be opened costs the page that picture, not the build.
        warn("[WARN] Image not found: " + file + " (" + e.what() + ")");
        return;
    }

    const double H = mm(page.height_mm.get("PageConfig 'height_mm'"));
    const double M = mm(page.margin_mm.get("PageConfig 'margin_mm'"));
    const double iw = img.info.width_px;
    const double ih = img.info.height_px;

    const double width = mm(img_cfg.width_mm.get("ImageConfig 'width_mm'"));
    double height = 0.0;
    if (img_cfg.keep_aspect) {
        height = width * (ih / std::max(iw, 1.0));
    } else if (img_cfg.height_mm.truthy()) {
        height = mm(img_cfg.height_mm.get("ImageConfig 'height_mm'"));
    } else {
        height = width;
    }

    const double x = M + mm(img_cfg.x_mm.get("ImageConfig 'x_mm'"));
    const double dy_pt = mm(img_cfg.y_mm.get("ImageConfig 'y_mm'"));
    const double y = img_cfg.anchor.value == "top-left" ? H - M - dy_pt - height : M + dy_pt;
    c.draw_image(img.id, x, y, width, height);
}

}  // namespace labelgen
