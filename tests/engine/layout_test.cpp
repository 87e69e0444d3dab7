// Tests of the layout loader: key mapping, defaults, element lists, flags, number and text values,
// and the error texts of every kind of bad layout file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors.hpp"
#include "layout.hpp"
#include "support.hpp"

namespace {

using labelgen::Error;
using labelgen::Layout;
using labelgen::Number;
using nlohmann::json;
using testsupport::TempDir;

// Goes through a real file, so tests using it cover reading and parsing as well as building the
// layout. Tests that call layout_from_dict start from parsed JSON and skip the file steps, such as
// the handling of a byte-order mark.
Layout load_text(const std::string& text) {
    TempDir dir;
    const std::string path = dir / "layout.json";
    testsupport::write_file(path, text);
    return labelgen::load_layout_file(path);
}

// The error text of loading `text`, without the "<path>: " prefix (checked here as well).
std::string load_error(const std::string& text) {
    // The text comes back as a return value so that a table of cases can compare it with one
    // EXPECT_EQ. Exceptions other than Error are not caught here and fail the calling test through
    // gtest.
    TempDir dir;
    const std::string path = dir / "layout.json";
    testsupport::write_file(path, text);
    try {
        labelgen::load_layout_file(path);
    } catch (const Error& e) {
        const std::string what = e.what();
        // With a start position of 0, rfind can match only at index 0, which makes this a
        // starts-with test. A message without the prefix comes back marked, so the caller's
        // comparison fails and shows the whole text.
        if (what.rfind(path + ": ", 0) != 0) return "no path prefix: " + what;
        return what.substr(path.size() + 2);
    }
    // Reached only when nothing was thrown. The word matches none of the expected error texts, so
    // a layout that loads by mistake shows up as a mismatch.
    return "loaded";
}

// A depth of 3 gives "[[[]]]". A depth of 0 gives an empty string, which is not valid JSON, so
// callers need at least 1.
std::string nested_list(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Smallest field the tests load without an error: a field lacking name or y_mm is refused.
// ElementDefaults relies on the optional keys staying out of this text, and Failures pastes it in
// front of a bad element to move that element's index.
const std::string FIELD_OK = R"({"name": "VAR1", "x_mm": 1, "y_mm": 2})";
// height_mm is left out on purpose, since ElementDefaults checks that a missing height reads as
// null. width_mm has to stay, because an image without it is refused.
const std::string IMAGE_OK = R"({"file": "a.png", "x_mm": 0, "y_mm": 0, "width_mm": 10})";

// Numbers differ within each element (11 to 14 for the field, 31 to 34 for the barcode), so two
// swapped keys would show. Values also differ from the defaults, so a dropped key would show,
// except for the barcode's type, which is written with its default "EAN13"; the Values test reads
// another type.
TEST(LayoutLoad, EveryKeyReachesItsMember) {
    const Layout l = load_text(R"({
      "page": {"width_mm": 100, "height_mm": 150.5, "orientation": "landscape",
               "margin_mm": 3, "background_image": "bg.png"},
      "fields": [{"name": "VAR2", "x_mm": 11, "y_mm": 12, "font_size": 13, "bold": true,
                  "align": "right", "max_width_mm": 14, "prefix": "P:", "suffix": ":S",
                  "uppercase": true}],
      "qrs": [{"field": "VAR3", "value_template": "{VAR1}-{VAR3}", "x_mm": 21, "y_mm": 22,
               "size_mm": 23, "error_correction": "H", "border": 4}],
      "barcodes": [{"type": "EAN13", "symbology": "pdf417", "field": "VAR4",
                    "value_template": "{VAR4}", "x_mm": 31,
                    "y_mm": 32, "width_mm": 33, "height_mm": 34, "human_readable": false,
                    "rotate_deg": 90}],
      "images": [{"file": "logo.png", "x_mm": 41, "y_mm": 42, "width_mm": 43, "height_mm": 44,
                  "keep_aspect": false, "anchor": "top-left"}],
      "vars_mode": "file", "has_leading_varline": true, "has_header": true
    })");
    // get takes the name to put in its error text. The numbers here are valid, so the name never
    // appears and any string will do.
    const std::string w = "w";
    EXPECT_EQ(l.page.width_mm.get(w), 100);
    EXPECT_EQ(l.page.height_mm.get(w), 150.5);
    EXPECT_EQ(l.page.orientation.value, "landscape");
    EXPECT_EQ(l.page.margin_mm.get(w), 3);
    EXPECT_EQ(l.page.background_image.value, "bg.png");
    EXPECT_FALSE(l.page.background_image.is_null);

    ASSERT_EQ(l.fields.size(), 1u);
    const auto& f = l.fields[0];
    EXPECT_EQ(f.name.value, "VAR2");
    EXPECT_EQ(f.x_mm.get(w), 11);
    EXPECT_EQ(f.y_mm.get(w), 12);
    EXPECT_EQ(f.font_size.get(w), 13);
    EXPECT_TRUE(f.bold);
    EXPECT_EQ(f.align.value, "right");
    EXPECT_EQ(f.max_width_mm.get(w), 14);
    EXPECT_EQ(f.prefix.value, "P:");
    EXPECT_EQ(f.suffix.value, ":S");
    EXPECT_TRUE(f.uppercase);

    ASSERT_EQ(l.qrs.size(), 1u);
    const auto& q = l.qrs[0];
    EXPECT_EQ(q.field.value, "VAR3");
    EXPECT_EQ(q.value_template.value, "{VAR1}-{VAR3}");
    EXPECT_EQ(q.x_mm.get(w), 21);
    EXPECT_EQ(q.y_mm.get(w), 22);
    EXPECT_EQ(q.size_mm.get(w), 23);
    EXPECT_EQ(q.error_correction.value, "H");
    EXPECT_EQ(q.border.get(w), 4);

    ASSERT_EQ(l.barcodes.size(), 1u);
    const auto& b = l.barcodes[0];
    // type and symbology are separate members and need not agree: "EAN13" and "pdf417" load side
    // by side, each kept as written.
    EXPECT_EQ(b.type.value, "EAN13");
    EXPECT_EQ(b.symbology.value, "pdf417");
    EXPECT_EQ(b.field.value, "VAR4");
    EXPECT_EQ(b.value_template.value, "{VAR4}");
    EXPECT_EQ(b.x_mm.get(w), 31);
    EXPECT_EQ(b.y_mm.get(w), 32);
    EXPECT_EQ(b.width_mm.get(w), 33);
    EXPECT_EQ(b.height_mm.get(w), 34);
    EXPECT_FALSE(b.human_readable);
    EXPECT_EQ(b.rotate_deg.get(w), 90);

    ASSERT_EQ(l.images.size(), 1u);
    const auto& i = l.images[0];
    EXPECT_EQ(i.file.value, "logo.png");
    EXPECT_EQ(i.x_mm.get(w), 41);
    EXPECT_EQ(i.y_mm.get(w), 42);
    EXPECT_EQ(i.width_mm.get(w), 43);
    EXPECT_EQ(i.height_mm.get(w), 44);
    EXPECT_FALSE(i.keep_aspect);
    EXPECT_EQ(i.anchor.value, "top-left");

    EXPECT_EQ(l.vars_mode.value, "file");
    EXPECT_TRUE(l.has_leading_varline);
    EXPECT_TRUE(l.has_header);
}

// No top-level key is required. The default page is 210 by 297 mm, which is A4 in portrait.
TEST(LayoutLoad, EmptyObjectGivesDefaults) {
    const Layout l = load_text("{}");
    const std::string w = "w";
    EXPECT_EQ(l.page.width_mm.get(w), 210);
    EXPECT_EQ(l.page.height_mm.get(w), 297);
    EXPECT_EQ(l.page.orientation.value, "portrait");
    EXPECT_EQ(l.page.margin_mm.get(w), 0);
    // An unset text has an empty value, so is_null is what tells "no image named" from an empty
    // string in the layout.
    EXPECT_TRUE(l.page.background_image.is_null);
    EXPECT_EQ(l.page.background_image.value, "");
    EXPECT_TRUE(l.fields.empty());
    EXPECT_TRUE(l.qrs.empty());
    EXPECT_TRUE(l.barcodes.empty());
    EXPECT_TRUE(l.images.empty());
    EXPECT_FALSE(l.has_header);  // line mode
    EXPECT_FALSE(l.has_leading_varline);
    EXPECT_EQ(l.vars_mode.value, "row");
    EXPECT_FALSE(l.vars_mode.is_null);
}

// Only the required keys are given for the field and the image. The QR code and the barcode use
// the single-object keys "qr" and "barcode", which must end up as one-element lists just like the
// plural forms.
TEST(LayoutLoad, ElementDefaults) {
    const Layout l = load_text(R"({"fields": [)" + FIELD_OK + R"(], "qr": {"field": "VAR1"},
        "barcode": {"field": "VAR2"}, "images": [)" + IMAGE_OK + "]}");
    const std::string w = "w";
    // at() throws on an empty list, so a loader that drops the element fails the test, where
    // operator[] would be undefined behaviour.
    const auto& f = l.fields.at(0);
    EXPECT_EQ(f.font_size.get(w), 10);
    EXPECT_FALSE(f.bold);
    EXPECT_EQ(f.align.value, "left");
    // The default is a null Number, not 0. Calling get on a null Number throws, so code that uses
    // this width has to test for null first.
    EXPECT_TRUE(f.max_width_mm.is_null());
    EXPECT_EQ(f.prefix.value, "");
    EXPECT_EQ(f.suffix.value, "");
    EXPECT_FALSE(f.uppercase);

