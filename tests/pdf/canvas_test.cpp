// Tests of the page content operators and the number format.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "content_ops.hpp"
#include "pdf/canvas.hpp"
#include "pdf/document.hpp"

namespace {

using namespace std::string_literals;

TEST(CanvasTest, FormatNumber) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {1.5, "1.5"},
        {-1.25, "-1.25"},
        {14.17322834645669, "14.1732"},
        {283.46456692913, "283.4646"},
        {-3.00004, "-3"},
        {-0.00004, "0"},
        {0.99996, "1"},
        {1e-9, "0"},
        {123456.78901, "123456.789"},
        {1e15, "1000000000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(pdf::format_number(c.value), c.text) << c.value;

    std::string out = "x ";
    pdf::append_number(out, 2.50);
    EXPECT_EQ(out, "x 2.5");
}

// The number format takes a fast way for most values; whatever the way, the text is that of the
// exact binary value correctly rounded to 4 decimals. Ties of the decimal form (x.xxxx5, which
// a double holds only approximately), values next to them, integers, tiny and huge magnitudes.
TEST(CanvasTest, FormatNumberRoundsTheExactValue) {
    const auto reference = [](double v) {
        char buf[400];
        char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4).ptr;
        while (end[-1] == '0') --end;
        if (end[-1] == '.') --end;
        std::string s(buf, end);
        return s == "-0" ? std::string("0") : s;
    };
    std::uint64_t state = 42;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 11;
    };
    for (int i = 0; i < 50000; ++i) {
        const double unit = static_cast<double>(next()) / 9007199254740992.0;  // [0, 1)
        const double magnitude = std::pow(10.0, static_cast<double>(next() % 17) - 6.0);
        const double sign = (next() & 1) != 0 ? -1.0 : 1.0;
        const double tie = std::round(unit * magnitude * 1e4) / 1e4 + 0.00005;
        const double values[] = {sign * unit * magnitude, sign * tie,
                                 sign * std::nextafter(tie, 0.0), sign * std::nextafter(tie, 1e300),
                                 sign * std::round(unit * magnitude)};
        for (double v : values) {
            ASSERT_EQ(pdf::format_number(v), reference(v)) << std::hexfloat << v;
        }
    }
}

TEST(CanvasTest, NonFiniteNumberIsABug) {
    EXPECT_THROW(pdf::format_number(std::numeric_limits<double>::quiet_NaN()), std::logic_error);
    EXPECT_THROW(pdf::format_number(std::numeric_limits<double>::infinity()), std::logic_error);
}

// What a reader cannot take is refused as it is drawn, so that no damaged page is written; up to
// the limit every operand is written as it is.
TEST(CanvasTest, OperandsBeyondWhatAPdfHoldsAreRefused) {
    using Operation = void (*)(pdf::Canvas&, double);
    const std::pair<const char*, Operation> operations[] = {
        {"font size", [](pdf::Canvas& c, double v) {
             c.set_font(pdf::Font::Helvetica, v);
             c.show_text(0, 0, "x");
         }},
        {"text position", [](pdf::Canvas& c, double v) { c.show_text(0, -v, "x"); }},
        {"translation", [](pdf::Canvas& c, double v) { c.translate(v, 0); }},
        {"rectangle", [](pdf::Canvas& c, double v) { c.fill_rect(0, 0, 1, v); }},
        {"image", [](pdf::Canvas& c, double v) { c.draw_image(pdf::ImageId{1}, -v, 0, 1, 1); }},
    };
    for (const auto& [what, draw] : operations) {
        pdf::Canvas at_limit;
        draw(at_limit, pdf::MAX_NUMBER);
        EXPECT_NE(at_limit.content().find("2147483647"), std::string::npos) << what;
        pdf::Canvas beyond;
        EXPECT_THROW(draw(beyond, 2147483648.0), std::range_error) << what;
    }
}

TEST(CanvasTest, RotateWritesExactRightAngles) {
    struct Case {
        double angle_deg;
        const char* ops;
    };
    const Case cases[] = {
        {0, "1 0 0 1 0 0 cm\n"},
        {90, "0 1 -1 0 0 0 cm\n"},
        {180, "-1 0 0 -1 0 0 cm\n"},
        {270, "0 -1 1 0 0 0 cm\n"},
        {-90, "0 -1 1 0 0 0 cm\n"},
        {450, "0 1 -1 0 0 0 cm\n"},
        {360, "1 0 0 1 0 0 cm\n"},
        {30, "0.866025 0.5 -0.5 0.866025 0 0 cm\n"},
        {-45.5, "0.700909 -0.71325 0.71325 0.700909 0 0 cm\n"},
    };
    for (const Case& c : cases) {
        pdf::Canvas canvas;
        canvas.rotate(c.angle_deg);
        EXPECT_EQ(canvas.content(), c.ops) << c.angle_deg;
    }
}

