// Each symbology's data rules (check digits computed or verified, GS1 identifiers, the
// characters each holds), its geometry on the printer's dots, and that a layout naming
// "ean13" draws what one without the key draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drawing.hpp"
#include "errors.hpp"
#include "layout.hpp"
#include "pdf/canvas.hpp"
#include "placement.hpp"
#include "symbol.hpp"

namespace labelgen {
namespace {

// The lookup result is dereferenced unchecked, so a key in these tables must be one find_symbology
// knows.
Symbology id_of(const char* key) { return find_symbology(Text{key})->id; }

// Table-driven: an empty error means the value must encode and give exactly the text, a filled one
// means encode_symbol must throw. Matrix symbologies print no line of text, so their rows leave
// both strings empty.
TEST(Symbology, DataRulesGiveTheTextPrintedOrTheReasonRefused) {
    struct Case {
        const char* symbology;
        std::string value;
        std::string text;   // printed under the bars, when encoded
        // Compared as a prefix of the message. The GS1 DataMatrix row stops after the colon, so
        // the wording of that reason is left open.
        std::string error;  // the message, when refused
    };
    // Check digits weigh the digits 3, 1, 3, 1 and so on from the left for these lengths and fill
    // up to the next ten. For 9638507 that is 27+6+9+8+15+0+21 = 86, so the digit is 4.
    const Case cases[] = {
        // check digits computed, or verified
        {"ean8", "9638507", "96385074", ""},
        {"ean8", "96385074", "96385074", ""},
        {"ean8", "96385073", "",
         "EAN-8 cannot encode \"96385073\": check digit 3 is wrong, 4 expected"},
        {"ean8", "963850", "",
         "EAN-8 cannot encode \"963850\": its value must be 7 digits, or 8 with the check digit"},
        {"ean8", "9638 507", "",
         "EAN-8 cannot encode \"9638 507\": its value must be 7 digits, or 8 with the check "
         "digit"},
        {"upca", "03600029145", "036000291452", ""},
        {"upca", "036000291453", "",
         "UPC-A cannot encode \"036000291453\": invalid check digit '3', expecting '2'"},
        {"upce", "0123456", "01234565", ""},
        {"upce", "2123456", "",
         "UPC-E cannot encode \"2123456\": its number system (the first of 7 or 8 digits) must "
         "be 0 or 1"},
        {"itf14", "1540014128876", "(01)15400141288763", ""},
        {"itf14", "15400141288764", "",
         "ITF-14 cannot encode \"15400141288764\": check digit 4 is wrong, 3 expected"},
        // GS1: identifiers known, lengths and check digits right
        {"gs1-128", "(01)07891234567895(10)LOTE42", "(01)07891234567895(10)LOTE42", ""},
        {"gs1-128", "(01)07891234567894(10)LOTE42", "",
         "GS1-128 cannot encode \"(01)07891234567894(10)LOTE42\": AI (01) position 14: wrong "
         "check digit '4', expected '5'"},
        {"gs1-128", "(01)0789", "",
         "GS1-128 cannot encode \"(01)0789\": data of the wrong length for AI (01)"},
        {"gs1-128", "0107891234567895", "",
         "GS1-128 cannot encode \"0107891234567895\": GS1 data starts with an application "
         "identifier in parentheses, such as (01)07891234567895"},
        {"gs1-datamatrix", "(01)07891234567895(17)261231(10)A1", "", ""},
        {"gs1-datamatrix", "(01)07891234567895(17)261331", "",
         "GS1 DataMatrix cannot encode \"(01)07891234567895(17)261331\": "},
        // the characters each holds
        {"code128", "Größe 5", "Größe 5", ""},
        {"code128", "Ωmega", "",
         "Code 128 cannot encode \"Ωmega\": a character outside Latin-1 (ISO 8859-1), the most "
         "it holds"},
        // a control character prints as a space in the line under the bars
        {"code128", "tab\there", "tab here", ""},
        {"code39", "QM-42 $/+%.", "*QM-42 $/+%.*", ""},
        {"code39", "Lot 4", "",
         "Code 39 cannot encode \"Lot 4\": it holds no small letters ('o'): write the value "
         "in capitals, or use \"code128\""},
        {"datamatrix", "Pâte – 250 g", "", ""},
        {"pdf417", "Ünïcode ✓", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.symbology) + " " + c.value);
        try {
            const EncodedSymbol s = encode_symbol(id_of(c.symbology), c.value);
            // Reached only when encode_symbol did not throw, so a value that should have been
            // refused fails here.
            EXPECT_TRUE(c.error.empty()) << "encoded";
            EXPECT_EQ(s.text, c.text);
            // The modules are one flat list, an entry for each module of each row, light ones
            // included.
            EXPECT_EQ(s.dark.size(), static_cast<std::size_t>(s.rows * s.width));
        } catch (const Error& e) {
            // Must come before the prefix comparison: an empty expected error is a prefix of every
            // message and would let an unexpected refusal pass. Being an ASSERT, it also ends the
            // test, so later rows do not run.
            ASSERT_FALSE(c.error.empty()) << e.what();
            EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error);
        }
    }
}

