// draw_text: weight, alignment on the anchor, truncation at the width limit.
#include <gtest/gtest.h>

#include "content_ops.hpp"
#include "drawing.hpp"
#include "pdf/canvas.hpp"

namespace {

using testsupport::shown_texts;
using testsupport::ShownText;

ShownText draw_one(std::string_view text, double x, double size, bool bold,
                   std::string_view align, std::optional<double> limit = std::nullopt) {
    pdf::Canvas c;
    labelgen::draw_text(c, text, x, 50.0, size, bold, align, limit);
    auto texts = shown_texts(c.content());
    EXPECT_EQ(texts.size(), 1u) << c.content();
    return texts.empty() ? ShownText{} : texts[0];
}

TEST(DrawText, WeightSelectsTheFont) {
    EXPECT_EQ(draw_one("a", 10, 12, false, "left").font, 1);
    const ShownText bold = draw_one("a", 10, 12, true, "left");
    EXPECT_EQ(bold.font, 2);
    EXPECT_EQ(bold.size_pt, 12);
}

TEST(DrawText, AlignmentIsExactAndCaseSensitive) {
    // "WW" is 2 x 944 / 1000 x 10 = 18.88 points wide in Helvetica at 10 points.
    const struct {
        const char* align;
        double x;
    } cases[] = {{"left", 100}, {"center", 90.56}, {"right", 81.12},
                 {"Center", 100}, {"RIGHT", 100},  {"middle", 100}, {"", 100}};
    for (const auto& c : cases) {
        EXPECT_NEAR(draw_one("WW", 100, 10, false, c.align).x_pt, c.x, 1e-4) << c.align;
    }
}

TEST(DrawText, TruncationDropsCodePointsUntilTheTextFits) {
    const struct {
        std::string text;
        std::optional<double> limit;
        std::string drawn;
    } cases[] = {
        {"WW", 18.88, "WW"},        // exactly as wide as the limit: stays whole
        {"WW", 18.87, "W"},
        {"WWW", std::nullopt, "WWW"},
        {"WWW", 0.0, "WWW"},        // 0 means no limit
        {"WWW", -1.0, ""},          // a negative limit empties every text
        {"W", 5.0, ""},             // a single character wider than the limit
        {"ação", 11.0, "a\xe7"},     // one code point at a time, never a byte of one
        {"", 5.0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(draw_one(c.text, 0, 10, false, "left", c.limit).text, c.drawn) << c.text;
    }
}

TEST(DrawText, TruncatedRightAlignedTextEndsAtTheAnchor) {
    // "Wi" = (944 + 222) / 100 = 11.66 points; the limit leaves those two of "Wide".
    const ShownText t = draw_one("Wide", 100, 10, false, "right", 12.0);
    EXPECT_EQ(t.text, "Wi");
    EXPECT_NEAR(t.x_pt, 100 - 11.66, 1e-4);
}

TEST(DrawText, CharactersNoFontHasAreMeasuredAndDrawnAsQuestionMarks) {
    // '?' is 556 units in Helvetica, so the parcel sign right-aligned at 100 starts at 94.44.
    const ShownText t = draw_one("\xF0\x9F\x93\xA6", 100, 10, false, "right");
    EXPECT_EQ(t.text, "?");
    EXPECT_NEAR(t.x_pt, 94.44, 1e-4);
}

TEST(DrawText, EmptyTextStillSelectsTheFontAtTheAnchor) {
    const ShownText t = draw_one("", 30, 9, true, "center");
    EXPECT_EQ(t.font, 2);
    EXPECT_EQ(t.size_pt, 9);
    EXPECT_EQ(t.x_pt, 30);
    EXPECT_EQ(t.text, "");
}

}  // namespace
