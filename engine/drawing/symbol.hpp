// Encoding and drawing a barcode of any symbology but EAN-13 (symbology.hpp has their table).
#pragma once

#include <string_view>

#include "layout.hpp"
#include "placement.hpp"
#include "symbology.hpp"

namespace pdf {
class Canvas;
}

namespace labelgen {

class RunListener;

// Encodes `value` as symbology `s` (any but EAN-13) by its rules: the EAN/UPC family and ITF-14
// take their digits with the check digit or without it (then computed); GS1 data is written
// with its identifiers in parentheses, "(01)07891234567895(10)LOTE42", each identifier known,
// its data of the right length and its check digit right; Code 128 takes any text of the
// Latin-1 range, Code 39 its capitals, digits and "-. $/+%", DataMatrix and PDF417 any UTF-8.
// Throws Error naming the symbology and the reason for a value it cannot encode.
EncodedSymbol encode_symbol(Symbology s, std::string_view value);

// Draws a barcode of symbology `s` (any but EAN-13) for `value` into the layout's box as
// draw_ean13 does; `human_readable` prints the symbol's text under a linear one (a matrix
// symbol has none). `listener` is told of the symbol (symbol_drawn). A value the symbology cannot
// encode throws Error.
void draw_symbol(pdf::Canvas& c, Symbology s, std::string_view value, double x_pt, double y_pt,
                 double width_pt, double height_pt, bool human_readable, const Number& rotate_deg,
                 bool hr_bold, double hr_font_size, RunListener* listener, const DotGrid& grid);

}  // namespace labelgen