// The box origin of 20.3 and 30.7 points is on no dot boundary (about 57.2 and 86.6 dots), so the
// edge check at the end holds only if place_symbol moves the bars onto the grid.
TEST(Symbology, LinearCodesFillTheirBoxOnWholeDotsWithTheirQuietZones) {
    // 203 dpi; a page a whole number of dots high.
    const DotGrid grid{72.0 / 203.0, 72.0 / 203.0 * 800};
    struct Case {
        const char* symbology;
        const char* value;
        // Zero where the width depends on the value encoded; the width is then not checked, but
        // the placement still is.
        int modules;
        // In modules, and not always equal on both sides: UPC-E needs 9 on the left and 7 on the
        // right.
        double quiet_left, quiet_right;
    };
    const Case cases[] = {
        {"ean8", "9638507", 67, 7, 7},       {"upca", "03600029145", 95, 9, 9},
        {"upce", "0123456", 51, 9, 7},       {"itf14", "1540014128876", 135, 10, 10},
        {"code128", "QLM-42", 0, 10, 10},    {"gs1-128", "(01)07891234567895", 0, 10, 10},
        {"code39", "QLM-42", 0, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbology);
        const Symbology s = id_of(c.symbology);
        const EncodedSymbol symbol = encode_symbol(s, c.value);
        if (c.modules > 0) {
            EXPECT_EQ(symbol.width, c.modules);
        }
        for (double rot : {0.0, 90.0}) {
            // A box 0.4 mm a module: 3.2 dots, printed at 3.
            const BarcodePlacement p = place_symbol(s, symbol, 20.3, 30.7, mm(0.4) * symbol.width,
                                                    mm(12), rot, grid);
            EXPECT_EQ(p.module_dots, 3);
            // The width of a linear code's rectangle covers the bars alone; the quiet zones lie
            // outside it.
            EXPECT_NEAR(p.rect.width, 3 * grid.dot * symbol.width, 1e-9);
            // The quiet zones are given relative to the start of the bars, so the left one begins
            // at a negative x. For EAN-8 it is 7 modules of 3 dots, or -21 dots.
            EXPECT_NEAR(p.quiet_left().x0, -c.quiet_left * 3 * grid.dot, 1e-9);
            EXPECT_NEAR(p.quiet_right().x1 - p.rect.width, c.quiet_right * 3 * grid.dot, 1e-9);
            // The coordinate the modules advance along: x when upright, y when turned by 90
            // degrees.
            const double across = rot == 0.0 ? p.rect.x : p.rect.y;
            // std::remainder measures to the nearest multiple, so an edge a rounding error below a
            // dot boundary gives almost 0, where fmod would give almost a whole dot. The turned
            // code is measured from the top of the page.
            EXPECT_NEAR(std::remainder(rot == 0.0 ? across : grid.top - across, grid.dot), 0.0,
                        1e-9);
        }
    }
}

TEST(Symbology, MatrixCodesAreTheLargestWholePixelSymbolInTheirBox) {
    const DotGrid grid{72.0 / 300.0, 72.0 / 300.0 * 900};
    const EncodedSymbol dm = encode_symbol(Symbology::DataMatrix, "Quellmar");
    // An ASSERT because the sizes below use one side length for both directions.
    ASSERT_EQ(dm.rows, dm.width);  // square
    // A box 20 mm wide and 12 high: the height decides; one module of quiet zone around.
    const double side_modules = dm.width + 2;
    const BarcodePlacement p =
        place_symbol(Symbology::DataMatrix, dm, 10.0, 10.0, mm(20), mm(12), 0.0, grid);
    // Rounded to the nearest dot, not down. With a 14-module symbol the side is 16 modules; 12 mm
    // is 141.7 dots, 8.86 a module, so 9 are expected.
    EXPECT_EQ(p.module_dots, std::lround(mm(12) / side_modules / grid.dot));
    EXPECT_NEAR(p.rect.width, p.rect.height, 1e-9);
    // Unlike a linear code's, this rectangle includes the quiet zone, hence side_modules and not
    // dm.width.
    EXPECT_NEAR(p.rect.width, p.module_dots * side_modules * grid.dot, 1e-9);

    // PDF417's rows are three modules high, two modules of quiet zone around.
    const EncodedSymbol pdf = encode_symbol(Symbology::Pdf417, "Quellmar PDF417");
    // The empty grid stands for no printer resolution, so the module size is not rounded to dots
    // and fills the tighter of the two directions exactly.
    const BarcodePlacement q =
        place_symbol(Symbology::Pdf417, pdf, 10.0, 10.0, mm(60), mm(40), 0.0, {});
    const double m = std::min(mm(60) / (pdf.width + 4), mm(40) / (pdf.rows * 3 + 4));
    EXPECT_NEAR(q.rect.width, m * (pdf.width + 4), 1e-9);
    EXPECT_NEAR(q.rect.height, m * (pdf.rows * 3 + 4), 1e-9);
}