    const auto& q = l.qrs.at(0);
    EXPECT_TRUE(q.value_template.is_null);
    EXPECT_EQ(q.x_mm.get(w), 0);
    EXPECT_EQ(q.y_mm.get(w), 0);
    EXPECT_EQ(q.size_mm.get(w), 30);
    EXPECT_EQ(q.error_correction.value, "M");
    EXPECT_EQ(q.border.get(w), 2);

    const auto& b = l.barcodes.at(0);
    EXPECT_EQ(b.type.value, "EAN13");
    // The lower case matters: symbology names are matched exactly, and Failures shows "Code128"
    // being refused although "code128" is in the list.
    EXPECT_EQ(b.symbology.value, "ean13");
    EXPECT_TRUE(b.value_template.is_null);
    EXPECT_EQ(b.width_mm.get(w), 50);
    EXPECT_EQ(b.height_mm.get(w), 10);
    EXPECT_TRUE(b.human_readable);
    EXPECT_EQ(b.rotate_deg.get(w), 0);

    const auto& i = l.images.at(0);
    EXPECT_TRUE(i.height_mm.is_null());
    EXPECT_TRUE(i.keep_aspect);
    EXPECT_EQ(i.anchor.value, "bottom-left");
}

// One layout with the elements expected from it. Comparing the field values in order checks the
// count, the order and the choice between plural and single key all at once.
struct ListCase {
    const char* layout;
    std::vector<std::string> qr_fields;       // the `field` of each QR element, in order
    std::vector<std::string> barcode_fields;  // the same for barcodes
};

