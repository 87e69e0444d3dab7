// The page composer: value templates, element anchors and margins, the footer, painting order.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "build.hpp"
#include "content_ops.hpp"
#include "drawing.hpp"
#include "errors.hpp"
#include "image_files.hpp"
#include "layout.hpp"
#include "pdf/canvas.hpp"
#include "pdf/document.hpp"
#include "record.hpp"
#include "run_listener.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace {

using testsupport::shown_texts;

// The values are picked for their edge cases: "short" is present without a value, "Preço Unit" is
// a key with a space and an accent, "Lápis" has more bytes than code points, and the ß grows to
// two letters in upper case.
labelgen::Record sample_record() {
    labelgen::Record r;
    r.values.emplace("code", "A1");
    r.values.emplace("lot", "L7");
    r.values.emplace("name", "Lápis");
    r.values.emplace("Preço Unit", "12,50");
    r.values.emplace("short", std::nullopt);
    r.values.emplace("street", "Rua da Alegria ß");
    return r;
}

TEST(ValueTemplate, FillsKeysEscapesAndFormatSpecs) {
    // Without an alignment sign the text goes left, so {code:5} pads on the right. Centring puts
    // the odd fill character on the right: A1 in width 5 needs three, one before and two after. A
    // precision cuts before the width pads, so {name:_<6.2} takes "Lá" and adds four underscores.
    // A width below the text's length changes nothing.
    const struct {
        const char* tmpl;
        const char* filled;
    } cases[] = {
        {"{code}", "A1"},
        {"https://example.com/p/{code}?lot={lot}", "https://example.com/p/A1?lot=L7"},
        {"{{literal}} {code}", "{literal} A1"},
        {"}}{{", "}{"},
        {"{Preço Unit}", "12,50"},
        {"[{short}]", "[]"},  // a column present without a value fills as empty text
        {"{code:>5}", "   A1"},
        {"{code:5}", "A1   "},
        {"{code:*^6}", "**A1**"},
        {"{code:*^5}", "*A1**"},
        {"{name:.3}", "Láp"},  // precision and width count code points
        {"{name:_<6.2}", "Lá____"},
        {"{name:ç>6}", "çLápis"},
        {"{name:3}", "Lápis"},
        {"no fields", "no fields"},
    };
    const labelgen::Record r = sample_record();
    for (const auto& c : cases) EXPECT_EQ(labelgen::fill_template(c.tmpl, r), c.filled) << c.tmpl;
}

