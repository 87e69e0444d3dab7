// Where each element of a layout lands on the page, in points from the page's lower-left corner:
// the one account of the geometry that the drawing functions draw by and that the pre-flight
// check and the proof read, so that what they show is where the label has it.
#pragma once

#include <cmath>
#include <string_view>
#include <utility>

#include "layout.hpp"

namespace pdf {
struct ImageInfo;
}

namespace labelgen {

// An extent on the page in points from its lower-left corner, x0 <= x1, y0 <= y1.
struct BoxPt {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
};

// A rectangle as the drawing gives it to the page: lower-left corner, width and height.
struct PlacedRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    BoxPt box() const { return {x, y, x + width, y + height}; }
};

// How far past the page edge a box may reach before it counts as off the page: rounding of
// millimetres to points, not a tolerance for layouts.
inline constexpr double EDGE_SLACK_PT = 0.01;

// Helvetica's ascender (its capital height) and descender, both weights, per point of size.
inline constexpr double TEXT_ASCENT = 0.718;
inline constexpr double TEXT_DESCENT = 0.207;

// A text field's anchor: its x and its baseline's y (`H` the layout's page height, `M` its
// margin, both in points); y_mm is measured down from the top edge.
std::pair<double, double> field_anchor(const FieldConfig& f, double H, double M);

// Where a line `width_pt` wide starts for an anchor at `x_pt`: align exactly "center" or
// "right", anything else left.
double text_start(double x_pt, double width_pt, std::string_view align);

// The box of a line of text that starts at `x_pt` on the baseline `y_pt`, `width_pt` wide, in
// `font_size` points: from the descender up to the capital height.
BoxPt text_box(double x_pt, double y_pt, double width_pt, double font_size);

// The printer's dot in points, 72 / `printer_dpi`; 0 without a resolution (null or false), when
// codes are drawn at the layout's own sizes. Throws Error naming the key when it is not a number.
double printer_dot_pt(const PageConfig& page);

// The printer's dots on the page: a grid of `dot` points from its lower-left corner. The page is
// built a whole number of dots wide and high (document_page_size), so that the grid is the same
// from its top-left corner, where MuPDF counts its rows from, and from its lower-left, where
// Ghostscript does. `top`: the height of the page as built, in points. `dot` 0: no grid.
struct DotGrid {
    double dot = 0.0;
    double top = 0.0;
    bool on() const { return dot > 0.0; }
    // A page x or y (points from the lower-left corner) moved to the nearest dot line.
    double x(double x_pt) const { return std::round(x_pt / dot) * dot; }
    double y(double y_pt) const { return top - std::round((top - y_pt) / dot) * dot; }
};
// The layout's grid, for its page as built; none without a resolution.
DotGrid printer_grid(const Layout& layout);

// A QR code's square, its quiet zone inside it.
PlacedRect qr_square(const QRConfig& q, double M);

// Where a QR code of `span` modules across (its quiet zone included) is drawn for the layout's
// `square`: there itself without a resolution (`module_dots` 0); else its lower-left corner on
// the dot grid and each module the whole number of dots nearest to the layout's, at least one,
// so that every image pixel is one printer dot.
struct QrPlacement {
    PlacedRect square;
    int module_dots = 0;
};
QrPlacement qr_placement(const PlacedRect& square, int span, const DotGrid& grid);

// An EAN-13 symbol is 95 modules from its first bar to its last; a scanner needs 11 modules of
// white on its left and 7 on its right. Its digits are `mm(2)` below the bars.
inline constexpr double EAN_MODULES = 95.0;
inline constexpr double EAN_QUIET_LEFT = 11.0;
inline constexpr double EAN_QUIET_RIGHT = 7.0;
inline constexpr double EAN_DIGITS_DROP_MM = 2.0;
// GS1's module at 100 % magnification, and its smallest, at 80 %.
inline constexpr double EAN_NOMINAL_MODULE_MM = 0.33;
inline constexpr double EAN_MIN_MODULE_MM = 0.264;
// And its largest, at 200 %.
inline constexpr double EAN_MAX_MODULE_MM = 0.66;

