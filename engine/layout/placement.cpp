// The placement of the layout's elements on the page (see placement.hpp).
#include "placement.hpp"

#include <algorithm>
#include <cmath>

#include "pdf/images.hpp"
#include "records.hpp"
#include "symbology.hpp"

namespace labelgen {

// The layout counts a field's y down from the page top while PDF y grows upward, so the margin and
// y_mm are added together and then subtracted from H. With a 5 mm margin, y_mm 20 lands 25 mm
// below the top edge. Both coordinates default to null, so a field that leaves one out throws
// here.
std::pair<double, double> field_anchor(const FieldConfig& f, double H, double M) {
    const double x = mm(f.x_mm.get("FieldConfig 'x_mm'")) + M;
    const double y = H - (mm(f.y_mm.get("FieldConfig 'y_mm'")) + M);
    return {x, y};
}

// Any align other than "center" or "right" starts the text at x_pt. For x_pt 100 and a width of
// 40, "center" starts at 80 and "right" at 60.
double text_start(double x_pt, double width_pt, std::string_view align) {
    if (align == "center") return x_pt - width_pt / 2.0;
    if (align == "right") return x_pt - width_pt;
    return x_pt;
}

BoxPt text_box(double x_pt, double y_pt, double width_pt, double font_size) {
    return {x_pt, y_pt - TEXT_DESCENT * font_size, x_pt + width_pt,
            y_pt + TEXT_ASCENT * font_size};
}

// Unlike field_anchor, y is not taken from the page height: a QR code's y_mm is measured upward
// from the bottom margin.
PlacedRect qr_square(const QRConfig& q, double M) {
    const double x = mm(q.x_mm.get("QRConfig 'x_mm'")) + M;
    const double y = mm(q.y_mm.get("QRConfig 'y_mm'")) + M;
    const double s = mm(q.size_mm.get("QRConfig 'size_mm'"));
    return {x, y, s, s};
}

// Zero stands for "no printer grid", which a null or 0 dpi gives; 300 dpi gives 0.24 pt.
double printer_dot_pt(const PageConfig& page) {
    if (!page.printer_dpi.truthy()) return 0.0;
    return 72.0 / page.printer_dpi.get("PageConfig 'printer_dpi'");
}

DotGrid printer_grid(const Layout& layout) {
    const double dot = printer_dot_pt(layout.page);
    if (dot <= 0.0) return {};
    return {dot, document_page_size(layout).height_pt};
}

// Dots in the result are per module, and 0 means the square was left off the grid.
QrPlacement qr_placement(const PlacedRect& square, int span, const DotGrid& grid) {
    if (!grid.on() || span <= 0) return {square, 0};
    const double dot = grid.dot;
    // A square of 85 pt over 29 modules at 0.24 pt per dot comes to 12.2, so 12 dots and a side of
    // 83.52 pt. The lower bound of 1 keeps a tiny symbol printable, even if it outgrows its
    // square.
    const auto nearest = std::lround(square.width / span / dot);
    const int dots = static_cast<int>(std::clamp<long>(nearest, 1, 1L << 20));
    const double side = dots * span * dot;
    return {{grid.x(square.x), grid.y(square.y), side, side}, dots};
}

// Brings the angle into 0 up to but excluding 360, so -90 becomes 270 and 450 becomes 90.
// place_barcode and barcode_frame compare quarter turns exactly and rely on this.
double barcode_angle(const Number& rotate_deg) {
    if (!rotate_deg.truthy()) return 0.0;
    double rot = std::fmod(rotate_deg.get("BarcodeConfig 'rotate_deg'"), 360.0);
    if (rot < 0.0) rot += 360.0;
    // A tiny negative angle plus 360 rounds to 360 itself.
    if (rot >= 360.0) rot = 0.0;
    return rot;
}

// All four corners are mapped, since under rotation any of them can be the outermost; the inverted
// starting box is replaced by the first one.
BoxPt BarcodeFrame::bounds(const BoxPt& local) const {
    BoxPt out{1e300, 1e300, -1e300, -1e300};
    for (double u : {local.x0, local.x1}) {
        for (double v : {local.y0, local.y1}) {
            const auto [px, py] = at(u, v);
            out = {std::min(out.x0, px), std::min(out.y0, py), std::max(out.x1, px),
                   std::max(out.y1, py)};
        }
    }
    return out;
}

// Quarter turns shift the origin so that the turned box still has its lower-left corner at (x, y):
// at 90 degrees it covers h across and w up. Their sines and cosines are written out to stay
// exact.
BarcodeFrame barcode_frame(double x, double y, double w, double h, double rot) {
    if (rot == 0.0) return {x, y, 1.0, 0.0};
    if (rot == 90.0) return {x + h, y, 0.0, 1.0};
    if (rot == 180.0) return {x + w, y + h, -1.0, 0.0};
    if (rot == 270.0) return {x, y + w, 0.0, -1.0};
    // As the page turns it (pdf::Canvas::rotate).
    const double rad = rot * (std::acos(-1.0) / 180.0);
    // Other angles pivot on (x, y) itself, so part of the box may fall left of or below that
    // point.
    return {x, y, std::cos(rad), std::sin(rad)};
}

// In the barcode's own unrotated coordinates the bars start at 0, so this zone has negative x.
BoxPt BarcodePlacement::quiet_left() const {
    return {-geometry.quiet_left * module_pt(), 0.0, 0.0, rect.height};
}

BoxPt BarcodePlacement::quiet_right() const {
    return {rect.width, 0.0, rect.width + geometry.quiet_right * module_pt(), rect.height};
}

BoxPt BarcodePlacement::quiet_span() const {
    return {quiet_left().x0, 0.0, quiet_right().x1, rect.height};
}

// Only quarter turns are fitted to the dots; at other angles the box keeps the layout's width. The
// height is never changed.
BarcodePlacement place_barcode(double x, double y, double w, double h, double rot,
                               const DotGrid& grid, const BarsGeometry& geometry) {
    BarcodePlacement p;
    p.geometry = geometry;
    p.rect = {x, y, w, h};
    p.rot = rot;
    p.dot_pt = grid.on() ? grid.dot : 0.0;
    const double dot = p.dot_pt;
    const bool upright = rot == 0.0 || rot == 180.0;
    if (p.dot_pt > 0.0 && (upright || rot == 90.0 || rot == 270.0)) {
        // The whole number of dots nearest to the layout's module; a box drawn at GS1's
        // smallest module or wider never prints below it, for one dot more.
        const double ideal = w / geometry.modules;
        long dots = std::max(1L, std::lround(ideal / dot));
        const double min_pt = mm(geometry.min_module_mm) - 1e-9;
        // With a minimum of 0.74 pt, an ideal module of 0.75 and 0.24 pt dots, rounding gives 3
        // dots, or 0.72 pt, so a fourth is added. A box already drawn below the minimum is not
        // widened.
        if (static_cast<double>(dots) * dot < min_pt && ideal >= min_pt) ++dots;
        p.module_dots = static_cast<int>(std::min(dots, 1L << 20));
        p.rect.width = p.module_dots * geometry.modules * dot;
        // Across the bars the turned box keeps its lower-left corner, moved onto the grid.
        if (upright) {
            p.rect.x = grid.x(x);
        } else {
            // On its side the barcode's width runs up the page, so y is the edge that has to meet
            // the grid.
            p.rect.y = grid.y(y);
        }
    }
    // Built after the fitting, because the 180 and 270 degree origins depend on the final width.
    p.frame = barcode_frame(p.rect.x, p.rect.y, p.rect.width, p.rect.height, p.rot);
    return p;
}

BarcodePlacement barcode_placement(const BarcodeConfig& b, double M, const DotGrid& grid,
                                   int modules) {
    const double x = mm(b.x_mm.get("BarcodeConfig 'x_mm'")) + M;
    const double y = mm(b.y_mm.get("BarcodeConfig 'y_mm'")) + M;
    const double w = mm(b.width_mm.get("BarcodeConfig 'width_mm'"));
    const double h = mm(b.height_mm.get("BarcodeConfig 'height_mm'"));
    const double rot = barcode_angle(b.rotate_deg);
    const SymbologyInfo* s = find_symbology(b.symbology);
    const BarsGeometry geometry = s ? bars_geometry(s->id, modules) : BarsGeometry{};
    // Matrix symbols skip the dot fitting and keep the layout's box as given.
    if (!geometry.matrix) return place_barcode(x, y, w, h, rot, grid, geometry);
    BarcodePlacement p;
    p.rect = {x, y, w, h};
    p.rot = rot;
    p.dot_pt = grid.on() ? grid.dot : 0.0;
    p.geometry = geometry;
    p.frame = barcode_frame(x, y, w, h, rot);
    return p;
}

PlacedRect picture_rect(const ImageConfig& img, double H, double M, const pdf::ImageInfo* size) {
    const double width = mm(img.width_mm.get("ImageConfig 'width_mm'"));
    double height = 0.0;
    if (size && img.keep_aspect) {
        const double iw = size->width_px;
        const double ih = size->height_px;
        // An 800 by 400 pixel picture 60 mm wide becomes 30 mm high, whatever height_mm says. The
        // floor of 1 avoids dividing by a zero pixel width.
        height = width * (ih / std::max(iw, 1.0));
    } else if (img.height_mm.truthy()) {
        height = mm(img.height_mm.get("ImageConfig 'height_mm'"));
    } else {
        // With neither a usable pixel size nor a height, the picture gets a square box.
        height = width;
    }
    const double x = M + mm(img.x_mm.get("ImageConfig 'x_mm'"));
    const double dy_pt = mm(img.y_mm.get("ImageConfig 'y_mm'"));
    // The rectangle's y is its lower edge, so "top-left" also subtracts the height, which must be
    // settled by then. Any other anchor measures up from the bottom margin.
    const double y = img.anchor.value == "top-left" ? H - M - dy_pt - height : M + dy_pt;
    return {x, y, width, height};
}

}  // namespace labelgen
