// The barcode symbologies beyond EAN-13 (see symbol.hpp): encoded with zint, whose modules
// are drawn by this program itself, so that a linear symbol's module lies on the printer's
// dots as EAN-13's does and a matrix symbol's on whole pixels as a QR code's does.
#include "symbol.hpp"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "drawing.hpp"
#include "errors.hpp"
#include "pdf/canvas.hpp"
#include "run_listener.hpp"

namespace labelgen {

namespace {

// ITF-14's bearer bars above and below its bars, across its quiet zones too, in modules: GS1
// asks for at least twice the narrow bar; zint's and most printers' 5 keeps a scan line that
// runs off the top or bottom of the bars from reading a short code.
constexpr double ITF_BEARER_MODULES = 5.0;

// On a printer's dots, how far inside the grid a matrix symbol's raster is drawn, in dots, for
// the same reason as a QR code's (qr.cpp): an edge a hair outside its dot line widens the image
// by a dot under MuPDF.
constexpr double IMAGE_INSET_DOTS = 0.25;

struct SymbolDelete {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using SymbolPtr = std::unique_ptr<zint_symbol, SymbolDelete>;

// One zint symbol per thread, as draw_ean13 keeps: ZBarcode_Create allocates and clears all
// 30 KB of it, which cost a Code 128 page 31,000 instructions (callgrind), more than zint's
// encoding of its 21 characters. Each barcode starts from the settings it was created with
// (every field before the output, copied back into itself: its colour pointers point into it)
// with the modules of the one before cleared by ZBarcode_Clear.
struct KeptSymbol {
    SymbolPtr symbol;
    unsigned char settings[offsetof(zint_symbol, text)];
};

KeptSymbol& kept() {
    thread_local KeptSymbol k;
    return k;
}

zint_symbol* kept_symbol() {
    KeptSymbol& k = kept();
    if (!k.symbol) {
        k.symbol.reset(ZBarcode_Create());
        if (!k.symbol) throw std::bad_alloc();
        std::memcpy(k.settings, k.symbol.get(), sizeof k.settings);
    } else {
        ZBarcode_Clear(k.symbol.get());
        std::memcpy(static_cast<void*>(k.symbol.get()), k.settings, sizeof k.settings);
    }
    return k.symbol.get();
}

void drop_kept_symbol() { kept().symbol.reset(); }

bool all_digits(std::string_view v) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [](char ch) {
               return ch >= '0' && ch <= '9';
           });
}

// GS1's check digit of `data` (digits): weights 3 and 1 alternating from the right.
char gs1_check_digit(std::string_view data) {
    int sum = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const int weight = (data.size() - 1 - i) % 2 == 0 ? 3 : 1;
        sum += (data[i] - '0') * weight;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// The value as a message shows it: quoted, or by its length when long.
std::string shown(std::string_view value) {
    if (value.size() > 48) return "a value of " + std::to_string(value.size()) + " bytes";
    std::string out = "\"";
    for (char ch : value) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F) {
            static constexpr char HEX[] = "0123456789ABCDEF";
            out += "\\x";
            out += HEX[u >> 4];
            out += HEX[u & 15];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

[[noreturn]] void refuse(const SymbologyInfo& info, std::string_view value,
                         const std::string& reason) {
    throw Error(std::string(info.name) + " cannot encode " + shown(value) + ": " + reason);
}

// zint's reason without its number ("Error 259: Invalid data length for AI (01)"), in the
// words of this program's messages.
std::string reason_of(const char* errtxt) {
    std::string r = errtxt;
    if (const std::size_t colon = r.find(": "); colon != std::string::npos &&
                                                 (r.rfind("Error ", 0) == 0 ||
                                                  r.rfind("Warning ", 0) == 0)) {
        r = r.substr(colon + 2);
    }
    static constexpr std::pair<std::string_view, std::string_view> WORDS[] = {
        {"Bad checksum '", "wrong check digit '"},
        {"Invalid character in input data (ISO/IEC 8859-1 only)",
         "a character outside Latin-1 (ISO 8859-1), the most it holds"},
        {"Invalid character in data", "a character it cannot hold"},
        {"Input too long", "too long"},
        {"Data does not start with an AI", "GS1 data starts with an application identifier "
                                           "in parentheses, such as (01)"},
        {"Empty data field in input data", "an application identifier without data"},
        {"Invalid AI in input data", "an application identifier GS1 does not define"},
        {"Invalid data length for AI", "data of the wrong length for AI"},
        {": Invalid ", ": invalid "},
    };
    for (const auto& [from, to] : WORDS) {
        if (const std::size_t at = r.find(from); at != std::string::npos) {
            r.replace(at, from.size(), to);
        }
    }
    if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z')) {
        r[0] = static_cast<char>(r[0] - 'A' + 'a');
    }
    return r;
}

// The data zint is given for `value`, after the rules this program holds beyond zint's own:
// digit counts and the check digit it verifies itself.
std::string prepared(const SymbologyInfo& info, std::string_view value) {
    auto digits_of = [&](std::initializer_list<std::size_t> counts, const char* counts_text) {
        if (!all_digits(value) ||
            std::find(counts.begin(), counts.end(), value.size()) == counts.end()) {
            refuse(info, value, std::string("its value must be ") + counts_text);
        }
    };
    switch (info.id) {
        case Symbology::Ean8: {
            digits_of({7, 8}, "7 digits, or 8 with the check digit");
            const char check = gs1_check_digit(value.substr(0, 7));
            if (value.size() == 8 && value[7] != check) {
                refuse(info, value,
                       std::string("check digit ") + value[7] + " is wrong, " + check +
                           " expected");
            }
            return std::string(value.substr(0, 7)) + check;
        }
        case Symbology::UpcA:
            digits_of({11, 12}, "11 digits, or 12 with the check digit");
            break;
        case Symbology::UpcE:
            digits_of({6, 7, 8},
                      "6 digits, 7 with the number system (0 or 1) before them, or 8 with the "
                      "check digit after them");
            if (value.size() >= 7 && value[0] != '0' && value[0] != '1') {
                refuse(info, value, "its number system (the first of 7 or 8 digits) must be 0 or 1");
            }
            break;
        case Symbology::Itf14: {
            digits_of({13, 14}, "13 digits, or 14 with the check digit");
            const char check = gs1_check_digit(value.substr(0, 13));
            if (value.size() == 14 && value[13] != check) {
                refuse(info, value,
                       std::string("check digit ") + value[13] + " is wrong, " + check +
                           " expected");
            }
            return std::string(value.substr(0, 13));
        }
        case Symbology::Code39:
            // zint would take small letters as capitals: the bars would scan as other text.
            for (char ch : value) {
                if (ch >= 'a' && ch <= 'z') {
                    refuse(info, value,
                           std::string("it holds no small letters ('") + ch +
                               "'): write the value in capitals, or use \"code128\"");
                }
            }
            break;
        case Symbology::Gs1_128:
        case Symbology::Gs1DataMatrix:
            if (value.empty() || value[0] != '(') {
                refuse(info, value,
                       "GS1 data starts with an application identifier in parentheses, such as "
                       "(01)07891234567895");
            }
            break;
        default: break;
    }
    return std::string(value);
}

}  // namespace

EncodedSymbol encode_symbol(Symbology s, std::string_view value) {
    const SymbologyInfo& info = symbology_info(s);
    if (s == Symbology::Ean13) throw std::logic_error("encode_symbol: EAN-13 draws on its own");
    const std::string data = prepared(info, value);

    zint_symbol* const symbol = kept_symbol();
    symbol->symbology = info.zint;
    symbol->input_mode = info.gs1 ? (GS1_MODE | GS1PARENS_MODE) : UNICODE_MODE;
    // A square DataMatrix: the rectangular sizes suit a narrow strip, which a layout's box for a
    // two-dimensional code rarely is. Its codewords by the standard's own look-ahead rule
    // (FAST_MODE), not zint's search for the fewest: a 45-character URL took 33 µs against 14,
    // and GS1 data 21 against 5 (more than the rest of a label page), and gave a symbol of the
    // same size for every value tried (URLs, GS1 data, UTF-8 text).
    if (info.zint == BARCODE_DATAMATRIX) {
        symbol->option_3 = DM_SQUARE;
        symbol->input_mode |= FAST_MODE;
    }
    symbol->show_hrt = 1;
    const int rc = ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char*>(data.data()),
                                   static_cast<int>(data.size()));
    // A symbol zint makes but calls non-compliant (a GS1 check digit that is wrong) is refused
    // too: scanners at a goods-in would reject it. An ECI that zint adds for UTF-8 beyond
    // Latin-1 is how DataMatrix and PDF417 carry such text.
    if (rc >= ZINT_WARN_NONCOMPLIANT) {
        const std::string reason = reason_of(symbol->errtxt);
        // A symbol zint gave up on may hold modules beyond the rows it counts, which
        // ZBarcode_Clear would not clear: the next barcode starts from a new one.
        if (rc >= ZINT_ERROR) drop_kept_symbol();
        refuse(info, value, reason);
    }
    if (symbol->rows <= 0 || symbol->width <= 0) {
        throw std::logic_error("zint gave no modules for " + std::string(info.name));
    }

