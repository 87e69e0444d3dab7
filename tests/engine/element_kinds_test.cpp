// The words an element kind is named by, from its row of ELEMENT_KINDS, as the build, the
// check's text and JSON reports and the layout's errors name an element of each kind.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_run.hpp"
#include "element_kinds.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;
using labelgen::ElementKind;
using nlohmann::json;

const char* INPUT = "sku,ean\nA1,7891234567895\n";

// The layout with `element` (its list or single key and its value) and a table input.
std::string layout_with(const std::string& element) {
    return R"({"page": {"width_mm": 100, "height_mm": 60}, "has_header": true, )" + element +
           "}";
}

// The findings of a JSON report on element 0 of `kind`.
std::vector<json> findings_of(const CliRun& r, ElementKind kind) {
    const json report = json::parse(r.out);
    const std::string wanted(labelgen::names_of(kind).json);
    std::vector<json> found;
    for (const json& f : report["findings"]) {
        if (f["element"].is_object() && f["element"]["kind"] == wanted) {
            found.push_back(f);
        }
    }
    return found;
}

// An element whose length is not a number fails on every record: the build names it by its
// place, the text report by its place and name, the JSON report by its kind and name.
TEST(ElementKinds, AFailingElementIsNamedAlikeByTheBuildAndBothReports) {
    const struct {
        ElementKind kind;
        const char* element;
        const char* name;
    } cases[] = {
        {ElementKind::Field,
         R"("fields": [{"name": "sku", "x_mm": 1, "y_mm": 5, "font_size": "big"}])", "sku"},
        {ElementKind::QR, R"("qrs": [{"field": "sku", "x_mm": 1, "y_mm": 1, "size_mm": "big"}])",
         "sku"},
        {ElementKind::Barcode,
         R"("barcodes": [{"value_template": "{ean}", "x_mm": 1, "y_mm": 1, "width_mm": "big"}])",
         "{ean}"},
        {ElementKind::Picture,
         R"("images": [{"file": "logo.png", "x_mm": 1, "y_mm": 1, "width_mm": "big"}])",
         "logo.png"},
    };
    for (const auto& c : cases) {
        const std::string place = labelgen::element_place(c.kind, 0);
        SCOPED_TRACE(place);
        TempDir dir;
        write_file(dir / "layout.json", layout_with(c.element));
        write_file(dir / "in.csv", INPUT);
        fs::copy_file(LABELGEN_SOURCE_DIR "/data/logo.png", dir / "logo.png");

        const CliRun build = run_cli(dir, "--input in.csv --layout layout.json --output l.pdf");
        EXPECT_EQ(build.status, 1);
        EXPECT_NE(build.err.find("\n  at " + place + "\n"), std::string::npos) << build.err;

        const CliRun text = run_cli(dir, "--check --input in.csv --layout layout.json");
        EXPECT_NE(text.out.find(": error: " + place + " '" + c.name + "': "), std::string::npos)
            << text.out;

        const CliRun report =
            run_cli(dir, "--check --report json --input in.csv --layout layout.json");
        const std::vector<json> found = findings_of(report, c.kind);
        ASSERT_FALSE(found.empty()) << report.out;
        for (const json& f : found) {
            EXPECT_EQ(f["element"]["index"], 0);
            EXPECT_EQ(f["element"]["name"], c.name);
        }
    }
}

// A layout that does not load names the element at fault as its list entry or single key; the
// check carries it as that element, named by the first of its name keys that is not empty.
TEST(ElementKinds, ALayoutErrorIsCarriedAsItsElementListedOrAlone) {
    const struct {
        ElementKind kind;
        const char* element;
        const char* name;
    } cases[] = {
        {ElementKind::Field, R"("fields": [{"name": "sku", "bogus": 1}])", "sku"},
        {ElementKind::QR, R"("qrs": [{"field": "sku", "bogus": 1}])", "sku"},
        {ElementKind::QR, R"("qr": {"value_template": "", "field": "sku", "bogus": 1})", "sku"},
        {ElementKind::Barcode, R"("barcodes": [{"value_template": "{ean}", "bogus": 1}])",
         "{ean}"},
        {ElementKind::Barcode, R"("barcode": {"field": "ean", "bogus": 1})", "ean"},
        {ElementKind::Picture, R"("images": [{"file": "logo.png", "bogus": 1}])", "logo.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        TempDir dir;
        write_file(dir / "layout.json", layout_with(c.element));
        write_file(dir / "in.csv", INPUT);
        const CliRun report =
            run_cli(dir, "--check --report json --input in.csv --layout layout.json");
        EXPECT_EQ(report.status, 1);
        const std::vector<json> found = findings_of(report, c.kind);
        ASSERT_EQ(found.size(), 1u) << report.out;
        EXPECT_EQ(found[0]["code"], "layout");
        EXPECT_EQ(found[0]["element"]["index"], 0);
        EXPECT_EQ(found[0]["element"]["name"], c.name);
    }
}

}  // namespace