TEST(ValueTemplate, ErrorsNameTheKeyOrShowTheTemplate) {
    // Positions in the messages count from 1: the brace in x{code is at index 1 and is reported as
    // position 2. VAR11 is well formed and fails only because the record lacks it, while {0} and
    // {code!r} are refused as key names.
    const struct {
        const char* tmpl;
        const char* error;
    } cases[] = {
        {"{missing}", "the record has no key 'missing'"},
        {"{VAR11}", "the record has no key 'VAR11'"},
        {"x{code", "\"x{code\": '{' at position 2 is never closed"},
        {"a}b", "\"a}b\": single '}' at position 2"},
        {"{}", "needs a key name"},
        {"{0}", "'0' cannot be used as a key name"},
        {"{code!r}", "'code!r' cannot be used as a key name"},
        {"{code.x}", "cannot be used as a key name"},
        {"{code:%d}", "unsupported format spec '%d'"},
        {"{code:>{w}}", "nested '{'"},
    };
    const labelgen::Record r = sample_record();
    for (const auto& c : cases) {
        try {
            labelgen::fill_template(c.tmpl, r);
            ADD_FAILURE() << "no error for " << c.tmpl;
        } catch (const labelgen::Error& e) {
            // The expected text may be just a part of the message, hence a search and not a
            // comparison.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

// Declared ahead of its body because the limit test below calls it before the definition.
std::string render(const std::string& layout_json, const labelgen::Record& r);

// A filled value may not outgrow the record limit, nor for a QR code what the largest symbol
// holds: the error names the element and the limit, and comes before the text is built.
TEST(FillTemplate, FilledValuesBeyondTheirLimitAreErrorsNamingTheElement) {
    const labelgen::Record r = sample_record();  // code "A1"
    // The third argument is the limit in bytes, and a value that just reaches it is accepted:
    // eight blanks and "A1" make 10.
    EXPECT_EQ(labelgen::fill_template("{code:>10}", r, 10), "        A1");
    EXPECT_EQ(labelgen::fill_template("ab{code}", r, 4), "abA1");
    // Each template fills to 11 bytes, one over the limit, by another route: padding on the left,
    // literal text (9 + 2), a sum of fields (5 x 2 + 1) and centring.
    for (const char* tmpl :
         {"{code:>11}", "abcdefghi{code}", "{code}{code}{code}{code}{code}{code:.1}",
          "{code:x^11}"}) {
        try {
            labelgen::fill_template(tmpl, r, 10);
            ADD_FAILURE() << "no error for " << tmpl;
        } catch (const labelgen::Error& e) {
            // The whole message is compared, so a template this short must be quoted in full.
            EXPECT_EQ(std::string(e.what()), "value template \"" + std::string(tmpl) +
                                                 "\": the filled value is longer than 10 bytes");
        }
    }
    // Code points of several bytes count by their bytes.
    EXPECT_THROW(labelgen::fill_template("{code:\xE2\x98\x83>4}", r, 6), labelgen::Error);

    std::string huge;  // 30,000 x 100,000 code points: 3 GB if it were built
    // Each field fills to 100,000 bytes. Ten of them make 1,000,000 and still fit the limit of
    // 1,048,576, so the eleventh is the first to pass it.
    for (int i = 0; i < 30000; ++i) huge += "{code:>100000}";
    struct Case {
        std::string layout;
        std::string error;
    };
    // A long template is quoted by its first 60 characters and an ellipsis. In the QR case 7088 +
    // 2 bytes make 7090, one more than the 7089 allowed; the empty element before it shows that
    // the index in the error is the element's own place in the list.
    const Case cases[] = {
        {R"({"barcodes":[{"value_template":")" + huge + R"("}]})",
         "barcode barcodes[0]: value template \"" + huge.substr(0, 60) +
             "...\": the filled value is longer than 1048576 bytes"},
        {R"({"qrs":[{},{"value_template":"{code:>7088}{code}"}]})",
         "QR code qrs[1]: value template \"{code:>7088}{code}\": the filled value is longer than "
         "7089 bytes, the most a QR code holds"},
    };
    for (const Case& c : cases) {
        try {
            render(c.layout, r);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const labelgen::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// Takes a record through layout parsing and painting on a bare canvas, without a file, and returns
// the page operators. Exceptions from either step pass to the caller, which the error tests rely
// on.
std::string render(const std::string& layout_json, const labelgen::Record& r) {
    const labelgen::Layout layout = labelgen::layout_from_dict(nlohmann::json::parse(layout_json));
    pdf::Canvas c;
    labelgen::render_record(c, layout, r);
    return c.content();
}

// Positions are margin plus offset on both axes: the second field's x of 10 and y of 20 with a
// margin of 5 land at 15 mm from the left and 25 mm from the top.
TEST(RenderRecord, TextFieldsMeasureFromTheTopWithTheMarginOnBothAxes) {
    const std::string content = render(
        R"({"page":{"width_mm":100,"height_mm":50,"margin_mm":5},
            "fields":[{"name":"code","x_mm":0,"y_mm":0,"prefix":"#"},
                      {"name":"street","x_mm":10,"y_mm":20,"bold":true,"font_size":7,
                       "prefix":"pré ","suffix":" fim","uppercase":true},
                      {"name":"nothing","x_mm":1,"y_mm":1,"prefix":"<","suffix":">"}]})",
        sample_record());
    const auto texts = shown_texts(content);
    ASSERT_EQ(texts.size(), 4u) << content;  // three fields and the footer
    // PDF heights grow upwards from the lower edge while the layout measures down from the top, so
    // expected heights are subtracted from the page height.
    const double H = labelgen::mm(50);
    EXPECT_EQ(texts[0].text, "#A1");
    EXPECT_NEAR(texts[0].x_pt, labelgen::mm(5), 1e-4);
    EXPECT_NEAR(texts[0].y_pt, H - labelgen::mm(5), 1e-4);

    // The é is expected as the single byte E9, the encoding of the text on the page, and not as
    // UTF-8. The lower-case "pré" and "fim" show that upper case applies to the value alone.
    EXPECT_EQ(texts[1].text, "pr\xe9 RUA DA ALEGRIA SS fim");  // ß becomes SS, prefix untouched
    EXPECT_EQ(texts[1].font, 2);
    EXPECT_EQ(texts[1].size_pt, 7);
    EXPECT_NEAR(texts[1].x_pt, labelgen::mm(15), 1e-4);
    EXPECT_NEAR(texts[1].y_pt, H - labelgen::mm(25), 1e-4);

    EXPECT_EQ(texts[2].text, "<>");  // a missing key prints only prefix and suffix
}

TEST(RenderRecord, MaxWidthTruncatesTheWholeText) {
    // No font size is given, and the widths in the comment below belong to 10 points: W is 944
    // units, so two take 18.88 points, and an A of 667 units brings them to 25.55.
    const auto texts = shown_texts(render(
        R"({"fields":[{"name":"code","x_mm":0,"y_mm":10,"prefix":"WW","suffix":"WW",
                       "max_width_mm":8}]})",
        sample_record()));
    // 8 mm = 22.68 pt; "WWA" is 25.55 pt, "WW" 18.88 pt: the suffix goes first, then the value.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].text, "WW");
}