TEST(CanvasTest, ShowTextEscapesStringSpecials) {
    struct Case {
        const char* name;
        std::string text;
        std::string ops;
    };
    const Case cases[] = {
        {"plain", "Hello", "BT /F1 10 Tf 1 2 Td (Hello) Tj ET\n"},
        {"parentheses and backslash", "a(b)c\\d", "BT /F1 10 Tf 1 2 Td (a\\(b\\)c\\\\d) Tj ET\n"},
        {"carriage return", "a\rb", "BT /F1 10 Tf 1 2 Td (a\\rb) Tj ET\n"},
        {"control byte", std::string("a\x01\nb"), "BT /F1 10 Tf 1 2 Td (a\\001\\012b) Tj ET\n"},
        {"high bytes stay raw", "\xE7\x80", "BT /F1 10 Tf 1 2 Td (\xE7\x80) Tj ET\n"},
        {"empty still selects the font", "", "BT /F1 10 Tf 1 2 Td () Tj ET\n"},
    };
    for (const Case& c : cases) {
        pdf::Canvas canvas;
        canvas.show_text(1, 2, c.text);
        EXPECT_EQ(canvas.content(), c.ops) << c.name;
    }
}

TEST(CanvasTest, EveryTextStatesItsFont) {
    pdf::Canvas canvas;
    canvas.set_font(pdf::Font::HelveticaBold, 6.5);
    canvas.show_text(0, 0, "a");
    canvas.save_state();
    canvas.show_text(-1.5, 3, "b");
    canvas.restore_state();
    canvas.set_font(pdf::Font::Helvetica, 12);
    canvas.show_text(0, 0, "c");
    EXPECT_EQ(canvas.content(),
              "BT /F2 6.5 Tf 0 0 Td (a) Tj ET\n"
              "q\nBT /F2 6.5 Tf -1.5 3 Td (b) Tj ET\nQ\n"
              "BT /F1 12 Tf 0 0 Td (c) Tj ET\n");
}

// A part drawn once and appended to many pages is on each page as if drawn there: its
// operators after the page's own, and the fonts and images it uses among the page's, so that
// the page's resources name them.
TEST(CanvasTest, AnAppendedPartBringsItsFontsAndImages) {
    pdf::Canvas part;
    part.set_font(pdf::Font::HelveticaBold, 4);
    part.show_text(1, 2, "10");
    part.save_state();
    part.draw_image(pdf::ImageId{7}, 0, 0, 5, 5);
    part.restore_state();

    pdf::Canvas page;
    page.set_font(pdf::Font::Helvetica, 8);
    page.show_text(0, 0, "a");
    const std::string own = page.content();
    page.append(part);
    page.append(part);
    EXPECT_EQ(page.content(), own + part.content() + part.content());
    // The font the page selected is still the one its next text uses.
    page.show_text(0, 0, "b");
    EXPECT_TRUE(page.content().ends_with("BT /F1 8 Tf 0 0 Td (b) Tj ET\n")) << page.content();

    pdf::FinishedPage finished;
    pdf::PageFinisher().finish(page, finished);
    EXPECT_TRUE(finished.fonts_used[0]);
    EXPECT_TRUE(finished.fonts_used[1]);
    EXPECT_EQ(finished.images, std::vector<std::uint32_t>{7});

    // A part with a state left open would leave the page's states unbalanced.
    pdf::Canvas open;
    open.save_state();
    EXPECT_THROW(page.append(open), std::logic_error);
}

TEST(CanvasTest, GraphicsOperators) {
    pdf::Canvas canvas;
    canvas.save_state();
    canvas.translate(10.5, -2);
    canvas.set_fill_gray(0.25);
    canvas.fill_rect(0, 0, 14.17322834645669, 2);
    canvas.draw_image(pdf::ImageId{7}, 1, 2, 30, 40);
    canvas.restore_state();
    EXPECT_EQ(canvas.content(),
              "q\n1 0 0 1 10.5 -2 cm\n0.25 g\n0 0 14.1732 2 re f\n"
              "q 30 0 0 40 1 2 cm /Im7 Do Q\nQ\n");
    EXPECT_THROW(canvas.restore_state(), std::logic_error);
    EXPECT_THROW(canvas.document(), std::logic_error);
}

