// The barcode symbologies' table (see symbology.hpp) and where each one's symbol goes in its box.
#include "symbology.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <zint.h>

namespace labelgen {

namespace {

// Quiet zones in modules, as each symbology's standard asks: GS1's for the EAN/UPC family
// (EAN-8 7 each side, UPC-A 9, UPC-E 9 left and 7 right), 10 for Code 128, GS1-128, ITF-14 and
// Code 39; one module around a DataMatrix and two around a PDF417.
constexpr SymbologyInfo TABLE[] = {
    // id, key, name, zint, matrix, fixed modules, quiet left, right, min module mm, row
    // modules, gs1, zbar reads
    {Symbology::Ean13, "ean13", "EAN-13", BARCODE_EANX, false, 95, EAN_QUIET_LEFT,
     EAN_QUIET_RIGHT, EAN_MIN_MODULE_MM, 1, false, true},
    {Symbology::Ean8, "ean8", "EAN-8", BARCODE_EANX_CHK, false, 67, 7, 7, EAN_MIN_MODULE_MM, 1,
     false, true},
    {Symbology::UpcA, "upca", "UPC-A", BARCODE_UPCA, false, 95, 9, 9, EAN_MIN_MODULE_MM, 1, false,
     true},
    {Symbology::UpcE, "upce", "UPC-E", BARCODE_UPCE, false, 51, 9, 7, EAN_MIN_MODULE_MM, 1, false,
     true},
    {Symbology::Code128, "code128", "Code 128", BARCODE_CODE128, false, 0, 10, 10, 0.191, 1,
     false, true},
    // GS1's tables for symbols scanned in logistics (cartons, pallets): X at least 0.495 mm.
    {Symbology::Gs1_128, "gs1-128", "GS1-128", BARCODE_GS1_128, false, 0, 10, 10, 0.495, 1, true,
     true},
    {Symbology::Itf14, "itf14", "ITF-14", BARCODE_ITF14, false, 0, 10, 10, 0.495, 1, false, true},
    {Symbology::Code39, "code39", "Code 39", BARCODE_CODE39, false, 0, 10, 10, 0.191, 1, false,
     true},
    {Symbology::DataMatrix, "datamatrix", "DataMatrix", BARCODE_DATAMATRIX, true, 0, 1, 1, 0.191,
     1, false, false},
    // GS1's table for healthcare items not scanned at a till: X at least 0.254 mm.
    {Symbology::Gs1DataMatrix, "gs1-datamatrix", "GS1 DataMatrix", BARCODE_DATAMATRIX, true, 0, 1,
     1, 0.254, 1, true, false},
    {Symbology::Pdf417, "pdf417", "PDF417", BARCODE_PDF417, true, 0, 2, 2, 0.191, 3, false,
     false},
};

}  // namespace

std::span<const SymbologyInfo> symbologies() { return TABLE; }

const SymbologyInfo& symbology_info(Symbology s) {
    for (const SymbologyInfo& info : TABLE) {
        if (info.id == s) return info;
    }
    throw std::logic_error("symbology_info: no such symbology");
}

const SymbologyInfo* find_symbology(const Text& key) {
    if (key.is_null) return &TABLE[0];
    if (!key.is_text) return nullptr;
    for (const SymbologyInfo& info : TABLE) {
        if (info.key == key.value) return &info;
    }
    return nullptr;
}

std::string symbology_values() {
    std::string out;
    for (std::size_t i = 0; i < std::size(TABLE); ++i) {
        if (i > 0) out += i + 1 == std::size(TABLE) ? " and " : ", ";
        out += "\"" + std::string(TABLE[i].key) + "\"";
    }
    return out;
}

BarsGeometry bars_geometry(Symbology s, int modules) {
    const SymbologyInfo& info = symbology_info(s);
    BarsGeometry g;
    g.quiet_left = info.matrix ? 0.0 : info.quiet_left;
    g.quiet_right = info.matrix ? 0.0 : info.quiet_right;
    g.min_module_mm = info.min_module_mm;
    g.matrix = info.matrix;
    const int across = modules > 0 ? modules : info.fixed_modules;
    if (across > 0) g.modules = across;
    return g;
}

BarcodePlacement place_symbol(Symbology s, const EncodedSymbol& symbol, double x, double y,
                              double w, double h, double rot, const DotGrid& grid) {
    const SymbologyInfo& info = symbology_info(s);
    if (!info.matrix) return place_barcode(x, y, w, h, rot, grid, bars_geometry(s, symbol.width));

    // The symbol with its quiet zone all around, in modules.
    const double q = info.quiet_left;
    const double across = symbol.width + 2.0 * q;
    const double up = symbol.rows * info.row_modules + 2.0 * q;
    BarcodePlacement p;
    p.rot = rot;
    p.dot_pt = grid.on() ? grid.dot : 0.0;
    p.geometry = bars_geometry(s, static_cast<int>(across));
    double module = std::min(w / across, h / up);
    const bool right_angle = rot == 0.0 || rot == 90.0 || rot == 180.0 || rot == 270.0;
    if (grid.on() && right_angle) {
        // The whole number of dots nearest to the module that fills the box, as for a QR code.
        const long dots = std::clamp<long>(std::lround(module / grid.dot), 1, 1L << 20);
        p.module_dots = static_cast<int>(dots);
        module = static_cast<double>(dots) * grid.dot;
        x = grid.x(x);
        y = grid.y(y);
    }
    p.rect = {x, y, across * module, up * module};
    p.frame = barcode_frame(x, y, p.rect.width, p.rect.height, rot);
    return p;
}

}  // namespace labelgen