// A plural key that is present and not null wins, even when empty: {"qrs": [], "qr": {"field":
// "A"}} gives no QR code, while "qrs": null falls back to "qr" and gives A. An empty object or
// empty string counts as an empty list. For the single key, null, false, 0, "", [] and {} all mean
// no element.
TEST(LayoutLoad, ElementLists) {
    const ListCase cases[] = {
        {R"({"qrs": [], "qr": {"field": "A"}})", {}, {}},
        {R"({"qr": {}})", {}, {}},
        {R"({"qr": {"field": "A"}})", {"A"}, {}},
        {R"({"qrs": null, "qr": {"field": "A"}})", {"A"}, {}},
        {R"({"qrs": {}, "qr": {"field": "A"}})", {}, {}},
        {R"({"qrs": "", "qr": {"field": "A"}})", {}, {}},
        {R"({"qr": null})", {}, {}},
        {R"({"qr": false})", {}, {}},
        {R"({"qr": 0})", {}, {}},
        {R"({"qr": ""})", {}, {}},
        {R"({"qr": []})", {}, {}},
        {R"({"qrs": [{"field": "A"}, {"field": "B"}], "qr": {"field": "C"}})", {"A", "B"}, {}},
        {R"({"barcode": {"field": "A"}})", {}, {"A"}},
        {R"({"barcodes": [], "barcode": {"field": "A"}})", {}, {}},
        {R"({"barcodes": [{"field": "A"}, {"field": "B"}]})", {}, {"A", "B"}},
        {R"({"fields": {}, "images": ""})", {}, {}},
    };
    for (const ListCase& c : cases) {
        // Adds the layout text to any failure below, since the table rows have no names of their
        // own.
        SCOPED_TRACE(c.layout);
        const Layout l = labelgen::layout_from_dict(json::parse(c.layout));
        std::vector<std::string> qr, bc;
        for (const auto& q : l.qrs) qr.push_back(q.field.value);
        for (const auto& b : l.barcodes) bc.push_back(b.field.value);
        EXPECT_EQ(qr, c.qr_fields);
        EXPECT_EQ(bc, c.barcode_fields);
        // Holds for each row, including the last one, where an empty object and an empty string
        // stand in for the two lists.
        EXPECT_TRUE(l.fields.empty());
        EXPECT_TRUE(l.images.empty());
    }
}

