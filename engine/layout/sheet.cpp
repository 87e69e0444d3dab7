// Sheet geometry: the paper and grid judged once, then each label's place by its index.
#include "sheet.hpp"

#include <cmath>

#include "errors.hpp"
#include "pdf/canvas.hpp"

namespace labelgen {

namespace {

// Measured sheets abut their labels exactly (3 x 70 mm across A4's 210 mm); a sum of decimal
// millimetres may miss that by a rounding step, never by a thousandth of a millimetre.
constexpr double FIT_TOLERANCE_MM = 1e-6;

// The outlines of --sheet-outlines: thin enough to sit inside a die-cut's own gap, light enough
// to tell apart from the labels' content on a test print.
constexpr double OUTLINE_WIDTH_PT = 0.25;
// PDF gray runs from 0 for black to 1 for white, so 0.6 is a mid-light gray. It is a stroke
// colour, set with the `G` operator.
constexpr double OUTLINE_GRAY = 0.6;

// The message names the sheet its own way, as the layout loader's do; the place carries it.
[[noreturn]] void sheet_error(const std::string& message) {
    const std::string text = "SheetConfig " + message + " (sheet)";
    throw Error(ErrorPlace{"", 0, "sheet"}, text, text);
}

// format_number keeps at most four decimals and drops trailing zeros, so 70.0 reads "70 mm" and
// 215.9 reads "215.9 mm".
std::string shown_mm(double v) { return pdf::format_number(v) + " mm"; }

// Reads a count that the layout holds as a general number: 2.5 fails the floor test and 0 fails
// the lower bound. With at least 1 guaranteed, positions() is never zero for `columns` and `rows`
// that passed here, which the modulo in place() relies on.
int whole_count(const Number& n, const char* key) {
    const double v = n.get(std::string("SheetConfig '") + key + "'");
    if (v != std::floor(v) || v < 1.0) {
        sheet_error(std::string("'") + key + "' must be a whole number of labels from 1, got " +
                    pdf::format_number(v));
    }
    return static_cast<int>(v);
}

// Zero passes: a margin of 0 puts the labels flush with the paper's edge. A pitch of 0 also passes
// here and is refused later only when there is a second column or row to overlap.
double length_from_zero(const Number& n, const char* key) {
    const double v = n.get(std::string("SheetConfig '") + key + "'");
    if (v < 0.0) {
        sheet_error(std::string("'") + key + "' must not be negative, got " + shown_mm(v));
    }
    return v;
}

// The paper's width and height in millimetres: by name, by its sides, or A4.
std::pair<double, double> paper_mm(const SheetConfig& sheet) {
    const bool by_name = !sheet.paper.is_null;
    const bool by_width = !sheet.width_mm.is_null();
    const bool by_height = !sheet.height_mm.is_null();
    // Tested before the name is looked up, so a layout giving both hears of the conflict even when
    // the name is unknown. With both sides given, the message mentions `width_mm`.
    if (by_name && (by_width || by_height)) {
        sheet_error("gives 'paper' and '" + std::string(by_width ? "width_mm" : "height_mm") +
                    "': the paper is named or measured, not both");
    }
    if (by_name) {
        for (const PaperSize& size : PAPER_SIZES) {
            // The match is exact, so "a4" is refused. A value that is not text never matches and
            // is echoed below without quotes.
            if (sheet.paper.is_text && sheet.paper.value == size.name) {
                return {size.width_mm, size.height_mm};
            }
        }
        sheet_error("'paper' must be \"A4\" or \"Letter\", got " +
                    (sheet.paper.is_text ? "\"" + echoed(sheet.paper.value) + "\""
                                         : sheet.paper.value));
    }
    if (by_width != by_height) {
        sheet_error(std::string("gives '") + (by_width ? "width_mm" : "height_mm") +
                    "' without '" + (by_width ? "height_mm" : "width_mm") + "'");
    }
    // Past the test above, both sides are given or neither is. The default is the table's first
    // row, so reordering PAPER_SIZES would change it.
    if (!by_width) return {PAPER_SIZES[0].width_mm, PAPER_SIZES[0].height_mm};
    const double w = sheet.width_mm.get("SheetConfig 'width_mm'");
    const double h = sheet.height_mm.get("SheetConfig 'height_mm'");
    if (w <= 0.0) sheet_error("'width_mm' must be above 0, got " + shown_mm(w));
    if (h <= 0.0) sheet_error("'height_mm' must be above 0, got " + shown_mm(h));
    return {w, h};
}

}  // namespace

// Checks run in a fixed order and the first failure throws: paper, counts, margins and pitches,
// fill order, overlap, fit on the paper, then the start, which needs the counts for its range. In
// the result, paper and label sizes are in points, while margins and pitches stay in millimetres.
SheetGeometry sheet_geometry(const SheetConfig& sheet, double label_width_pt,
                             double label_height_pt, const SheetOptions& options) {
    SheetGeometry g;
    const auto [paper_w_mm, paper_h_mm] = paper_mm(sheet);
    g.paper_width_pt = mm(paper_w_mm);
    g.paper_height_pt = mm(paper_h_mm);
    g.label_width_pt = label_width_pt;
    g.label_height_pt = label_height_pt;
    // The layout's lengths are in millimetres, so the label is converted back for comparison. The
    // rounding this brings is absorbed by FIT_TOLERANCE_MM.
    const double label_w_mm = label_width_pt / MM_TO_PT;
    const double label_h_mm = label_height_pt / MM_TO_PT;

    g.columns = whole_count(sheet.columns, "columns");
    g.rows = whole_count(sheet.rows, "rows");
    g.left_mm = length_from_zero(sheet.left_mm, "left_mm");
    g.top_mm = length_from_zero(sheet.top_mm, "top_mm");
    // Without a pitch the labels abut: the step from one to the next is the label's own width.
    g.pitch_x_mm =
        sheet.pitch_x_mm.is_null() ? label_w_mm : length_from_zero(sheet.pitch_x_mm, "pitch_x_mm");
    g.pitch_y_mm =
        sheet.pitch_y_mm.is_null() ? label_h_mm : length_from_zero(sheet.pitch_y_mm, "pitch_y_mm");

    if (!sheet.order.is_text || (sheet.order.value != "across" && sheet.order.value != "down")) {
        sheet_error("'order' must be \"across\" or \"down\", got " +
                    (sheet.order.is_text ? "\"" + echoed(sheet.order.value) + "\""
                                         : sheet.order.value));
    }
    g.down = sheet.order.value == "down";

    // Labels side by side must be a label's side apart at least; a single column or row has no
    // neighbour to overlap.
    if (g.columns > 1 && g.pitch_x_mm + FIT_TOLERANCE_MM < label_w_mm) {
        sheet_error("'pitch_x_mm' of " + shown_mm(g.pitch_x_mm) +
                    " is less than the label's width of " + shown_mm(label_w_mm) +
                    ": the labels would overlap");
    }
    if (g.rows > 1 && g.pitch_y_mm + FIT_TOLERANCE_MM < label_h_mm) {
        sheet_error("'pitch_y_mm' of " + shown_mm(g.pitch_y_mm) +
                    " is less than the label's height of " + shown_mm(label_h_mm) +
                    ": the labels would overlap");
    }
    // The far edge of the last column. Two columns with a left margin of 5, a pitch of 102 and
    // labels 99 wide reach 5 + 102 + 99 = 206 mm, which fits on A4's 210.
    const double right_mm = g.left_mm + (g.columns - 1) * g.pitch_x_mm + label_w_mm;
    if (right_mm > paper_w_mm + FIT_TOLERANCE_MM) {
        sheet_error("labels reach " + shown_mm(right_mm) + " from the paper's left edge, past its "
                    "width of " + shown_mm(paper_w_mm) +
                    " ('left_mm' + ('columns' - 1) x 'pitch_x_mm' + the label's width)");
    }
    const double bottom_mm = g.top_mm + (g.rows - 1) * g.pitch_y_mm + label_h_mm;
    if (bottom_mm > paper_h_mm + FIT_TOLERANCE_MM) {
        sheet_error("labels reach " + shown_mm(bottom_mm) + " from the paper's top edge, past its "
                    "height of " + shown_mm(paper_h_mm) +
                    " ('top_mm' + ('rows' - 1) x 'pitch_y_mm' + the label's height)");
    }

    // An option given for the run replaces the layout's `start`, which is then not even read. The
    // range test comes before the cast, so the value fits an int.
    if (options.start) {
        if (*options.start < 1 || *options.start > g.positions()) {
            const std::string text = "--start " + std::to_string(*options.start) +
                                     " is not a position of the sheet: 1 to " +
                                     std::to_string(g.positions());
            throw Error(ErrorPlace{"", 0, "sheet"}, text, text);
        }
        g.start = static_cast<int>(*options.start);
    } else {
        const double start = sheet.start.get("SheetConfig 'start'");
        if (start != std::floor(start) || start < 1.0 || start > g.positions()) {
            sheet_error("'start' must be a position of the sheet, a whole number from 1 to " +
                        std::to_string(g.positions()) + ", got " + pdf::format_number(start));
        }
        g.start = static_cast<int>(start);
    }
    g.outlines = sheet.outlines || options.outlines;
    return g;
}

// Expects a position from 1 to positions() and does not check it. With 3 columns and 8 rows,
// position 5 gives k = 4: across, that is column 1, row 1; down, column 0, row 4.
SheetPlace SheetGeometry::place_of_position(int position) const {
    SheetPlace p;
    p.position = position;
    const int k = position - 1;
    p.column = down ? k / rows : k % columns;
    p.row = down ? k % rows : k / columns;
    // Millimetres summed first, as a ruler measures the sheet, then turned into points once.
    p.x_pt = mm(left_mm + p.column * pitch_x_mm);
    // Rows count down from the paper's top but PDF's y grows upwards, hence the subtraction. The
    // label's height comes off too, because the place is its lower-left corner.
    p.y_pt = paper_height_pt - mm(top_mm + p.row * pitch_y_mm) - label_height_pt;
    return p;
}

// The start shifts every label by the positions it skips. With 24 positions and a start of 23,
// label 0 takes slot 22, position 23 of sheet 0, and label 2 takes slot 24, position 1 of sheet 1.
SheetPlace SheetGeometry::place(std::size_t index) const {
    const std::size_t slot = index + static_cast<std::size_t>(start - 1);
    const auto per_sheet = static_cast<std::size_t>(positions());
    SheetPlace p = place_of_position(static_cast<int>(slot % per_sheet) + 1);
    p.sheet = slot / per_sheet;
    return p;
}

std::size_t SheetGeometry::sheets_for(std::size_t labels) const {
    // Without this, `labels - 1` would wrap round to the largest size_t.
    if (labels == 0) return 0;
    return place(labels - 1).sheet + 1;
}

std::string sheet_page_content(const SheetGeometry& geometry,
                               const std::vector<PlacedForm>& forms) {
    std::string ops;
    for (const PlacedForm& placed : forms) {
        // Each form has its own q and Q, since `cm` adds to the current matrix and the next label
        // would otherwise be moved from this one's place. The page's resources must list the form
        // under the same /L name.
        ops += "q 1 0 0 1 ";
        pdf::append_number(ops, placed.place.x_pt);
        ops += ' ';
        pdf::append_number(ops, placed.place.y_pt);
        ops += " cm /L" + std::to_string(placed.form) + " Do Q\n";
    }
    if (geometry.outlines) {
        ops += "q ";
        pdf::append_number(ops, OUTLINE_GRAY);
        ops += " G ";
        pdf::append_number(ops, OUTLINE_WIDTH_PT);
        ops += " w\n";
        // Runs over the whole grid, including positions skipped by the start or left empty at the
        // end. The rectangles gather in one path that the single S strokes.
        for (int position = 1; position <= geometry.positions(); ++position) {
            const SheetPlace p = geometry.place_of_position(position);
            pdf::append_number(ops, p.x_pt);
            ops += ' ';
            pdf::append_number(ops, p.y_pt);
            ops += ' ';
            pdf::append_number(ops, geometry.label_width_pt);
            ops += ' ';
            pdf::append_number(ops, geometry.label_height_pt);
            ops += " re\n";
        }
        ops += "S Q\n";
    }
    return ops;
}

}  // namespace labelgen
