// EAN-13 barcodes: the value cleaned to digits with a recomputed check digit, the bars from
// zint's vector output scaled into the layout's box, turned as the layout asks.
#include <zint.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "drawing.hpp"
#include "pdf/canvas.hpp"
#include "placement.hpp"
#include "run_listener.hpp"

namespace labelgen {

namespace {

struct SymbolDelete {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using SymbolPtr = std::unique_ptr<zint_symbol, SymbolDelete>;

bool is_ascii_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Fills the bars of `full_code` into the box with lower-left (x_pt, y_pt), each bar
// `reduction_pt` inside its place on both edges.
void draw_bars(pdf::Canvas& c, const std::string& full_code, double x_pt, double y_pt,
               double width_pt, double height_pt, double reduction_pt) {
    // One symbol per thread, cleared between barcodes: ZBarcode_Create allocates and clears
    // all 30 KB of it (its module rows for the tallest symbols), which cost more than zint's
    // encoding of the 13 digits; ZBarcode_Clear clears the one row an EAN-13 used. The height is
    // put back too, as the encoder writes the height it chose into the symbol.
    thread_local const SymbolPtr kept(ZBarcode_Create());
    thread_local const float created_height = kept ? kept->height : 0.0f;
    if (!kept) throw std::bad_alloc();
    zint_symbol* const symbol = kept.get();
    ZBarcode_Clear(symbol);
    symbol->height = created_height;
    symbol->symbology = BARCODE_EANX;
    // We print our own digits under the whole box, so zint leaves out its text and with it the
    // guard bars' descent into the text: every bar spans the full height of the box.
    symbol->show_hrt = 0;
    symbol->guard_descent = 0.0f;
    // zint checks the 13th digit against its own computation: a disagreement fails loudly.
    const int rc = ZBarcode_Encode_and_Buffer_Vector(
        symbol, reinterpret_cast<const unsigned char*>(full_code.data()),
        static_cast<int>(full_code.size()), 0);
    if (rc >= ZINT_ERROR) {
        throw Error("EAN-13 barcode for " + full_code + ": " + symbol->errtxt);
    }
    if (!symbol->vector || !symbol->vector->rectangles) {
        throw std::logic_error("zint gave no bars for EAN-13 " + full_code);
    }

    // zint's frame has y downwards and includes quiet zones; the box is the bars' own extent.
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;
    for (const zint_vector_rect* r = symbol->vector->rectangles; r; r = r->next) {
        min_x = std::min(min_x, static_cast<double>(r->x));
        min_y = std::min(min_y, static_cast<double>(r->y));
        max_x = std::max(max_x, static_cast<double>(r->x) + r->width);
        max_y = std::max(max_y, static_cast<double>(r->y) + r->height);
    }
    const double sx = width_pt / (max_x - min_x);
    const double sy = height_pt / (max_y - min_y);

    c.set_fill_gray(0.0);
    for (const zint_vector_rect* r = symbol->vector->rectangles; r; r = r->next) {
        const double top = static_cast<double>(r->y);
        const double h = static_cast<double>(r->height);
        c.fill_rect(x_pt + (static_cast<double>(r->x) - min_x) * sx + reduction_pt,
                    y_pt + (max_y - (top + h)) * sy,
                    static_cast<double>(r->width) * sx - 2.0 * reduction_pt, h * sy);
    }
}

std::string ascii_digits(std::string_view val) {
    std::string digits;
    for (char ch : val) {
        if (is_ascii_digit(ch)) digits += ch;
    }
    return digits;
}

// The 12 digits without check digit of a value whose ASCII digits are `digits`, or none.
std::optional<std::string> base12_of(const std::string& digits) {
    if (digits.size() == 12) return digits;
    if (digits.size() == 13) return digits.substr(0, 12);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> _sanitize_ean13(std::string_view val) {
    return base12_of(ascii_digits(val));
}

std::optional<std::string> _ean13_full_from_base12(std::string_view base12) {
    if (base12.size() != 12 || !std::all_of(base12.begin(), base12.end(), is_ascii_digit)) {
        return std::nullopt;
    }
    int sum = 0;
    for (std::size_t i = 0; i < 12; ++i) {
        sum += (base12[i] - '0') * (i % 2 == 0 ? 1 : 3);
    }
    const int check = (10 - sum % 10) % 10;
    return std::string(base12) + static_cast<char>('0' + check);
}

void draw_ean13(pdf::Canvas& c, std::string_view value, double x_pt, double y_pt,
                double width_pt, double height_pt, bool human_readable,
                const Number& rotate_deg, bool hr_bold, double hr_font_size,
                RunListener* listener, const DotGrid& grid) {
    const std::string digits = ascii_digits(value);
    std::string full_code;
    if (const auto base = base12_of(digits)) {
        full_code = _ean13_full_from_base12(*base).value_or("");
    }
    const double rot = barcode_angle(rotate_deg);
    if (listener) listener->barcode_drawn(value, digits, full_code);
    // Without 12 or 13 digits there is nothing worth drawing: bars of some other value would
    // scan as a wrong article.
    if (full_code.empty()) return;

    // The symbol is drawn at (ox, oy) in the barcode's own frame (placement.hpp); unturned,
    // that is the page itself.
    // With a printer resolution, on its dot grid (placement.hpp).
    const BarcodePlacement placed = place_barcode(x_pt, y_pt, width_pt, height_pt, rot, grid);
    const BarcodeFrame& frame = placed.frame;
    width_pt = placed.rect.width;
    double ox = 0.0, oy = 0.0;
    c.save_state();
    if (rot == 0.0) {
        ox = frame.ox;
        oy = frame.oy;
    } else {
        c.translate(frame.ox, frame.oy);
        c.rotate(rot);
    }
    draw_bars(c, full_code, ox, oy, width_pt, height_pt, placed.bar_reduction_pt());
    if (human_readable) {
        draw_text(c, full_code, ox + width_pt / 2.0, oy - mm(EAN_DIGITS_DROP_MM), hr_font_size,
                  hr_bold, "center");
    }
    c.restore_state();
}

}  // namespace labelgen