// How much narrower than its ideal width a bar on the dot grid is drawn on each of its edges,
// in dots. A rasteriser that paints every dot a shape touches (Ghostscript) needs the edge
// inside the dot line, above 0: with the edges exactly on the dot lines, some bars came out a
// dot wider under MuPDF (-A 0) and poppler at 203 and 300 dpi, the place of an edge rounded a
// hair outside its line. One that paints a dot whose centre the shape covers (poppler) needs the
// edge less than half a dot inside. A quarter of a dot lies in the middle, a quarter dot from
// either limit, far beyond the 0.0002 dot that the four decimals of the PDF's numbers lose.
inline constexpr double BAR_WIDTH_REDUCTION_DOTS = 0.25;

// A barcode's turn reduced into [0, 360); null, 0 and falsy values such as empty text are 0.
double barcode_angle(const Number& rotate_deg);

// A barcode's own frame on the page: x along its row of bars, y up its bars, its origin where
// the bars' lower-left corner goes. For the right angles the turned box keeps its lower-left
// corner where the layout puts it.
struct BarcodeFrame {
    double ox = 0.0, oy = 0.0, cos = 1.0, sin = 0.0;
    std::pair<double, double> at(double u, double v) const {
        return {ox + u * cos - v * sin, oy + u * sin + v * cos};
    }
    // The page box that holds `local`, a rectangle of this frame.
    BoxPt bounds(const BoxPt& local) const;
};

// The frame of a `w` x `h` barcode whose box before the turn has its lower-left corner at
// (x, y), turned `rot` degrees (reduced) counter-clockwise.
BarcodeFrame barcode_frame(double x, double y, double w, double h, double rot);

// A barcode symbology's geometry across its bars: the modules from the first bar to the last,
// the quiet zones left and right of them in modules, and its smallest module. EAN-13's by
// default; a matrix symbol (DataMatrix, PDF417) has its quiet zone inside its box.
struct BarsGeometry {
    double modules = EAN_MODULES;
    double quiet_left = EAN_QUIET_LEFT;
    double quiet_right = EAN_QUIET_RIGHT;
    double min_module_mm = EAN_MIN_MODULE_MM;
    bool matrix = false;
};

// A barcode of the layout: its box before the turn, its turn and its frame. With a printer
// resolution and a right angle, the box is on the dot grid: its module is `module_dots` whole
// dots, its lower-left corner on the grid across the bars, its height the layout's.
struct BarcodePlacement {
    PlacedRect rect;
    double rot = 0.0;
    BarcodeFrame frame;
    double dot_pt = 0.0;   // the printer's dot; 0 without a resolution
    int module_dots = 0;   // 0 when not on the dot grid
    BarsGeometry geometry;
    bool on_dots() const { return module_dots > 0; }
    // A resolution was given but the angle is not a right one: drawn at the layout's size.
    bool cannot_snap() const { return dot_pt > 0.0 && module_dots == 0; }
    double module_pt() const { return rect.width / geometry.modules; }
    // What each bar edge is drawn inside its ideal place.
    double bar_reduction_pt() const {
        return on_dots() ? BAR_WIDTH_REDUCTION_DOTS * dot_pt : 0.0;
    }
    // The bars, and their quiet zones left and right of them (or both and the bars between),
    // in the barcode's own frame.
    BoxPt bars() const { return {0.0, 0.0, rect.width, rect.height}; }
    BoxPt quiet_left() const;
    BoxPt quiet_right() const;
    BoxPt quiet_span() const;
};
// `grid`: the printer's dots (printer_grid), none by default. The geometry is the element's
// symbology's, for a symbol `modules` wide (0: its fixed width, EAN-13's where the width varies
// with the value); a matrix symbol is its whole box, as no symbol is known yet.
BarcodePlacement barcode_placement(const BarcodeConfig& b, double M, const DotGrid& grid = {},
                                   int modules = 0);
// The same for a box in points before the turn and a reduced turn, as draw_ean13 is given it.
BarcodePlacement place_barcode(double x, double y, double w, double h, double rot,
                               const DotGrid& grid, const BarsGeometry& geometry = {});

// A picture's rectangle after its anchor and aspect: `size` its pixels, or null when it was not
// read (then the height is the layout's, or the width).
PlacedRect picture_rect(const ImageConfig& img, double H, double M, const pdf::ImageInfo* size);

}  // namespace labelgen
