// Drawing one line of text in a built-in font: choice of weight, truncation and alignment.
#include "drawing.hpp"
#include "pdf/canvas.hpp"
#include "placement.hpp"
#include "pdf/fonts.hpp"

namespace labelgen {

namespace {

// Width of s in 1/1000 of the font size, summed as whole numbers so that the width of every
// prefix is computed exactly the same way as the width of the whole.
long units_of(pdf::Font f, std::string_view s) {
    long units = 0;
    for (char ch : s) units += pdf::glyph_width(f, static_cast<unsigned char>(ch));
    return units;
}

double units_to_pt(long units, double font_size) {
    return static_cast<double>(units) * font_size / 1000.0;
}

}  // namespace

void draw_text(pdf::Canvas& c, std::string_view text, double x_pt, double y_pt, double font_size,
               bool bold, std::string_view align, std::optional<double> max_width_pt,
               RunListener* listener) {
    const pdf::Font font = bold ? pdf::Font::HelveticaBold : pdf::Font::Helvetica;
    c.set_font(font, font_size);

    // One WinAnsi byte per code point: dropping the last byte drops the last character.
    std::string s = pdf::to_winansi(text);
    long units = units_of(font, s);

    std::size_t chars_lost = 0;
    if (max_width_pt && *max_width_pt != 0.0 && !s.empty()) {
        const std::size_t whole = s.size();
        while (!s.empty() && units_to_pt(units, font_size) > *max_width_pt) {
            units -= pdf::glyph_width(font, static_cast<unsigned char>(s.back()));
            s.pop_back();
        }
        chars_lost = whole - s.size();
    }
    if (listener) listener->text_drawn(text, s, chars_lost);

    const double w = units_to_pt(units, font_size);
    const double x = text_start(x_pt, w, align);
    if (listener) listener->text_placed(x, y_pt, w, font_size);
    c.show_text(x, y_pt, s);
}

}  // namespace labelgen
