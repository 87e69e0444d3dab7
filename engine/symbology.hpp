// The barcode symbologies a barcode element draws (its `symbology` key): one table of what each
// one is, its data rules, its geometry and what a scanner needs around it, and the drawing of
// every one but EAN-13, whose own path (ean13.cpp) draws exactly what it always has.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "draw_events.hpp"
#include "layout.hpp"
#include "placement.hpp"

namespace pdf {
class Canvas;
}

namespace labelgen {

enum class Symbology {
    Ean13,
    Ean8,
    UpcA,
    UpcE,
    Code128,
    Gs1_128,
    Itf14,
    Code39,
    DataMatrix,
    Gs1DataMatrix,
    Pdf417,
};

struct SymbologyInfo {
    Symbology id;
    std::string_view key;   // the layout's value of `symbology`
    std::string_view name;  // as messages name it
    int zint;               // zint's symbology
    bool matrix;            // two-dimensional: drawn on whole pixels as QR codes are
    // Linear: the modules from the first bar to the last for every value, 0 when they vary with
    // it. Matrix: 0.
    int fixed_modules;
    // Linear: the quiet zones left and right of the bars, in modules; matrix: all around.
    double quiet_left;
    double quiet_right;
    // The smallest module scanners are made for, in mm: GS1's least X for the GS1 symbols (the
    // EAN/UPC family at 80 %, ITF-14 and GS1-128 on cartons, GS1 DataMatrix in healthcare);
    // for the others the 7.5 mil (0.191 mm) that general-purpose scanners are specified down to.
    double min_module_mm;
    // The height of a row of a matrix symbol, in modules (PDF417's rows are three high).
    int row_modules;
    bool gs1;        // data written with application identifiers in parentheses
    bool zbar_reads; // zbar decodes it (tests compare with a second reader for all)
};

// Every symbology, EAN-13 first.
std::span<const SymbologyInfo> symbologies();
const SymbologyInfo& symbology_info(Symbology s);
// The symbology of a layout value, or null; a layout without the key (or with null) is EAN-13.
const SymbologyInfo* find_symbology(const Text& key);
// The values the key takes, as a message lists them: "ean13", "ean8", ... and "pdf417".
std::string symbology_values();

// A symbol as zint encodes it: `rows` rows of `width` modules, dark ones set; `text` what a
// person reads under a linear symbol, as its standard shows it.
struct EncodedSymbol {
    int rows = 0;
    int width = 0;
    std::vector<std::uint8_t> dark;  // rows * width, row by row from the top
    std::string text;
    bool at(int row, int col) const {
        return dark[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(col)] != 0;
    }
};

// Encodes `value` as symbology `s` (any but EAN-13) by its rules: the EAN/UPC family and ITF-14
// take their digits with the check digit or without it (then computed); GS1 data is written
// with its identifiers in parentheses, "(01)07891234567895(10)LOTE42", each identifier known,
// its data of the right length and its check digit right; Code 128 takes any text of the
// Latin-1 range, Code 39 its capitals, digits and "-. $/+%", DataMatrix and PDF417 any UTF-8.
// Throws Error naming the symbology and the reason for a value it cannot encode.
EncodedSymbol encode_symbol(Symbology s, std::string_view value);

// Where a symbol of `s` encoded as `symbol` goes in the layout's box (before the turn, lower-left
// corner (x, y), `w` x `h` points) turned `rot`: a linear symbol fills the box's width, its
// module on whole printer dots at a right angle; a matrix symbol, its quiet zone included, is
// the largest that fits in the box with every module the same whole number of pixels (dots with
// a resolution), its lower-left corner at the box's.
BarcodePlacement place_symbol(Symbology s, const EncodedSymbol& symbol, double x, double y,
                              double w, double h, double rot, const DotGrid& grid);

// The geometry of a symbology across its bars for a symbol `modules` wide (0: the symbology's
// fixed width, or EAN-13's where it varies with the value).
BarsGeometry bars_geometry(Symbology s, int modules = 0);

// Draws a barcode of symbology `s` (any but EAN-13) for `value` into the layout's box as
// draw_ean13 does; `human_readable` prints the symbol's text under a linear one (a matrix
// symbol has none). `events` is told of the symbol (symbol_drawn). A value the symbology cannot
// encode throws Error.
void draw_symbol(pdf::Canvas& c, Symbology s, std::string_view value, double x_pt, double y_pt,
                 double width_pt, double height_pt, bool human_readable, const Number& rotate_deg,
                 bool hr_bold, double hr_font_size, DrawEvents* events, const DotGrid& grid);

}  // namespace labelgen
