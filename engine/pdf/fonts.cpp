// Metrics of the two standard fonts and the UTF-8 to WinAnsi mapping that both measuring and
// drawing go through, so that a measured text is exactly the text drawn.
#include "fonts.hpp"

#include <array>
#include <cstdint>

#include "utf8.hpp"

namespace pdf {

namespace {

#include "font_widths.inc"

// The code points that WinAnsi places at 0x80..0x9F; 0 where the code has no glyph.
constexpr std::array<char32_t, 32> WIN_ANSI_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 0x88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 0x98
};

char to_winansi_byte(char32_t cp) {
    if (cp >= 0x20 && cp <= 0x7E) return static_cast<char>(cp);
    if (cp >= 0xA0 && cp <= 0xFF) return static_cast<char>(static_cast<unsigned char>(cp));
    if (cp >= 0x100) {
        for (std::size_t i = 0; i < WIN_ANSI_HIGH.size(); ++i) {
            if (WIN_ANSI_HIGH[i] == cp) return static_cast<char>(static_cast<unsigned char>(0x80 + i));
        }
    }
    return '?';
}

}  // namespace

std::string_view font_name(Font f) {
    return f == Font::HelveticaBold ? "Helvetica-Bold" : "Helvetica";
}

int glyph_width(Font f, unsigned char code) {
    return f == Font::HelveticaBold ? HELVETICA_BOLD_WIDTHS[code] : HELVETICA_WIDTHS[code];
}

double text_width(Font f, std::string_view winansi, double size_pt) {
    long units = 0;
    for (char c : winansi) units += glyph_width(f, static_cast<unsigned char>(c));
    return static_cast<double>(units) * size_pt / 1000.0;
}

char to_winansi_char(char32_t cp) { return to_winansi_byte(cp); }

std::string to_winansi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        out += to_winansi_byte(utf8::next_code_point_by_subpart(utf8, pos));
    }
    return out;
}

}  // namespace pdf
