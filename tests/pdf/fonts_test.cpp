// Tests of the standard-font metrics and the UTF-8 to WinAnsi mapping.
#include <gtest/gtest.h>

#include <string>

#include "pdf/fonts.hpp"

namespace {

using pdf::Font;

// Pins single glyph widths, the text widths built from them and the conversion of UTF-8 text to
// the one-byte codes that those widths are looked up by. Widths are in thousandths of the font
// size, and a code without a glyph, such as 0x81 or a newline, has width 0.
TEST(FontsTest, GlyphWidthsMatchTheStandardMetrics) {
    struct Case {
        Font font;
        unsigned char code;
        int width;
    };
    const Case cases[] = {
        {Font::Helvetica, ' ', 278},      {Font::Helvetica, 'A', 667},
        {Font::Helvetica, 'W', 944},      {Font::Helvetica, 'i', 222},
        {Font::Helvetica, '\'', 191},     {Font::Helvetica, 0x80, 556},   // Euro
        {Font::Helvetica, 0x97, 1000},    {Font::Helvetica, 0xA0, 278},   // emdash, no-break space
        {Font::Helvetica, 0xAD, 333},     {Font::Helvetica, 0xE7, 500},   // soft hyphen, ccedilla
        {Font::HelveticaBold, 'A', 722},  {Font::HelveticaBold, 'i', 278},
        {Font::HelveticaBold, '@', 975},  {Font::HelveticaBold, 0xB5, 611},  // mu
        {Font::Helvetica, 0x81, 0},       {Font::Helvetica, 0x7F, 0},
        {Font::HelveticaBold, '\n', 0},
    };
    for (const Case& c : cases) {
        // The cast prints the code as a number; an unsigned char would be streamed as a raw
        // character.
        EXPECT_EQ(pdf::glyph_width(c.font, c.code), c.width)
            << pdf::font_name(c.font) << " code " << int(c.code);
    }
}

TEST(FontsTest, TextWidthSumsGlyphsAtTheSize) {
    // No kerning between the pair: 944 + 222 = 1166 thousandths, at size 10 a width of 11.66.
    EXPECT_DOUBLE_EQ(pdf::text_width(Font::Helvetica, "Wi", 10), (944 + 222) * 10 / 1000.0);
    EXPECT_DOUBLE_EQ(pdf::text_width(Font::HelveticaBold, "Wi", 7.5), (944 + 278) * 7.5 / 1000.0);
    EXPECT_DOUBLE_EQ(pdf::text_width(Font::Helvetica, "", 12), 0.0);
    EXPECT_EQ(pdf::font_name(Font::Helvetica), "Helvetica");
    EXPECT_EQ(pdf::font_name(Font::HelveticaBold), "Helvetica-Bold");
}

TEST(FontsTest, ToWinAnsi) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string winansi;
    };
    // A valid character outside WinAnsi gives one '?', however many bytes it takes. In malformed
    // input, a cut-off but so far valid prefix gives one '?' (E2 82), while bytes that can't begin
    // or continue a sequence give one each: ED may not be followed by A0, hence three for ED A0
    // 80. A new row's hex escape must not be followed by a hex digit, which it would swallow; 'z'
    // and 'o' end it.
    const Case cases[] = {
        {"printable ASCII", "Hello, World ~{}", "Hello, World ~{}"},
        {"Latin-1 letters", "ção", "\xE7\xE3o"},
        {"no-break space and y diaeresis", "\u00A0\u00FF", "\xA0\xFF"},
        {"euro", "€", "\x80"},
        {"cp1252 specials", "‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ",
         "\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96\x97\x98\x99"
         "\x9A\x9B\x9C\x9E\x9F"},
        {"outside WinAnsi", "Ł", "?"},
        {"outside the BMP", "a😀b", "a?b"},
        {"control characters and DEL", "a\tb\nc\x7F", "a?b?c?"},
        {"C1 control", "\u0085", "?"},
        {"invalid byte", "a\xFFz", "a?z"},
        {"truncated sequence keeps the next character", "\xE2\x82z", "?z"},
        {"overlong encoding", "\xC0\xAF", "??"},
        {"encoded surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(pdf::to_winansi(c.utf8), c.winansi) << c.name;
}

}  // namespace
