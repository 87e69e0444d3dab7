// Tests of EAN-13 drawing: cleaning and check digit, the placement of each rotation, the digits
// line, and that printed symbols decode with an outside reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drawing.hpp"
#include "errors.hpp"
#include "layout.hpp"
#include "pdf/document.hpp"
#include "support.hpp"

namespace {

using labelgen::Number;
using labelgen::draw_ean13;
using labelgen::mm;
using testsupport::TempDir;

// Cleaning keeps ASCII digits and accepts 12 or 13 of them; a thirteenth is dropped and worked out
// anew. For 789123456789 the weights 1 and 3 in turn give 135, and 5 more reach the next multiple
// of ten, so the check digit is 5. A sum of 0 gives 0, not 10.
TEST(Ean13Test, CleaningAndCheckDigit) {
    struct Case {
        std::string value;
        std::optional<std::string> base12;
        std::optional<std::string> full;  // of base12, when there is one
    };
    const Case cases[] = {
        {"789123456789", "789123456789", "7891234567895"},
        {"400638133393", "400638133393", "4006381333931"},
        {"7891234567890", "789123456789", "7891234567895"},  // wrong check digit replaced
        {"7891234567895", "789123456789", "7891234567895"},
        {"789-1234.56789 ", "789123456789", "7891234567895"},
        {"EAN 400638133393X", "400638133393", "4006381333931"},
        {"000000000000", "000000000000", "0000000000000"},
        {"12345678901", std::nullopt, std::nullopt},
        {"12345678901234", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        // Digits of other scripts count as letters: full-width and Arabic-Indic.
        {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96"
         "\xEF\xBC\x97\xEF\xBC\x98\xEF\xBC\x99\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x92",
         std::nullopt, std::nullopt},
        {"789123\xEF\xBC\x94" "456789", "789123456789", "7891234567895"},
        {"78912345678\xD9\xA4" "9", "789123456789", "7891234567895"},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(labelgen::_sanitize_ean13(tc.value), tc.base12) << "'" << tc.value << "'";
        // An absent value has no digits to complete, and reading an empty optional would be
        // undefined.
        if (tc.base12) {
            EXPECT_EQ(labelgen::_ean13_full_from_base12(*tc.base12), tc.full) << *tc.base12;
        }
    }
    // This step does no cleaning: it wants exactly twelve ASCII digits, so 13 digits, a leading
    // blank or a full-width digit is refused. The last literal is split because digits right after
    // \x91 would be read as part of the escape.
    for (const char* bad : {"", "12345678901", "1234567890123", "12345678901a", " 12345678901",
                            "\xEF\xBC\x91" "23456789012"}) {
        EXPECT_EQ(labelgen::_ean13_full_from_base12(bad), std::nullopt) << "'" << bad << "'";
    }
}

constexpr double X = 60, Y = 50;
const double W = mm(40), H = mm(15);
// 13 digits of Helvetica, 556/1000 em each, at 6 pt.
constexpr double DIGITS_WIDTH = 13 * 0.556 * 6;

// Returns the page operators of one symbol at (X, Y). They are copied out before the document and
// its directory go out of scope, and the file is never saved.
std::string ean_ops(const std::string& value, const Number& rot, bool human_readable = true,
                    bool bold = false) {
    TempDir dir;
    pdf::Document doc(dir / "ean.pdf", 300, 300);
    draw_ean13(doc.canvas(), value, X, Y, W, H, human_readable, rot, bold, 6.0);
    return doc.canvas().content();
}

// The limits start at infinity with reversed signs so that the first bar replaces them; without
// bars they stay infinite. The later initialisers read min_x, so it has to be declared first.
struct Drawn {
    std::vector<std::string> lines;  // everything but the bars
    int bars = 0;
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;
};

// Splits the operators into bars and other lines. The limits are in the coordinates as written,
// before any cm line is applied, which is why callers compare them with the box in the rotated
// frame.
Drawn parse(const std::string& ops) {
    Drawn d;
    std::istringstream in(ops);
    std::string line;
    while (std::getline(in, line)) {
        double x = 0, y = 0, w = 0, h = 0;
        // sscanf returns 4 once the numbers are read, whether or not "re f" follows, so the line
        // ending is checked separately.
        if (line.size() > 5 && line.ends_with(" re f") &&
            std::sscanf(line.c_str(), "%lf %lf %lf %lf re f", &x, &y, &w, &h) == 4) {
            ++d.bars;
            d.min_x = std::min(d.min_x, x);
            d.min_y = std::min(d.min_y, y);
            d.max_x = std::max(d.max_x, x + w);
            d.max_y = std::max(d.max_y, y + h);
        } else {
            d.lines.push_back(line);
        }
    }
    return d;
}

// Td takes the left end of the text, so half the width is taken off the centre: 13 x 0.556 x 6 is
// 43.368 points, and a centre of 116.693 gives 95.009. The digits are fixed, so this fits only the
// value used in the placement test.
std::string digits_line(double centre_x, double baseline_y, const char* font = "/F1") {
    return std::string("BT ") + font + " 6 Tf " + pdf::format_number(centre_x - DIGITS_WIDTH / 2) +
           " " + pdf::format_number(baseline_y) + " Td (7891234567895) Tj ET";
}

TEST(Ean13Test, PlacementOfEachRotation) {
    using nlohmann::json;
    struct Case {
        const char* name;
        Number rot;
        std::vector<std::string> transform;  // the cm lines after "q"
        double ox, oy;                       // where the box lies in that frame
    };
    const std::vector<std::string> none;
    // A right-angle turn about the origin moves the box out of place, and the shift brings its
    // lower-left corner back to (X, Y). At 90 degrees the bars' height runs to the left, hence X +
    // H; at 270 the width runs down, hence Y + W.
    const std::string to_90 = "1 0 0 1 " + pdf::format_number(X + H) + " 50 cm";
    const std::string to_180 =
        "1 0 0 1 " + pdf::format_number(X + W) + " " + pdf::format_number(Y + H) + " cm";
    const std::string to_270 = "1 0 0 1 60 " + pdf::format_number(Y + W) + " cm";
    // Null and empty text mean no rotation, and full turns are taken off first, so 450 and -270
    // both act as 90. Angles other than right angles turn about (X, Y) itself without a correcting
    // shift.
    const Case cases[] = {
        {"0", Number(0.0), none, X, Y},
        {"null", Number(), none, X, Y},
        {"empty text", Number::from_json(json("")), none, X, Y},
        {"360", Number(360.0), none, X, Y},
        {"-360", Number(-360.0), none, X, Y},
        {"90", Number(90.0), {to_90, "0 1 -1 0 0 0 cm"}, 0, 0},
        {"450", Number(450.0), {to_90, "0 1 -1 0 0 0 cm"}, 0, 0},
        {"-270", Number(-270.0), {to_90, "0 1 -1 0 0 0 cm"}, 0, 0},
        {"180", Number(180.0), {to_180, "-1 0 0 -1 0 0 cm"}, 0, 0},
        {"270", Number(270.0), {to_270, "0 -1 1 0 0 0 cm"}, 0, 0},
        {"-90", Number(-90.0), {to_270, "0 -1 1 0 0 0 cm"}, 0, 0},
        {"45", Number(45.0), {"1 0 0 1 60 50 cm", "0.707107 0.707107 -0.707107 0.707107 0 0 cm"},
         0, 0},
        {"-45.5", Number(-45.5),
         {"1 0 0 1 60 50 cm", "0.700909 -0.71325 0.71325 0.700909 0 0 cm"}, 0, 0},
        {"true reads as 1", Number::from_json(json(true)),
         {"1 0 0 1 60 50 cm", "0.999848 0.017452 -0.017452 0.999848 0 0 cm"}, 0, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const Drawn d = parse(ean_ops("789123456789", tc.rot));
        // The list is compared whole, so a stray operator or a changed order fails. Bars are kept
        // out of it and checked by count and extent.
        std::vector<std::string> expected = {"q"};
        expected.insert(expected.end(), tc.transform.begin(), tc.transform.end());
        expected.push_back("0 g");
        // The digits are centred under the box with their baseline 2 mm below it, in the rotated
        // frame, so they turn with the bars.
        expected.push_back(digits_line(tc.ox + W / 2, tc.oy - mm(2)));
        expected.push_back("Q");
        EXPECT_EQ(d.lines, expected);
        // The bars fill the box exactly.
        EXPECT_EQ(d.bars, 30);
        EXPECT_NEAR(d.min_x, tc.ox, 1e-4);
        EXPECT_NEAR(d.min_y, tc.oy, 1e-4);
        // The right and upper edges are sums of two rounded numbers, so they get twice the
        // tolerance of the lower ones.
        EXPECT_NEAR(d.max_x, tc.ox + W, 2e-4);
        EXPECT_NEAR(d.max_y, tc.oy + H, 2e-4);
    }
}

// Text is refused even when it spells a number; only empty text passes, as no rotation. The quotes
// in the message show that the value was text.
TEST(Ean13Test, RotationGivenAsTextFails) {
    try {
        ean_ops("789123456789", Number::from_json(nlohmann::json("90")));
        ADD_FAILURE() << "no error";
    } catch (const labelgen::Error& e) {
        EXPECT_EQ(std::string(e.what()), "BarcodeConfig 'rotate_deg' must be a number, got \"90\"");
    }
}

TEST(Ean13Test, DigitsLineOnlyForAValidCodeWhenAskedFor) {
    struct Case {
        const char* value;
        bool human_readable;
        bool bold;
        // A complete symbol has 30 bars: two in each of the three guards and two in each of the
        // twelve digits drawn as bars.
        int bars;
        const char* font;  // of the digits line, or null for none
    };
    const Case cases[] = {
        {"789123456789", true, false, 30, "/F1"},
        {"789123456789", true, true, 30, "/F2"},
        {"789123456789", false, false, 30, nullptr},
        {"78912345678", true, false, 0, nullptr},      // 11 digits: nothing at all
        {"78912345678901", true, false, 0, nullptr},   // 14 digits
        {"no digits", true, false, 0, nullptr},
    };
    for (const Case& tc : cases) {
        // Takes in the unrotated case, a right angle and a free angle, since each is placed
        // differently.
        for (double rot : {0.0, 90.0, 200.0}) {
            SCOPED_TRACE(std::string(tc.value) + " at " + std::to_string(rot));
            const std::string ops = ean_ops(tc.value, Number(rot), tc.human_readable, tc.bold);
            const Drawn d = parse(ops);
            EXPECT_EQ(d.bars, tc.bars);
            // A refused value must leave the page untouched, without even a saved graphics state
            // or a colour setting.
            if (tc.bars == 0) {
                EXPECT_EQ(ops, "");
            }
            const bool has_text = ops.find("BT ") != std::string::npos;
            EXPECT_EQ(has_text, tc.font != nullptr);
            if (tc.font) {
                EXPECT_NE(ops.find(std::string("BT ") + tc.font + " 6 Tf "), std::string::npos);
            }
        }
    }
}

// The three values clean to the same code, so each of the 12 pages must read alike, whatever its
// angle.
TEST(Ean13Test, PrintedSymbolsDecodeAtEveryRightAngle) {
    const char* values[] = {"789123456789", "7891234567890", "789-1234.56789 "};
    const double angles[] = {0, 90, 180, 270};
    TempDir dir;
    const std::string pdf_path = dir / "ean.pdf";
    {
        pdf::Document doc(pdf_path, 300, 300);
        for (const char* value : values) {
            for (double rot : angles) {
                // One symbol goes on each page, and the loops below must run in this same order to
                // match page numbers to values and angles.
                draw_ean13(doc.canvas(), value, 80, 80, mm(40), mm(15), true, Number(rot));
                doc.end_page();
            }
        }
        // The file has to be written before qpdf and the decoder open it by its path.
        doc.save();
    }
    EXPECT_EQ(testsupport::qpdf_problems(pdf_path), "");
    // The symbol is 95 modules wide, so at 40 mm a module covers about 5 pixels at 300 dpi but
    // only 3.4 at 203, the harder case for the reader.
    for (int dpi : {300, 203}) {
        const auto found = testsupport::decode_pages(dir, pdf_path, dpi);
        int page = 0;
        for (const char* value : values) {
            for (double rot : angles) {
                // Page numbers in the result start at 1, so the count goes up before the look-up.
                ++page;
                const auto it = found.find(page);
                // The list must hold exactly one entry, so a second symbol read from the same page
                // fails as well as a missing one.
                EXPECT_TRUE(it != found.end() &&
                            it->second == std::vector<std::string>{"EAN-13:7891234567895"})
                    << "'" << value << "' at " << rot << " degrees, " << dpi << " dpi: "
                    << (it == found.end() ? "nothing" : it->second.front());
            }
        }
    }
}

}  // namespace
