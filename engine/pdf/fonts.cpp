// Metrics of the two standard fonts and the UTF-8 to WinAnsi mapping that both measuring and
// drawing go through, so that a measured text is exactly the text drawn.
#include "fonts.hpp"

#include <array>
#include <cstdint>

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

namespace detail {

// Stopping at the longest well-formed prefix keeps a truncated sequence from swallowing the
// character after it.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        ++pos;
        return 0xFFFD;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 1; k < length; ++k, ++i) {
        const unsigned char first = k == 1 ? lo : 0x80, last = k == 1 ? hi : 0xBF;
        if (i >= s.size() || byte(i) < first || byte(i) > last) {
            pos = i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i) & 0x3Fu);
    }
    pos = i;
    return cp;
}

}  // namespace detail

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

std::string to_winansi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) out += to_winansi_byte(detail::decode_utf8(utf8, pos));
    return out;
}

}  // namespace pdf