TEST(RenderRecord, FooterIsABlankCentredFiveMillimetresUp) {
    // With an empty record and no elements the footer is the only text left, so it must not depend
    // on either.
    const auto texts = shown_texts(render(R"({"page":{"width_mm":100,"height_mm":60}})", {}));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, " ");
    EXPECT_EQ(texts[0].font, 1);
    EXPECT_EQ(texts[0].size_pt, 8);
    // A blank is 278 units: 2.224 points at 8 points, centred on the page's middle.
    EXPECT_NEAR(texts[0].x_pt, labelgen::mm(50) - 1.112, 1e-4);
    EXPECT_NEAR(texts[0].y_pt, labelgen::mm(5), 1e-4);
}

TEST(RenderRecord, QrAndBarcodeWithoutValueDrawNothing) {
    // Covers an element with neither field nor template, a template whose key has no value, and a
    // field the record lacks. That last one is no error here, whereas a template naming a missing
    // key is.
    const std::string content = render(
        R"({"qrs":[{"x_mm":1},{"value_template":"{short}"},{"field":"nothing"}],
            "barcodes":[{"field":"nothing"},{"value_template":"{short}"}]})",
        sample_record());
    // A QR code is written as an inline image, which starts with BI, and bars are rectangles,
    // written with re. Neither may appear in the page operators.
    EXPECT_EQ(content.find("BI"), std::string::npos);
    EXPECT_EQ(content.find(" re"), std::string::npos);
}

// The digits under both barcodes take their weight from the first field named VAR1, whatever a
// later field of that name says.
TEST(RenderRecord, BarcodeDigitsFollowTheFirstVar1Field) {
    labelgen::Record r;
    r.values.emplace("VAR1", "x");
    // Both orders are needed: a rule of "any bold field" would fail the second round, and "the
    // last field wins" would fail both.
    for (const bool bold : {true, false}) {
        const std::string first = bold ? "true" : "false";
        const std::string second = bold ? "false" : "true";
        const auto texts = shown_texts(render(
            R"({"fields":[{"name":"VAR1","x_mm":1,"y_mm":1,"bold":)" + first +
                R"(},{"name":"VAR1","x_mm":1,"y_mm":9,"bold":)" + second + R"(}],
                "barcodes":[{"value_template":"789123456789"},
                            {"value_template":"400638133393","y_mm":30}]})",
            r));
        std::vector<int> digit_fonts;
        for (const auto& t : texts) {
            // Twelve digits gain a check digit and print as 13 characters, while the field text
            // "x" and the blank footer have one. The length therefore singles out the digit lines.
            if (t.text.size() == 13) digit_fonts.push_back(t.font);
        }
        // Two entries are expected, one for each barcode, with font 2 as the bold face and font 1
        // as the regular one.
        EXPECT_EQ(digit_fonts, std::vector<int>(2, bold ? 2 : 1)) << "first VAR1 bold " << bold;
    }
}