// Renders one record through a layout holding the given barcode, a complete JSON object as text,
// and returns the page's drawing operators, so two layouts can be compared as strings.
std::string page_of(const std::string& barcode) {
    const Layout layout = layout_from_dict(nlohmann::json::parse(
        R"({"page": {"printer_dpi": 203}, "barcodes": [)" + barcode + "]}"));
    Record r;
    r.values.emplace("VAR1", "4006381333931");
    pdf::Canvas c;
    render_record(c, layout, r);
    return c.content();
}

TEST(Symbology, Ean13ByNameDrawsWhatALayoutWithoutTheKeyDraws) {
    // Left without braces so that a symbology key can be put in front of the same members.
    const std::string box = R"("field": "VAR1", "x_mm": 10, "y_mm": 10, "rotate_deg": 90)";
    const std::string without = page_of("{" + box + "}");
    EXPECT_EQ(page_of(R"({"symbology": "ean13", )" + box + "}"), without);
    EXPECT_EQ(page_of(R"({"symbology": null, )" + box + "}"), without);
    // Guards the two equalities above: were the key ignored, they would hold without proving
    // anything.
    EXPECT_NE(page_of(R"({"symbology": "code128", )" + box + "}"), without);
}

// The pixels of the first inline image mask of `content`, one bool (painted) a pixel.
std::vector<bool> first_mask(const std::string& content, int& width_px, int& height_px) {
    const std::size_t bi = content.find("BI /W ");
    // The sizes stay untouched here, so callers set them to 0 first.
    if (bi == std::string::npos) return {};
    width_px = std::stoi(content.substr(bi + 6));
    height_px = std::stoi(content.substr(content.find("/H ", bi) + 3));
    const std::size_t id = content.find(" ID ", bi);
    EXPECT_NE(content.find("/IM true", bi), std::string::npos);
    EXPECT_LT(content.find("/IM true", bi), id);
    // Searched only between BI and ID, since the pixel data may hold the same bytes by chance. AHx
    // marks data written as two hex digits a byte.
    const bool hex = content.substr(bi, id - bi).find("/AHx") != std::string::npos;
    // Each row is padded to a whole byte: 10 pixels take 2 bytes.
    const std::size_t row_bytes = (static_cast<std::size_t>(width_px) + 7) / 8;
    std::string data;
    const std::size_t size = row_bytes * static_cast<std::size_t>(height_px);
    // Reads as many bytes as the size calls for instead of looking for the closing EI, which raw
    // pixel data could contain.
    for (std::size_t at = id + 4; data.size() < size; at += hex ? 2 : 1) {
        data += hex ? static_cast<char>(std::stoi(content.substr(at, 2), nullptr, 16))
                    : content[at];
    }
    std::vector<bool> painted;
    for (int y = 0; y < height_px; ++y) {
        for (int x = 0; x < width_px; ++x) {
            // The leftmost pixel is the highest bit: pixel 10 of a row is in its second byte,
            // shifted down by 5.
            const auto byte = static_cast<unsigned char>(
                data[static_cast<std::size_t>(y) * row_bytes + static_cast<std::size_t>(x / 8)]);
            painted.push_back(((byte >> (7 - x % 8)) & 1) == 0);  // a 0 bit paints
        }
    }
    return painted;
}