TEST(CanvasTest, StrokeOperators) {
    struct Case {
        const char* name;
        void (*draw)(pdf::Canvas&);
        const char* ops;
    };
    const Case cases[] = {
        {"fill rgb", [](pdf::Canvas& c) { c.set_fill_rgb(1, 0.5, 0.123456); },
         "1 0.5 0.1235 rg\n"},
        {"stroke rgb", [](pdf::Canvas& c) { c.set_stroke_rgb(0, 0, 0); }, "0 0 0 RG\n"},
        {"line width", [](pdf::Canvas& c) { c.set_line_width(0.25); }, "0.25 w\n"},
        {"hairline", [](pdf::Canvas& c) { c.set_line_width(0); }, "0 w\n"},
        {"dash", [](pdf::Canvas& c) { c.set_dash(2, 1.5); }, "[2 1.5] 0 d\n"},
        {"solid again", [](pdf::Canvas& c) { c.set_dash(0, 3); }, "[] 0 d\n"},
        {"solid when no gap", [](pdf::Canvas& c) { c.set_dash(3, 0); }, "[] 0 d\n"},
        {"line", [](pdf::Canvas& c) { c.stroke_line(1, -2.5, 14.17322834645669, 0); },
         "1 -2.5 m 14.1732 0 l S\n"},
        {"rectangle", [](pdf::Canvas& c) { c.stroke_rect(-0.00004, 2, 3, 4); },
         "0 2 3 4 re S\n"},
        {"clip with a hole", [](pdf::Canvas& c) { c.clip_even_odd({{0, 0, 100, 50}, {10, 5, 20.5, 20}}); },
         "0 0 100 50 re 10 5 20.5 20 re W* n\n"},
        {"no clip", [](pdf::Canvas& c) { c.clip_even_odd({}); }, ""},
    };
    for (const Case& c : cases) {
        pdf::Canvas canvas;
        c.draw(canvas);
        EXPECT_EQ(canvas.content(), c.ops) << c.name;
    }

    // Out-of-range arguments are bugs of the caller, not something to write into a page.
    pdf::Canvas canvas;
    EXPECT_THROW(canvas.set_fill_rgb(1.5, 0, 0), std::logic_error);
    EXPECT_THROW(canvas.set_stroke_rgb(0, -0.1, 0), std::logic_error);
    EXPECT_THROW(canvas.set_stroke_rgb(0, 0, std::numeric_limits<double>::quiet_NaN()),
                 std::logic_error);
    EXPECT_THROW(canvas.set_line_width(-1), std::logic_error);
    EXPECT_THROW(canvas.set_dash(-1, 2), std::logic_error);
    EXPECT_THROW(canvas.stroke_line(0, 0, std::numeric_limits<double>::infinity(), 0),
                 std::logic_error);
    EXPECT_EQ(canvas.content(), "");
}

TEST(CanvasTest, InlineGrayImage) {
    const std::uint8_t qr[] = {0, 255, 255, 0};
    pdf::Canvas canvas;
    canvas.draw_inline_gray(qr, 2, 2, 5, 6, 20, 20);
    EXPECT_EQ(canvas.content(),
              "q 20 0 0 20 5 6 cm\nBI /W 2 /H 2 /CS /G /BPC 8 /I false ID \x00\xFF\xFF\x00\nEI Q\n"s);

    // Bytes that spell EI would end the image early for a reader scanning for it: hex them.
    const std::uint8_t grey[] = {' ', 'E', 'I', '\n'};
    pdf::Canvas hex;
    hex.draw_inline_gray(grey, 4, 1, 0, 0, 4, 1, true);
    EXPECT_EQ(hex.content(),
              "q 4 0 0 1 0 0 cm\nBI /W 4 /H 1 /CS /G /BPC 8 /I true /F /AHx ID 2045490A>\nEI Q\n");

    // Long runs go run-length encoded: a run, literals, runs longer than one length byte holds,
    // and runs of 'E' and of 'I' side by side, which the encoding keeps apart.
    std::string runs(300, '\xFF');
    runs.replace(10, 3, "\x01\x02\x03");
    runs.replace(200, 4, "EEII");
    pdf::Canvas rl;
    rl.draw_inline_gray(reinterpret_cast<const std::uint8_t*>(runs.data()), 30, 10, 0, 0, 30, 10);
    const std::string& ops = rl.content();
    const std::string head = "q 30 0 0 10 0 0 cm\nBI /W 30 /H 10 /CS /G /BPC 8 /I false /F /RL ID ";
    ASSERT_EQ(ops.substr(0, head.size()), head);
    const std::size_t end = ops.rfind("\nEI Q\n");
    ASSERT_EQ(end + 6, ops.size());
    EXPECT_LT(end - head.size(), runs.size() / 2);
    EXPECT_EQ(ops.substr(end - 1, 1), "\x80");  // the end-of-data mark
    EXPECT_EQ(testsupport::run_length_decode(ops.substr(head.size(), end - head.size())), runs);
}