    EncodedSymbol out;
    out.rows = symbol->rows;
    out.width = symbol->width;
    out.dark.resize(static_cast<std::size_t>(out.rows) * static_cast<std::size_t>(out.width));
    for (int r = 0; r < out.rows; ++r) {
        for (int col = 0; col < out.width; ++col) {
            out.dark[static_cast<std::size_t>(r) * static_cast<std::size_t>(out.width) +
                     static_cast<std::size_t>(col)] =
                (symbol->encoded_data[r][col >> 3] >> (col & 7)) & 1;
        }
    }
    if (!info.matrix) {
        out.text = reinterpret_cast<const char*>(symbol->text);
        // ITF-14 carries a GTIN-14, which its line shows with the identifier of one.
        if (s == Symbology::Itf14) out.text = "(01)" + out.text;
    }
    return out;
}

void draw_symbol(pdf::Canvas& c, Symbology s, std::string_view value, double x_pt, double y_pt,
                 double width_pt, double height_pt, bool human_readable, const Number& rotate_deg,
                 bool hr_bold, double hr_font_size, RunListener* listener, const DotGrid& grid) {
    const SymbologyInfo& info = symbology_info(s);
    const double rot = barcode_angle(rotate_deg);
    const EncodedSymbol symbol = encode_symbol(s, value);
    const BarcodePlacement placed =
        place_symbol(s, symbol, x_pt, y_pt, width_pt, height_pt, rot, grid);
    const bool text = human_readable && !info.matrix;
    if (listener) {
        listener->symbol_drawn({info.key, text ? std::string_view(symbol.text) : std::string_view(),
                              symbol.width, symbol.rows, placed});
    }
    const PlacedRect& r = placed.rect;
    if (r.width > MAX_PAGE_SIDE_PT || r.height > MAX_PAGE_SIDE_PT) {
        throw Error(std::string(info.name) + " symbol of " + pdf::format_number(r.width) + " x " +
                    pdf::format_number(r.height) +
                    " pt is larger than the largest PDF page side (" +
                    pdf::format_number(MAX_PAGE_SIDE_PT) + " pt)");
    }
    if (r.width < 1.0 || r.height < 1.0) return;

    c.save_state();
    double ox = 0.0, oy = 0.0;
    if (rot == 0.0) {
        ox = placed.frame.ox;
        oy = placed.frame.oy;
    } else {
        c.translate(placed.frame.ox, placed.frame.oy);
        c.rotate(rot);
    }
    const double m = placed.module_pt();
    if (!info.matrix) {
        double bar_y = oy;
        double bar_h = r.height;
        c.set_fill_gray(0.0);
        if (s == Symbology::Itf14) {
            // Bearer bars above and below, over the quiet zones as well; the bars between.
            const double bearer = std::min(ITF_BEARER_MODULES * m, r.height / 4.0);
            const double x0 = ox - info.quiet_left * m;
            const double span = r.width + (info.quiet_left + info.quiet_right) * m;
            c.fill_rect(x0, oy, span, bearer);
            c.fill_rect(x0, oy + r.height - bearer, span, bearer);
            bar_y += bearer;
            bar_h -= 2.0 * bearer;
        }
        // The bars as one row of an image mask stretched over them, in place of a rectangle
        // each: a Code 128 of 21 characters has 70 bars, whose four numbers each cost its page
        // 56,000 instructions of formatting and 1.7 KB more for deflate to work through
        // (callgrind). On the printer's dots a pixel is a quarter dot, so that each bar edge
        // lies BAR_WIDTH_REDUCTION_DOTS inside its place as a rectangle's would; without a
        // grid, where no edge is reduced, a pixel is a module.
        const int px_per_module =
            placed.on_dots()
                ? placed.module_dots * static_cast<int>(std::lround(1.0 / BAR_WIDTH_REDUCTION_DOTS))
                : 1;
        const int reduction_px = placed.on_dots() ? 1 : 0;
        const int w_px = symbol.width * px_per_module;
        thread_local std::vector<std::uint8_t> bits;
        bits.assign((static_cast<std::size_t>(w_px) + 7) / 8, 0xFF);
        for (int col = 0; col < symbol.width;) {
            if (!symbol.at(0, col)) {
                ++col;
                continue;
            }
            int end = col;
            while (end < symbol.width && symbol.at(0, end)) ++end;
            for (int p = col * px_per_module + reduction_px;
                 p < end * px_per_module - reduction_px; ++p) {
                bits[static_cast<std::size_t>(p) / 8] &=
                    static_cast<std::uint8_t>(~(0x80u >> (p % 8)));
            }
            col = end;
        }
        c.draw_inline_mask(bits.data(), w_px, 1, ox, bar_y, r.width, bar_h);
        if (text) {
            draw_text(c, symbol.text, ox + r.width / 2.0, oy - mm(EAN_DIGITS_DROP_MM),
                      hr_font_size, hr_bold, "center");
        }
        c.restore_state();
        return;
    }

    // A matrix symbol: an image mask of one pixel a module and its quiet zone, stretched over
    // the box, whose every module is the same whole number of printer dots on the dots. A grey
    // raster of the box's pixels cost a DataMatrix page 3 KB of bytes for deflate (its modules
    // are too few pixels wide for the run-length code to halve them) and 60,000 instructions.
    const int q = static_cast<int>(info.quiet_left);
    const int w_px = symbol.width + 2 * q;
    const int h_px = symbol.rows * info.row_modules + 2 * q;
    const std::size_t row_bytes = (static_cast<std::size_t>(w_px) + 7) / 8;
    thread_local std::vector<std::uint8_t> bits;
    bits.assign(row_bytes * static_cast<std::size_t>(h_px), 0xFF);
    for (int row = 0; row < symbol.rows; ++row) {
        std::uint8_t* line =
            bits.data() + static_cast<std::size_t>(q + row * info.row_modules) * row_bytes;
        for (int col = 0; col < symbol.width; ++col) {
            if (!symbol.at(row, col)) continue;
            const int p = q + col;
            line[p / 8] &= static_cast<std::uint8_t>(~(0x80u >> (p % 8)));
        }
        for (int k = 1; k < info.row_modules; ++k) {
            std::copy_n(line, row_bytes, line + static_cast<std::size_t>(k) * row_bytes);
        }
    }
    const double inset = placed.module_dots > 0 ? IMAGE_INSET_DOTS * grid.dot : 0.0;
    c.set_fill_gray(0.0);
    c.draw_inline_mask(bits.data(), w_px, h_px, ox + inset, oy + inset, r.width - 2.0 * inset,
                       r.height - 2.0 * inset);
    c.restore_state();
}

}  // namespace labelgen
