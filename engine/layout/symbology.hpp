// The barcode symbologies a barcode element draws (its `symbology` key): one table of what each
// one is, its geometry and what a scanner needs around it. Their encoding and drawing (every one
// but EAN-13, whose own path, ean13.cpp, draws exactly what it always has) is symbol.hpp's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout.hpp"
#include "placement.hpp"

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

}  // namespace labelgen