TEST(Symbology, LinearBarsAreOneMaskRowOfQuarterDotsWithEachEdgeReduced) {
    // On 203 dpi dots each bar is its modules' whole dots less a quarter dot at both edges,
    // as a rectangle each was drawn; without a resolution a pixel is a module, unreduced.
    for (const bool on_dots : {true, false}) {
        SCOPED_TRACE(on_dots ? "on dots" : "no resolution");
        const Layout layout = layout_from_dict(nlohmann::json::parse(
            std::string(R"({"page": {)") + (on_dots ? R"("printer_dpi": 203)" : "") +
            R"(}, "barcodes": [{"symbology": "code128", "field": "VAR1", "x_mm": 10,
                "y_mm": 10, "width_mm": 40, "height_mm": 15}]})"));
        Record r;
        r.values.emplace("VAR1", "QLM-4006381333931");
        pdf::Canvas c;
        render_record(c, layout, r);
        const std::string& content = c.content();
        // No rectangle operator may appear on the page: the bars must come from the image mask
        // alone.
        EXPECT_EQ(content.find(" re"), std::string::npos) << content;
        const EncodedSymbol symbol = encode_symbol(Symbology::Code128, "QLM-4006381333931");
        // Repeats the layout's box to learn the dots a module gets; these numbers must change
        // together with the JSON above.
        const BarcodePlacement p =
            place_symbol(Symbology::Code128, symbol, mm(10), mm(10), mm(40), mm(15), 0.0,
                         printer_grid(layout));
        ASSERT_EQ(p.on_dots(), on_dots);
        // Four pixels a dot. At 3 dots a module that is 12 pixels, and a bar one module wide
        // paints pixels 1 to 10.
        const int per = on_dots ? 4 * p.module_dots : 1;
        const int reduced = on_dots ? 1 : 0;
        std::vector<bool> expected(static_cast<std::size_t>(symbol.width * per), false);
        for (int col = 0; col < symbol.width; ++col) {
            if (!symbol.at(0, col)) continue;
            // Only the outer edges of a run of dark modules are reduced; neighbouring dark modules
            // join without a gap. The column tests come first so that at() is not asked for a
            // column outside the symbol.
            const bool starts = col == 0 || !symbol.at(0, col - 1);
            const bool ends = col + 1 == symbol.width || !symbol.at(0, col + 1);
            for (int k = (starts ? reduced : 0); k < per - (ends ? reduced : 0); ++k) {
                expected[static_cast<std::size_t>(col * per + k)] = true;
            }
        }
        int w = 0, h = 0;
        // Comparing the vectors also checks the mask's width, as their lengths must agree.
        EXPECT_EQ(first_mask(content, w, h), expected);
        // One row of pixels is enough, because the image is stretched to the height of the bars.
        EXPECT_EQ(h, 1);
    }
}

TEST(Symbology, AMatrixSymbolIsAMaskOfAPixelAModuleInsideItsQuietZone) {
    const Layout layout = layout_from_dict(nlohmann::json::parse(
        R"({"page": {"printer_dpi": 300}, "barcodes": [{"symbology": "datamatrix",
            "field": "VAR1", "x_mm": 10, "y_mm": 10, "width_mm": 20, "height_mm": 20}]})"));
    Record r;
    const std::string value = "https://example.com/p/QM-0000042";
    r.values.emplace("VAR1", value);
    pdf::Canvas c;
    render_record(c, layout, r);
    const EncodedSymbol dm = encode_symbol(Symbology::DataMatrix, value);
    std::vector<bool> expected;
    // Runs one module past each side to expect the light quiet zone; the range tests stop dm.at
    // from being called there.
    for (int y = -1; y <= dm.rows; ++y) {
        for (int x = -1; x <= dm.width; ++x) {
            expected.push_back(y >= 0 && y < dm.rows && x >= 0 && x < dm.width && dm.at(y, x));
        }
    }
    int w = 0, h = 0;
    EXPECT_EQ(first_mask(c.content(), w, h), expected);
    // The pixel list is flat and has no shape, so width and height are checked on their own.
    EXPECT_EQ(w, dm.width + 2);
    EXPECT_EQ(h, dm.rows + 2);
}

TEST(Symbology, AKeptSymbolEncodesAsANewOneAfterAnyOther) {
    // One zint symbol serves a thread's barcodes: what one leaves behind (a larger symbol, a
    // refused value, another symbology's settings) must not reach the next.
    const EncodedSymbol fresh = encode_symbol(Symbology::DataMatrix, "Quellmar");
    encode_symbol(Symbology::DataMatrix, std::string(300, 'x'));
    // Ends in 0 where the check digit is 5, so this call leaves by the error path between two
    // successful ones.
    EXPECT_THROW(encode_symbol(Symbology::Gs1DataMatrix, "(01)07891234567890"), Error);
    encode_symbol(Symbology::Pdf417, "Quellmar PDF417");
    const EncodedSymbol again = encode_symbol(Symbology::DataMatrix, "Quellmar");
    // The dimensions are compared too, since equal flat module lists could belong to different
    // shapes.
    EXPECT_EQ(again.rows, fresh.rows);
    EXPECT_EQ(again.width, fresh.width);
    EXPECT_EQ(again.dark, fresh.dark);
}

}  // namespace
}  // namespace labelgen
