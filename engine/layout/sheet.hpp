// A sheet of labels: where each label of a build lands on which sheet, from its index, the fill
// order and the start position. The build, the check and the proof all place labels by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout.hpp"
#include "run.hpp"

namespace labelgen {

// Most office laser and inkjet printers leave this much of the paper's edge unprinted.
inline constexpr double PRINTABLE_MARGIN_MM = 4.0;

// The paper sizes a sheet may name instead of its width and height.
struct PaperSize {
    std::string_view name;
    double width_mm;
    double height_mm;
};
inline constexpr PaperSize PAPER_SIZES[] = {
    {"A4", 210.0, 297.0},
    {"Letter", 215.9, 279.4},
};

// One label's place: the sheet it is on (0 for the first), its position there (1 for the
// top-left, counted in the fill order), its column and row, and its lower-left corner in
// points from the paper's lower-left, as the sheet's page places it.
struct SheetPlace {
    std::size_t sheet = 0;
    int position = 1;
    int column = 0;
    int row = 0;
    double x_pt = 0.0;
    double y_pt = 0.0;
};

// A sheet sized: every length in points, counts whole.
struct SheetGeometry {
    double paper_width_pt = 0.0;
    double paper_height_pt = 0.0;
    double label_width_pt = 0.0;   // the label's page as the document page would be oriented
    double label_height_pt = 0.0;
    int columns = 1;
    int rows = 1;
    double left_mm = 0.0;
    double top_mm = 0.0;
    double pitch_x_mm = 0.0;
    double pitch_y_mm = 0.0;
    bool down = false;  // filled column by column
    int start = 1;
    bool outlines = false;

    int positions() const { return columns * rows; }
    // The place of position `position` (1-based) on a sheet, as the first sheet's.
    SheetPlace place_of_position(int position) const;
    // The place of the build's label `index` (0 for the first), the start's positions skipped.
    SheetPlace place(std::size_t index) const;
    // The sheets that `labels` labels fill, the last one perhaps in part.
    std::size_t sheets_for(std::size_t labels) const;
};

// Sizes the layout's sheet for a label of `label_width_pt` x `label_height_pt` (the document
// page size of the layout's page), with `options` over its keys. Throws Error naming the sheet
// key at fault: a paper of no size or of two, counts that are not whole, an order that is not
// "across" or "down", a start beyond the sheet's positions, labels that overlap (a pitch below
// the label's side) or that reach past the paper's edge.
SheetGeometry sheet_geometry(const SheetConfig& sheet, double label_width_pt,
                             double label_height_pt, const SheetOptions& options = {});

// The content of a sheet's page: each form placed at its label's place, drawn once and moved
// there ("q 1 0 0 1 x y cm /L12 Do Q"), and with outlines every position's outline in a thin
// light line over them. `forms`: the object numbers of the labels' forms and their places.
struct PlacedForm {
    std::uint32_t form = 0;
    SheetPlace place;
};
std::string sheet_page_content(const SheetGeometry& geometry,
                               const std::vector<PlacedForm>& forms);

}  // namespace labelgen