TEST(RenderRecord, FailuresNameTheElement) {
    const struct {
        const char* layout;
        const char* message;
        const char* place;
    } cases[] = {
        {R"({"qrs":[{"field":"code"},{"value_template":"{VAR11}"}]})",
         "the record has no key 'VAR11'", "QR code qrs[1]"},
        {R"({"fields":[{"name":"code","x_mm":1,"y_mm":1,"font_size":"big"}]})",
         "FieldConfig 'font_size' must be a number", "text field fields[0]"},
        {R"({"qrs":[{"field":"code","border":1.5}]})", "QRConfig 'border' must be a whole number",
         "QR code qrs[0]"},
        // The refused value as written in the layout: not hundreds of digits, not rounded to
        // a value that lies within the range.
        {R"({"qrs":[{"field":"code","border":1e300}]})",
         "QRConfig 'border' must be a whole number of modules from 0 to 1000, got 1e+300",
         "QR code qrs[0]"},
        {R"({"qrs":[{"field":"code","border":1000.00001}]})",
         "QRConfig 'border' must be a whole number of modules from 0 to 1000, got 1000.00001",
         "QR code qrs[0]"},
        {R"({"qrs":[{"field":"code","border":2.00001}]})", "got 2.00001", "QR code qrs[0]"},
    };
    for (const auto& c : cases) {
        try {
            render(c.layout, sample_record());
            // Caught as std::exception because the test checks what describe_failure makes of it,
            // not the type that was thrown.
            ADD_FAILURE() << "no error for " << c.layout;
        } catch (const std::exception& e) {
            const labelgen::FailureReport report = labelgen::describe_failure(e);
            EXPECT_NE(report.message.find(c.message), std::string::npos) << report.message;
            // The trace must hold the element's place and nothing more, so one extra level of
            // nesting would fail here.
            EXPECT_EQ(report.trace, std::vector<std::string>{c.place});
        }
    }
}

// Later operators paint over earlier ones, so the order of the offsets in the page content is the
// stacking order.
TEST(RenderRecord, PaintingOrderPutsPicturesAboveCodesAboveTextsAboveTheBackground) {
    testsupport::TempDir dir;
    testsupport::write_png(dir / "logo.png", 20, 10);
    const std::string layout_json =
        R"({"page":{"width_mm":100,"height_mm":60,"background_image":")" + (dir / "logo.png") +
        R"("},"fields":[{"name":"code","x_mm":1,"y_mm":5}],
            "qrs":[{"field":"code"}],"barcodes":[{"value_template":"789123456789"}],
            "images":[{"file":")" + (dir / "logo.png") + R"(","x_mm":1,"y_mm":1,"width_mm":10}]})";
    const labelgen::Layout layout = labelgen::layout_from_dict(nlohmann::json::parse(layout_json));
    // The document page of 300 x 200 points differs on purpose of the check from the layout's 100
    // x 60 mm, so the background size at the end can only come from the layout.
    pdf::Document doc(dir / "out.pdf", 300, 200);
    labelgen::render_record(doc.canvas(), layout, sample_record());
    const std::string ops = doc.canvas().content();

    const std::size_t background = ops.find(" Do");
    // The first BT belongs to the text field. The barcode digits and the footer open text blocks
    // of their own later, which is why the footer is searched from the end.
    const std::size_t text = ops.find("BT");
    const std::size_t qr = ops.find("BI");
    const std::size_t bars = ops.find(" re");
    // Background and picture use the same operator, so the second search starts one past the first
    // hit; otherwise it would find the background again.
    const std::size_t picture = ops.find(" Do", background + 1);
    const std::size_t footer = ops.rfind("BT");
    ASSERT_NE(picture, std::string::npos) << ops;
    EXPECT_LT(background, text);
    EXPECT_LT(text, qr);
    EXPECT_LT(qr, bars);
    EXPECT_LT(bars, picture);
    EXPECT_LT(picture, footer);
    // The background covers the page from its lower-left corner, stretched to W x H.
    EXPECT_EQ(ops.find("q 283.4646 0 0 170.0787 0 0 cm /Im"), 0u) << ops.substr(0, 80);
}

