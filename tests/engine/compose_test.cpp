// The page composer: value templates, element anchors and margins, the footer, painting order.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "content_ops.hpp"
#include "main.hpp"
#include "pdf/canvas.hpp"

namespace {

using testsupport::shown_texts;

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
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

std::string render(const std::string& layout_json, const labelgen::Record& r) {
    const labelgen::Layout layout = labelgen::layout_from_dict(nlohmann::json::parse(layout_json));
    pdf::Canvas c;
    labelgen::render_record(c, layout, r);
    return c.content();
}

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
    const double H = labelgen::mm(50);
    EXPECT_EQ(texts[0].text, "#A1");
    EXPECT_NEAR(texts[0].x_pt, labelgen::mm(5), 1e-4);
    EXPECT_NEAR(texts[0].y_pt, H - labelgen::mm(5), 1e-4);

    EXPECT_EQ(texts[1].text, "pr\xe9 RUA DA ALEGRIA SS fim");  // ß becomes SS, prefix untouched
    EXPECT_EQ(texts[1].font, 2);
    EXPECT_EQ(texts[1].size_pt, 7);
    EXPECT_NEAR(texts[1].x_pt, labelgen::mm(15), 1e-4);
    EXPECT_NEAR(texts[1].y_pt, H - labelgen::mm(25), 1e-4);

    EXPECT_EQ(texts[2].text, "<>");  // a missing key prints only prefix and suffix
}

TEST(RenderRecord, MaxWidthTruncatesTheWholeText) {
    const auto texts = shown_texts(render(
        R"({"fields":[{"name":"code","x_mm":0,"y_mm":10,"prefix":"WW","suffix":"WW",
                       "max_width_mm":8}]})",
        sample_record()));
    // 8 mm = 22.68 pt; "WWA" is 25.55 pt, "WW" 18.88 pt: the suffix goes first, then the value.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].text, "WW");
}

TEST(RenderRecord, FooterIsABlankCentredFiveMillimetresUp) {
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
    const std::string content = render(
        R"({"qrs":[{"x_mm":1},{"value_template":"{short}"},{"field":"nothing"}],
            "barcodes":[{"field":"nothing"},{"value_template":"{short}"}]})",
        sample_record());
    EXPECT_EQ(content.find("BI"), std::string::npos);
    EXPECT_EQ(content.find(" re"), std::string::npos);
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
    };
    for (const auto& c : cases) {
        try {
            render(c.layout, sample_record());
            ADD_FAILURE() << "no error for " << c.layout;
        } catch (const std::exception& e) {
            const labelgen::FailureReport report = labelgen::describe_failure(e);
            EXPECT_NE(report.message.find(c.message), std::string::npos) << report.message;
            EXPECT_EQ(report.trace, std::vector<std::string>{c.place});
        }
    }
}

}  // namespace