// Flags accept any JSON value. Null, false, zero, and an empty string, array or object are false,
// and the rest are true. The content of a string is not read, so "0" and "false" are true, and [0]
// is true because it has an element.
TEST(LayoutLoad, FlagTruth) {
    const std::pair<const char*, bool> cases[] = {
        {"false", false}, {"null", false}, {"0", false},     {"0.0", false},  {R"("")", false},
        {"[]", false},    {"{}", false},   {"true", true},   {"1", true},     {"-1", true},
        {"0.5", true},    {R"("0")", true}, {R"("false")", true}, {"[0]", true}, {R"({"a": 0})", true},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        // The value is pasted in twice, as an element flag and as a top-level flag, so both must
        // follow the same rule. For 0.5 the text ends with "bold": 0.5}], "has_header": 0.5}.
        const Layout l = labelgen::layout_from_dict(json::parse(
            std::string(R"({"fields": [{"name": "a", "x_mm": 0, "y_mm": 0, "bold": )") + value +
            "}], \"has_header\": " + value + "}"));
        EXPECT_EQ(l.fields.at(0).bold, expected);
        EXPECT_EQ(l.has_header, expected);
    }
}

TEST(LayoutLoad, SwitchesAndFlagsAsWritten) {
    const Layout l = labelgen::layout_from_dict(json::parse(R"({
        "fields": [{"name": "a", "x_mm": 0, "y_mm": 0, "bold": 1, "uppercase": ""}],
        "images": [{"file": "a.png", "x_mm": 0, "y_mm": 0, "width_mm": 5, "keep_aspect": 0}],
        "has_header": "yes", "has_leading_varline": null, "vars_mode": null})"));
    EXPECT_TRUE(l.fields.at(0).bold);
    EXPECT_FALSE(l.fields.at(0).uppercase);
    // The default is true, so a written 0 must override it. A false value is not the same as a
    // missing key.
    EXPECT_FALSE(l.images.at(0).keep_aspect);
    EXPECT_TRUE(l.has_header);
    EXPECT_FALSE(l.has_leading_varline);
    EXPECT_TRUE(l.vars_mode.is_null);  // kept null, not the default "row"
    // The value alone cannot tell null from an empty string, so readers must check is_null as
    // well.
    EXPECT_EQ(l.vars_mode.value, "");
}

// What one JSON value must give once held in a Number. truthy and is_null are answered for values
// that are not numbers too; only get can fail.
struct NumberCase {
    const char* json_value;
    bool truthy;
    bool is_null;
    double value;       // when `error` is empty
    const char* error;  // the text of get("x_mm"), or empty
};