// Runs full builds from files in one directory. Images a layout names must be written to dir
// before build() is called, and a second build reuses the same layout, input and output names,
// replacing the first result.
struct BuiltWithImages {
    testsupport::TempDir dir;
    // Grows with every build, so a test that counts warnings clears it between builds.
    std::vector<std::string> warnings;

    // Writes one input line per record, which the tests expect to give one page each. A complaint
    // from qpdf is recorded as a test failure, but the path is still returned and the caller's own
    // checks go on.
    std::string build(const std::string& layout_json, int records) {
        testsupport::write_file(dir / "layout.json", layout_json);
        std::string input;
        for (int i = 0; i < records; ++i) input += "record " + std::to_string(i) + "\n";
        testsupport::write_file(dir / "input.txt", input);
        // build_pdf gets only a pointer to the sink, so the sink has to live until the call
        // returns; its lines are then copied out.
        testsupport::WarningLines sink;
        labelgen::build_pdf(testsupport::run_of(dir / "input.txt", dir / "layout.json"),
                            dir / "out.pdf", &sink);
        warnings.insert(warnings.end(), sink.lines.begin(), sink.lines.end());
        EXPECT_EQ(testsupport::qpdf_problems(dir / "out.pdf"), "");
        return dir / "out.pdf";
    }
};

TEST(RenderRecord, UnreadableBackgroundWarnsOncePerPageAndThePdfIsWritten) {
    BuiltWithImages b;
    // A correct PNG signature with junk behind it: the file exists and begins like an image, so it
    // fails in another way than the missing one.
    testsupport::write_file(b.dir / "corrupt.png", "\x89PNG\r\n\x1a\nnot really");
    for (const char* name : {"missing.png", "corrupt.png"}) {
        b.warnings.clear();
        const std::string path = b.dir / name;
        const std::string pdf =
            b.build(R"({"page":{"background_image":")" + path + R"("}})", 3);
        // Three records give three pages, and the warning repeats for each although the file is
        // the same.
        ASSERT_EQ(b.warnings.size(), 3u) << name;
        for (const auto& w : b.warnings) {
            // rfind with start 0 can match only at the very beginning, so this is a prefix test.
            // The reason after the second path is left open, as it differs between a missing and a
            // corrupt file; only its closing bracket is checked next.
            EXPECT_EQ(w.rfind("[WARN] Background not found: " + path + " (" + path + ": ", 0), 0u)
                << w;
            EXPECT_EQ(w.back(), ')');
        }
        // The bad background costs no page: the texts of three pages are still there.
        EXPECT_EQ(testsupport::page_texts(pdf).size(), 3u);
    }
}

// The background and the picture use one file but need two stored forms, one flattened and one
// with its mask. Both must be shared by the 1000 pages and not stored again for each.
TEST(RenderRecord, SameImageOnAThousandPagesIsStoredOnceAndTheBackgroundHasNoMask) {
    BuiltWithImages b;
    testsupport::write_png(b.dir / "logo.png", 30, 10);
    const std::string logo = b.dir / "logo.png";
    const std::string pdf = b.build(R"({"page":{"width_mm":50,"height_mm":30,"background_image":")" +
                                        logo + R"("},"images":[{"file":")" + logo +
                                        R"(","x_mm":1,"y_mm":1,"width_mm":20}]})",
                                    1000);
    EXPECT_TRUE(b.warnings.empty());
    // The searches below look for plain dictionary keys, which compressed streams would hide.
    const std::string all = testsupport::uncompressed(pdf);
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
            ++n;
        return n;
    };
    // One flattened background, one picture and the picture's soft mask.
    EXPECT_EQ(count("/Subtype /Image"), 3u);
    // Only the picture refers to a mask. A second hit would mean that the background kept its
    // transparency.
    EXPECT_EQ(count("/SMask "), 1u);
    EXPECT_NE(testsupport::pdfinfo(pdf).find("Pages:           1000"), std::string::npos);
}

}  // namespace
