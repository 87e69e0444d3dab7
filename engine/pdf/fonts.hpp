// The two standard fonts the engine draws with, their WinAnsi widths and the UTF-8 to WinAnsi
// mapping used both to measure and to draw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pdf {

enum class Font { Helvetica, HelveticaBold };

// The font's PostScript name ("Helvetica", "Helvetica-Bold").
std::string_view font_name(Font f);

// Advance width of one WinAnsi code, in 1/1000 of the font size. Codes without a glyph give 0.
int glyph_width(Font f, unsigned char code);

// Width of WinAnsi-encoded `text` at `size_pt`, in points.
double text_width(Font f, std::string_view winansi, double size_pt);

// The WinAnsi bytes for UTF-8 `utf8`: one byte per code point; a code point that WinAnsi
// cannot show becomes '?', and so does each ill-formed sequence (its longest well-formed start,
// as utf8::next_code_point_by_subpart steps over it).
std::string to_winansi(std::string_view utf8);

// The WinAnsi byte for code point `cp`, '?' when WinAnsi cannot show it.
char to_winansi_char(char32_t cp);

}  // namespace pdf