// Booleans count as 1 and 0, but a string is never converted, so "12" is truthy and still fails in
// get. The largest unsigned 64-bit integer, 18446744073709551615, has no exact double; it and the
// literal in the table both round to 2^64, so the exact comparison holds.
TEST(LayoutNumber, FromJson) {
    const NumberCase cases[] = {
        {"12", true, false, 12, ""},
        {"-2.5", true, false, -2.5, ""},
        {"0", false, false, 0, ""},
        {"0.0", false, false, 0, ""},
        {"18446744073709551615", true, false, 18446744073709551615.0, ""},
        {"true", true, false, 1, ""},
        {"false", false, false, 0, ""},
        {"null", false, true, 0, "x_mm must be a number, got null"},
        {R"("")", false, false, 0, R"(x_mm must be a number, got "")"},
        {R"("12")", true, false, 0, R"(x_mm must be a number, got "12")"},
        {"[]", false, false, 0, "x_mm must be a number, got []"},
        {R"({"a": 1})", true, false, 0, R"(x_mm must be a number, got {"a":1})"},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.json_value);
        // Outside the try block on purpose: building a Number from a non-number must not throw,
        // because the error belongs to get.
        const Number n = Number::from_json(json::parse(c.json_value));
        EXPECT_EQ(n.truthy(), c.truthy);
        EXPECT_EQ(n.is_null(), c.is_null);
        // An empty C string starts with its terminator, so this picks the rows that expect a
        // number. In the other rows the value column is not used.
        if (*c.error == '\0') {
            EXPECT_EQ(n.get("x_mm"), c.value);
        } else {
            try {
                n.get("x_mm");
                // Reached only if get returned. It records a failure without throwing, so the
                // remaining rows still run.
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
}

// A bad number does not stop loading; it fails when get is called, and the caller's name for the
// value opens the message. An unknown key or symbology, by contrast, is refused during loading.
TEST(LayoutNumber, KeptAsWrittenUntilUsed) {
    const Layout l = labelgen::layout_from_dict(json::parse(R"({
        "fields": [{"name": "a", "x_mm": "abc", "y_mm": 0, "max_width_mm": ""}],
        "barcode": {"field": "VAR1", "rotate_deg": null}})"));
    const auto& f = l.fields.at(0);
    EXPECT_TRUE(f.x_mm.truthy());
    try {
        f.x_mm.get("FieldConfig 'x_mm'");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), R"(FieldConfig 'x_mm' must be a number, got "abc")");
    }
    // An empty string is false but not null, so truthy and is_null are not interchangeable when
    // testing whether a width was given.
    EXPECT_FALSE(f.max_width_mm.truthy());
    EXPECT_FALSE(f.max_width_mm.is_null());
    // A written null is kept and does not turn into the default of 0 that a missing key gets.
    EXPECT_TRUE(l.barcodes.at(0).rotate_deg.is_null());
    EXPECT_FALSE(l.barcodes.at(0).rotate_deg.truthy());
}

// Printing a deeply nested value recursed once per level and overflowed the stack.
TEST(LayoutNumber, DeeplyNestedValueLoadsAndIsNamedShortly) {
    // Makes 200000 characters of brackets, nested far deeper than one stack frame per level could
    // be expected to survive.
    const std::string deep = nested_list(100000);
    // The deep value is used both as a text (align) and as a number (x_mm), because each of them
    // turns a value of the wrong type into printable text.
    const Layout l = load_text(R"({"fields": [{"name": "a", "y_mm": 0, "align": )" + deep +
                               R"(, "x_mm": )" + deep + "}]}");
    EXPECT_FALSE(l.fields.at(0).align.is_text);
    // Deep nesting is cut to this short form, while shallow values are printed in full, such as
    // ["H"] in the Values test.
    EXPECT_EQ(l.fields.at(0).align.value, "[...]");
    // The inner catch checks the message and throws again so that EXPECT_THROW still sees the
    // Error. Without the rethrow the macro would report that nothing was thrown.
    EXPECT_THROW(
        {
            try {
                l.fields.at(0).x_mm.get("x_mm");
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "x_mm must be a number, got [...]");
                throw;
            }
        },
        Error);
}

// A value that is not a string is kept as its JSON text with is_text false: 5 becomes "5" and
// ["H"] keeps its brackets and quotes. Unknown keys are ignored only at the top level; inside a
// page or an element they are errors.
TEST(LayoutText, Values) {
    const Layout l = labelgen::layout_from_dict(json::parse(R"({
        "fields": [{"name": "a", "x_mm": 0, "y_mm": 0, "align": 5, "prefix": null,
                    "suffix": "Größe"}],
        "qr": {"field": null, "error_correction": ["H"]},
        "barcode": {"field": "VAR1", "type": "QR"},
        "comment": "ignored, as is any key the loader does not read"})"));
    const auto& f = l.fields.at(0);
    EXPECT_EQ(f.align.value, "5");
    EXPECT_FALSE(f.align.is_text);
    EXPECT_EQ(f.prefix.value, "");
    EXPECT_TRUE(f.prefix.is_null);
    // Null counts as text with an empty value, so is_text alone does not prove that a string was
    // written.
    EXPECT_TRUE(f.prefix.is_text);
    EXPECT_EQ(f.suffix.value, "Größe");
    EXPECT_TRUE(l.qrs.at(0).field.is_null);
    EXPECT_EQ(l.qrs.at(0).error_correction.value, R"(["H"])");
    EXPECT_FALSE(l.qrs.at(0).error_correction.is_text);
    EXPECT_EQ(l.barcodes.at(0).type.value, "QR");
}