// A raster given as runs is placed byte for byte as its pixels are: single bytes (literals, up
// to and past 128 of them), runs of 2, 127, 128, 129, 256, 257 and more, repeated rows; and
// rasters whose code would not be used, which are left to the pixels.
TEST(CanvasTest, InlineRunsAreWrittenAsTheirPixelsAre) {
    std::mt19937 rng(7);
    const int lengths[] = {1, 1, 1, 1, 2, 3, 127, 128, 129, 130, 255, 256, 257, 300};
    const std::uint8_t values[] = {0x00, 0xFF, 'E', 'I', 0x80};
    std::uniform_int_distribution<std::size_t> pick_length(0, std::size(lengths) - 1);
    std::uniform_int_distribution<std::size_t> pick_value(0, std::size(values) - 1);
    std::uniform_int_distribution<int> rows(1, 4), repeats(0, 3);
    const int widths[] = {1, 2, 5, 66, 129, 700};
    int placed = 0, left = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int width = widths[static_cast<std::size_t>(trial) % std::size(widths)];
        // Two values only in most rasters, as in a QR code; all of them in some. In some, a
        // first row of single bytes only (literals of the longest kind) above plain rows.
        const std::size_t kinds = trial % 3 == 0 ? std::size(values) : 2;
        const bool with_singles = trial % 5 == 4;
        pdf::GrayRuns runs(width);
        std::vector<std::uint8_t> pixels;
        for (int r = with_singles ? 2 : rows(rng); r > 0; --r) {
            const bool singles = with_singles && r == 2;
            std::vector<std::uint8_t> row;
            while (static_cast<int>(row.size()) < width) {
                const int length = singles        ? 1
                                   : with_singles ? width
                                                  : std::min(lengths[pick_length(rng)],
                                                             width - static_cast<int>(row.size()));
                std::uint8_t v = values[pick_value(rng) % kinds];
                if (singles) v = row.size() % 2 == 0 ? 0x00 : 0xFF;
                runs.add(v, length);
                row.insert(row.end(), static_cast<std::size_t>(length), v);
            }
            const int again = with_singles && !singles ? 8 : repeats(rng);
            runs.end_row(again);
            for (int i = 0; i <= again; ++i) pixels.insert(pixels.end(), row.begin(), row.end());
        }
        const int height = static_cast<int>(pixels.size()) / width;
        pdf::Canvas from_runs, from_pixels;
        from_pixels.draw_inline_gray(pixels.data(), width, height, 1, 2, 3, 4);
        if (from_runs.draw_inline_runs(runs, 1, 2, 3, 4)) {
            ++placed;
            ASSERT_EQ(from_runs.content(), from_pixels.content()) << "trial " << trial;
        } else {
            ++left;
            EXPECT_EQ(from_runs.content(), "");
            EXPECT_EQ(from_pixels.content().find("/F /RL"), std::string::npos) << "trial " << trial;
        }
    }
    EXPECT_GT(placed, 50);
    EXPECT_GT(left, 10);

    // The row whose code is longest for its width: single pixels and pairs by turns (a QR code
    // whose modules come out one and two pixels wide), above plain rows that keep the raster's
    // code short enough to be used.
    for (const int width : {5, 6, 7, 128, 129, 300, 301, 302}) {
        pdf::GrayRuns runs(width);
        std::vector<std::uint8_t> pixels;
        for (int x = 0, i = 0; x < width; ++i) {
            const int length = std::min(i % 2 == 0 ? 1 : 2, width - x);
            const std::uint8_t v = i % 2 == 0 ? 0x00 : 0xFF;
            runs.add(v, length);
            pixels.insert(pixels.end(), static_cast<std::size_t>(length), v);
            x += length;
        }
        runs.end_row();
        runs.add(0xFF, width);
        runs.end_row(199);
        pixels.insert(pixels.end(), static_cast<std::size_t>(width) * 200, 0xFF);
        pdf::Canvas from_runs, from_pixels;
        from_pixels.draw_inline_gray(pixels.data(), width, 201, 1, 2, 3, 4);
        ASSERT_TRUE(from_runs.draw_inline_runs(runs, 1, 2, 3, 4)) << "width " << width;
        EXPECT_EQ(from_runs.content(), from_pixels.content()) << "width " << width;
        const std::string& ops = from_pixels.content();
        const std::size_t data = ops.find(" ID ") + 4;
        EXPECT_EQ(testsupport::run_length_decode(ops.substr(data, ops.rfind("\nEI Q\n") - data)),
                  std::string(pixels.begin(), pixels.end()))
            << "width " << width;
    }

    pdf::GrayRuns bad(4);
    EXPECT_THROW(bad.add(0, 5), std::logic_error);
    bad.add(0, 3);
    EXPECT_THROW(bad.end_row(), std::logic_error);
    pdf::Canvas canvas;
    EXPECT_THROW(canvas.draw_inline_runs(pdf::GrayRuns(4), 0, 0, 1, 1), std::logic_error);
}

}  // namespace