TEST(LayoutLoad, NonStandardJson) {
    // A byte-order mark is skipped; of repeated keys the last one wins.
    const Layout l = load_text("\xEF\xBB\xBF{\"page\": {\"width_mm\": 1, \"width_mm\": 2}}");
    EXPECT_EQ(l.page.width_mm.get("w"), 2);
}

// Holds std::string, where ListCase uses plain pointers, because several layouts are joined at run
// time from FIELD_OK or IMAGE_OK.
struct FailCase {
    std::string layout;
    // Errors inside an element end with its place: "fields[2]" is the third field, counted from
    // zero, while an element given by a single key is just "qr" or "barcode".
    std::string error;  // after "<path>: "
};

// Unknown keys are reported before missing ones: {"nme": "VAR1", "x_mm": 0} also lacks name and
// y_mm, yet the error names 'nme'. Null is refused for "page" and "fields", although ElementLists
// accepts it for "qr" and "qrs". Likewise false means no element for "qr" but is an error for
// "qrs".
TEST(LayoutLoad, Failures) {
    // In syntax errors the column counts characters, not bytes, and a misplaced string is located
    // by its closing quote. In the "Größe" row, "x_mm" fills columns 22 to 27 and 27 is reported,
    // with ö and ß counting as one each. A byte-order mark takes no column, so the comma in {,} is
    // at column 2.
    const FailCase cases[] = {
        // strict element records
        {R"({"fields": [)" + FIELD_OK + "," + FIELD_OK +
             R"(, {"name": "VAR3", "x_mm": 0, "y_mm": 0, "fontsize": 9}]})",
         "FieldConfig: unknown key 'fontsize' (fields[2])"},
        {R"({"fields": [{"nme": "VAR1", "x_mm": 0}]})",
         "FieldConfig: unknown key 'nme' (fields[0])"},
        {R"({"page": {"width": 100}})", "PageConfig: unknown key 'width' (page)"},
        {R"({"qr": {"field": "VAR1", "size": 20}})", "QRConfig: unknown key 'size' (qr)"},
        {R"({"qrs": [{}, {"Field": "VAR1"}]})", "QRConfig: unknown key 'Field' (qrs[1])"},
        {R"({"barcode": {"field": "VAR1", "rotate": 90}})",
         "BarcodeConfig: unknown key 'rotate' (barcode)"},
        {R"({"barcodes": [{"field": "VAR1", "x": 0}]})",
         "BarcodeConfig: unknown key 'x' (barcodes[0])"},
        // a symbology the build cannot draw, named with the ones it can
        {R"({"barcodes": [{}, {"symbology": "Code128"}]})",
         "BarcodeConfig 'symbology' must be one of \"ean13\", \"ean8\", \"upca\", \"upce\", "
         "\"code128\", \"gs1-128\", \"itf14\", \"code39\", \"datamatrix\", "
         "\"gs1-datamatrix\" and \"pdf417\", got \"Code128\" (barcodes[1])"},
        {R"({"barcode": {"symbology": 128}})",
         "BarcodeConfig 'symbology' must be one of \"ean13\", \"ean8\", \"upca\", \"upce\", "
         "\"code128\", \"gs1-128\", \"itf14\", \"code39\", \"datamatrix\", "
         "\"gs1-datamatrix\" and \"pdf417\", got 128 (barcode)"},
        {R"({"images": [)" + IMAGE_OK + R"(, {"file": "b.png", "anchors": "top-left"}]})",
         "ImageConfig: unknown key 'anchors' (images[1])"},
        {R"({"fields": [{"x_mm": 0, "y_mm": 0}]})",
         "FieldConfig: missing required key 'name' (fields[0])"},
        {R"({"fields": [{"name": "VAR1", "x_mm": 0}]})",
         "FieldConfig: missing required key 'y_mm' (fields[0])"},
        {R"({"images": [)" + IMAGE_OK + R"(, {"file": "b.png", "x_mm": 0, "y_mm": 0}]})",
         "ImageConfig: missing required key 'width_mm' (images[1])"},
        {R"({"images": [{"x_mm": 0, "y_mm": 0, "width_mm": 1}]})",
         "ImageConfig: missing required key 'file' (images[0])"},
        // shapes
        {"[]", "layout must be a JSON object, got array"},
        {"\"layout\"", "layout must be a JSON object, got string"},
        {R"({"page": []})", "PageConfig: page must be an object, got array"},
        {R"({"page": null})", "PageConfig: page must be an object, got null"},
        {R"({"fields": [)" + FIELD_OK + ", 7]}",
         "FieldConfig: fields[1] must be an object, got number"},
        {R"({"barcodes": ["4006381333931"]})",
         "BarcodeConfig: barcodes[0] must be an object, got string"},
        {R"({"fields": null})", "fields must be a list of objects, got null"},
        {R"({"fields": 3})", "fields must be a list of objects, got number"},
        {R"({"fields": true})", "fields must be a list of objects, got boolean"},
        {R"({"fields": "VAR1"})", "fields must be a list of objects, got string"},
        {R"({"fields": )" + FIELD_OK + "}", "fields must be a list of objects, got object"},
        {R"({"images": false})", "images must be a list of objects, got boolean"},
        {R"({"qr": 5})", "qr must be an object, got number"},
        {R"({"qr": "VAR1"})", "qr must be an object, got string"},
        {R"({"qr": [{"field": "VAR1"}]})", "qr must be an object, got array"},
        {R"({"barcode": true})", "barcode must be an object, got boolean"},
        {R"({"qrs": 5, "qr": {"field": "VAR1"}})", "qrs must be a list of objects, got number"},
        {R"({"qrs": false})", "qrs must be a list of objects, got boolean"},
        // the first failure in build order (page, fields, qrs, barcodes, images) is reported
        {R"({"images": 1, "barcode": 1, "qr": 1, "fields": 1, "page": {"x": 1}})",
         "PageConfig: unknown key 'x' (page)"},
        {R"({"images": 1, "barcode": 1, "qr": 1, "fields": 1})",
         "fields must be a list of objects, got number"},
        {R"({"images": 1, "barcode": 1, "qr": 1})", "qr must be an object, got number"},
        {R"({"images": 1, "barcode": 1})", "barcode must be an object, got number"},
        // syntax
        {"{\n  \"page\": {\"width_mm\": 100}\n  \"fields\": []\n}",
         "invalid JSON at line 3, column 10: unexpected string literal; expected '}'"},
        {"{\"fields\": [\n  {\"prefix\": \"Größe\" \"x_mm\": 1}]}",
         "invalid JSON at line 2, column 27: unexpected string literal; expected '}'"},
        {"\xEF\xBB\xBF{,}", "invalid JSON at line 1, column 2: unexpected ','; expected string literal"},
        {"{\"page\": {\"width_mm\": NaN}}",
         "invalid JSON at line 1, column 23: invalid literal"},
        {"{\"page\":\n {\"width_mm\": 1e999}}",
         "invalid JSON at line 2, column 19: number overflow parsing '1e999'"},
        {"{\"prefix\": \"caf\xE9\"}", "invalid JSON at line 1, column 17: invalid string: ill-formed UTF-8 byte"},
        {"{\"fields\": [],}", "invalid JSON at line 1, column 15: unexpected '}'; expected string literal"},
        {"{} {}", "invalid JSON at line 1, column 4: unexpected '{'; expected end of input"},
        {"", "invalid JSON at line 1, column 1: unexpected end of input; expected '[', '{', or a literal"},
        {"{\"page\": {\n", "invalid JSON at line 2, column 1: unexpected end of input; expected string literal"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.layout);
        // Compares the whole text, so a change of wording in the loader or in the JSON library's
        // parse errors has to be carried into the table.
        EXPECT_EQ(load_error(c.layout), c.error);
    }
}

// Both paths fail before any JSON is parsed. load_error cannot be used here because it always
// writes a file first, so the full message is compared, path included. The reasons in brackets are
// the usual Linux texts for ENOENT and EISDIR.
TEST(LayoutLoad, UnreadableFileNamesItsPath) {
    TempDir dir;
    // The directory itself serves as the second path: it exists, so it must be told apart from a
    // missing file.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "missing.json", "cannot open layout file (No such file or directory)"},
        {dir.path().string(), "cannot open layout file (Is a directory)"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        try {
            labelgen::load_layout_file(path);
            ADD_FAILURE() << "loaded";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), path + ": " + reason);
        }
    }
}

}  // namespace
