// The pre-flight check's findings of what prints but cannot be read: an element hidden under
// another drawn over it, judged by the ink each puts on paper; and a valid set of layouts, a
// clean table of ten thousand rows among them, that gives no finding at all.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "check.hpp"
#include "cli_run.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;

// One row of the CASES table. EachMistakeIsNamedWithWhatItSpoils turns it into a directory with a
// layout and an input, runs the check there and compares the report with the expected lines.
struct Case {
    // Goes into the failure trace, so it has to tell this row apart from the others.
    const char* what;
    // The whole text of layout.json. Most rows build it with label(); the rows that need a missing
    // background or no header line write out the full JSON.
    std::string layout;
    std::string input;
    // The report's lines, findings first. The last entry is the closing count in every row, so a
    // row that expects no finding still has one entry, which shows that the records were read.
    std::vector<std::string> expected;
};

// A 100 x 60 mm label without margin, logo.png (300 x 150 pixels) beside the input.
std::string label(const std::string& elements) {
    // The elements are pasted in as raw JSON members after a comma, so they must be non-empty and
    // carry no comma at their end, or the layout would not parse. The header flag makes the first
    // input line the column names.
    return R"({"page": {"width_mm": 100, "height_mm": 60, "orientation": "landscape"},
               "has_header": true, )" +
           elements + "}";
}

// The rows pair mistakes with near misses, so a changed limit shows on both sides. For module
// widths, 24 mm / 95 = 0.253 mm is too small and 66.5 mm / 95 = 0.7 mm too large, while 25.08 mm /
// 95 = 0.264 mm, exactly the smallest size, is accepted. For UPC-A, 036000291452 ends in the check
// digit of its first 11 digits; taken as a 12-digit base it gets another 2 and prints
// 0360002914522. For a cut text, 10 of 33 characters print, so 23 are lost. Prefixes match
// whatever the letter case or the space: "lote L2" and "R$49,90" count, "Lot" does not.
const Case CASES[] = {
    // ---------------------------------------------------------------------------------------
    // Hidden under something drawn over it
    {"the end of a text under a QR code, which is drawn after the texts",
     label(R"("fields": [{"name": "name", "x_mm": 5, "y_mm": 20, "font_size": 10}],
              "qrs": [{"field": "name", "x_mm": 30, "y_mm": 35, "size_mm": 15}])"),
     "name\nA long label name\nShort\n",
     {"in.txt:2: warning: text field fields[0] 'name': the end of the text lies under QR code "
      "qrs[0] 'name', which is drawn over it: \"me\" is hidden (value: \"A long label "
      "name\")",
      "checked 2 records: 0 errors, 1 warning"}},
    {"a text that only touches the QR square (0.1 mm, under one printer dot) is not told of",
     label(R"("fields": [{"name": "name", "x_mm": 30.1, "y_mm": 20, "font_size": 10,
                          "align": "right"}],
              "qrs": [{"field": "name", "x_mm": 30, "y_mm": 35, "size_mm": 15}])"),
     "name\nA long label name\n", {"checked 1 record: 0 errors, 0 warnings"}},
    {"a picture over a QR code's finder pattern, over a barcode's bars and over the digits "
     "under them",
     label(R"("qrs": [{"field": "code", "x_mm": 5, "y_mm": 5, "size_mm": 20}],
              "barcodes": [{"field": "ean", "x_mm": 40, "y_mm": 10, "width_mm": 38,
                            "height_mm": 15},
                           {"field": "ean", "x_mm": 40, "y_mm": 40, "width_mm": 38,
                            "height_mm": 15}],
              "images": [{"file": "logo.png", "x_mm": 4, "y_mm": 4, "width_mm": 8},
                         {"file": "logo.png", "x_mm": 50, "y_mm": 15, "width_mm": 10},
                         {"file": "logo.png", "x_mm": 52, "y_mm": 35, "width_mm": 8}])"),
     "code,ean\nA-1,4006381333931\nA-2,4006381333931\n",
     {"in.txt:2: warning: QR code qrs[0] 'code': the QR code's finder pattern lies under "
      "picture images[0] 'logo.png', which is drawn over it: scanners may not read the QR code "
      "(in 2 records: lines 2, 3)",
      "in.txt:2: warning: barcode barcodes[0] 'ean': the bars lie under picture images[1] "
      "'logo.png', which is drawn over them: scanners may not read the barcode (value: "
      "\"4006381333931\") (in 2 records: lines 2, 3)",
      "in.txt:2: warning: barcode barcodes[1] 'ean': the digits under the bars lie under "
      "picture images[2] 'logo.png', which is drawn over them: they are hidden (value: "
      "\"4006381333931\") (in 2 records: lines 2, 3)",
      "checked 2 records: 0 errors, 3 warnings"}},
    {"a barcode's bars over a QR code drawn before it, and its quiet zone over the QR's modules",
     label(R"("qrs": [{"field": "code", "x_mm": 5, "y_mm": 5, "size_mm": 20}],
              "barcodes": [{"field": "ean", "x_mm": 24, "y_mm": 10, "width_mm": 38,
                            "height_mm": 10}])"),
     "code,ean\nA-1,4006381333931\n",
     {"in.txt:2: warning: QR code qrs[0] 'code': the QR code's quiet zone lies under the bars "
      "of barcode barcodes[0] 'ean', which are drawn over it: scanners may not read the QR code "
      "(value: \"A-1\")",
      "in.txt:2: warning: barcode barcodes[0] 'ean': the quiet zone left of the bars lies "
      "under QR code qrs[0] 'code'; scanners may not read the barcode",
      "checked 1 record: 0 errors, 2 warnings"}},
    {"a label without a barcode (no value) has no quiet zone to keep clear",
     label(R"("fields": [{"name": "name", "x_mm": 2, "y_mm": 40, "font_size": 8}],
              "barcodes": [{"field": "ean", "x_mm": 20, "y_mm": 10, "width_mm": 38,
                            "height_mm": 10}])"),
     "name,ean\nand a longer name,\n",
     {"in.txt: warning: barcode barcodes[0] 'ean': the value is empty on the one record: no "
      "barcode is printed",
      "checked 1 record: 0 errors, 1 warning"}},
    // ---------------------------------------------------------------------------------------
    // Sizes a printer cannot hold
    {"EAN-13 modules outside GS1's range, and capitals under 1 mm; short bars are fine",
     label(R"("fields": [{"name": "code", "x_mm": 2, "y_mm": 5, "font_size": 3.5},
                         {"name": "code", "x_mm": 2, "y_mm": 10, "font_size": 4}],
              "barcodes": [{"field": "ean", "x_mm": 10, "y_mm": 5, "width_mm": 24,
                            "height_mm": 4},
                           {"field": "ean", "x_mm": 10, "y_mm": 20, "width_mm": 66.5,
                            "height_mm": 20},
                           {"field": "ean", "x_mm": 10, "y_mm": 48, "width_mm": 25.08,
                            "height_mm": 5}])"),
     "code,ean\nA-1,4006381333931\n",
     {"layout.json: warning: barcode barcodes[0] 'ean': modules of 0.253 mm (24 mm across 95 "
      "modules) are below the smallest GS1 allows, 0.264 mm (80 % of 0.33 mm): scanners may "
      "not read the barcode; make it at least 25.08 mm wide",
      "layout.json: warning: barcode barcodes[1] 'ean': modules of 0.7 mm (66.5 mm across 95 "
      "modules) are above the largest GS1 allows, 0.66 mm (200 % of 0.33 mm): scanners may not "
      "take it in whole; make it at most 62.7 mm wide",
      "layout.json: warning: text field fields[0] 'code': capitals 0.89 mm high (font_size "
      "3.5) are below 1 mm: a label printer does not form letters that small; a font_size of 4 "
      "or more keeps them 1 mm high",
      "checked 1 record: 0 errors, 3 warnings"}},
    // ---------------------------------------------------------------------------------------
    // Barcode data that is probably wrong
    {"a barcode value empty on some records",
     label(R"("barcodes": [{"field": "ean", "x_mm": 10, "y_mm": 10, "width_mm": 38}])"),
     "code,ean\nA,4006381333931\nB,\nC,4006381333931\n",
     {"in.txt:3: warning: barcode barcodes[0] 'ean': the value is empty on 1 of the 3 records: "
      "those labels print without a barcode",
      "checked 3 records: 0 errors, 1 warning"}},
    {"12 digits that end in the check digit of their first 11, on most records: UPC-A codes",
     label(R"("barcodes": [{"field": "ean", "x_mm": 10, "y_mm": 10, "width_mm": 38}])"),
     "code,ean\nA,036000291452\nB,012345678905\nC,7891234567895\n",
     {"in.txt:2: warning: barcode barcodes[0] 'ean': 2 of 2 values of 12 digits end in the "
      "check digit of their first 11 (036000291452 is 0036000291452 without its leading zero, "
      "or a UPC-A): the barcode takes them for the start of another code and prints "
      "0360002914522, another product; give the 13 digits, with the leading 0 (in 2 records: "
      "lines 2, 3)",
      "checked 3 records: 0 errors, 1 warning"}},
    {"12-digit bases of which one ends in that digit by chance, as one in ten does",
     label(R"("barcodes": [{"field": "ean", "x_mm": 10, "y_mm": 10, "width_mm": 38}])"),
     "code,ean\nA,789171851337\nB,789932879217\nC,789061231007\n",
     {"checked 3 records: 0 errors, 0 warnings"}},
    {"11 digits, and numbers in scientific notation",
     label(R"("barcodes": [{"field": "ean", "x_mm": 10, "y_mm": 10, "width_mm": 38}])"),
     "code,ean\nA,78912345678\nC,7.89123E+12\nD,\"7,89123E+12\"\n",
     {"in.txt:3: warning: barcode barcodes[0] 'ean': the value is a number in scientific "
      "notation, as a spreadsheet writes a long number: its last digits are lost and no "
      "barcode is printed; format the column as text and export it again (in 2 records: lines "
      "3, 4)",
      "in.txt:2: warning: barcode barcodes[0] 'ean': value has 11 digits, not 12 or 13: no "
      "barcode is printed; 11 digits are a UPC-A without its check digit, or a code whose "
      "leading zeros a spreadsheet dropped (format the column as text) (value: \"78912345678\")",
      "checked 3 records: 0 errors, 2 warnings"}},
    {"14 digits",
     label(R"("barcodes": [{"field": "ean", "x_mm": 10, "y_mm": 10, "width_mm": 38}])"),
     "code,ean\nB,17891234567895\n",
     {"in.txt:2: warning: barcode barcodes[0] 'ean': value has 14 digits, not 12 or 13: no "
      "barcode is printed; 14 digits are a GTIN-14 (a case code), which an EAN-13 cannot hold "
      "(value: \"17891234567895\")",
      "checked 1 record: 0 errors, 1 warning"}},
    // ---------------------------------------------------------------------------------------
    // Values that double what the layout adds
    {"a price that already holds the prefix, a weight that already holds the suffix",
     label(R"("fields": [{"name": "price", "x_mm": 60, "y_mm": 10, "align": "right",
                          "prefix": "R$ "},
                         {"name": "weight", "x_mm": 5, "y_mm": 10, "suffix": " g"},
                         {"name": "lot", "x_mm": 5, "y_mm": 30, "prefix": "Lote ",
                          "uppercase": true}])"),
     "price,weight,lot\nR$ 49.90,120,L1\n\"R$49,90\",120 g,lote L2\n12.00,80g,Lot\n",
     {"in.txt:2: warning: text field fields[0] 'price': the value already starts with the "
      "prefix \"R$ \" that the layout adds, so the label prints it twice; leave it out of the "
      "values or of the layout (in 2 records: lines 2, 3)",
      "in.txt:3: warning: text field fields[1] 'weight': the value already ends with the "
      "suffix \" g\" that the layout adds, so the label prints it twice; leave it out of the "
      "values or of the layout (in 2 records: lines 3, 4)",
      "in.txt:3: warning: text field fields[2] 'lot': the value already starts with the "
      "prefix \"Lote \" that the layout adds, so the label prints it twice; leave it out of "
      "the values or of the layout (value: \"lote L2\")",
      "checked 3 records: 0 errors, 3 warnings"}},
    // ---------------------------------------------------------------------------------------
    // A report a person can read
    {"a field that prints empty on every label first, the other causes, then one line for "
     "each element and code of the records' own values, with the worst example or the first",
     R"({"page": {"width_mm": 100, "height_mm": 60, "orientation": "landscape",
                  "background_image": "none.png"},
         "has_header": true,
         "fields": [{"name": "name", "x_mm": 2, "y_mm": 10, "max_width_mm": 20},
                    {"name": "Preco", "x_mm": 2, "y_mm": 20}],
         "barcodes": [{"field": "ean", "x_mm": 40, "y_mm": 10, "width_mm": 38}]})",
     "name,price,ean\nShort,1,4006381333931\nA rather long name here,2,4006381333932\n"
     "A much much longer name than that,3,4006381333933\n",
     {"in.txt:2: warning: text field fields[1] 'Preco': 'Preco' is not a column (the columns "
      "are 'name', 'price' and 'ean'). The field prints empty on every label (in 3 records: "
      "lines 2, 3, 4)",
      "in.txt:2: warning: background 'none.png': Background not found: none.png (none.png: "
      "cannot open image (No such file or directory)) (in 3 records: lines 2, 3, 4)",
      "in.txt:3: warning: text field fields[0] 'name': on 2 labels; the worst, line 4: cut by "
      "max_width_mm: 23 of 33 characters lost, prints \"A much muc\" (value: \"A much much "
      "longer name than that\") (in 2 records: lines 3, 4)",
      "in.txt:3: warning: barcode barcodes[0] 'ean': on 2 labels; the first, line 3: check "
      "digit 2 is wrong: the barcode prints 4006381333931 (value: \"4006381333932\") (in 2 "
      "records: lines 3, 4)",
      "checked 3 records: 0 errors, 4 warnings"}},
    {"line-mode lines without commas for a layout that reads VAR1 and VAR2 alone",
     R"({"fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10},
                    {"name": "VAR2", "x_mm": 5, "y_mm": 20}],
         "qrs": [{"value_template": "https://q.example/{VAR1}", "x_mm": 5, "y_mm": 30}]})",
     "QM-01000            Camiseta\nQM-01007            Calca\n",
     {"checked 2 records: 0 errors, 0 warnings"}},
};

// Drives the table above. The findings quote the names layout.json and in.txt, so the files
// written here must keep exactly those names.
TEST(CheckPrint, EachMistakeIsNamedWithWhatItSpoils) {
    for (const Case& c : CASES) {
        // The trace is attached to every failure raised while it is in scope, including those
        // raised inside expect_check_report, which has no other way to tell which row it was
        // called for.
        SCOPED_TRACE(c.what);
        // Created anew in each pass, so no file from one row can be found by the next.
        TempDir dir;
        write_file(dir / "layout.json", c.layout);
        write_file(dir / "in.txt", c.input);
        // Copied for every row, though few layouts draw it: layouts name the picture by its bare
        // file name, so it has to lie beside them. The row with none.png relies on that file not
        // being here.
        fs::copy_file(fs::path(LABELGEN_SOURCE_DIR) / "data" / "logo.png", dir / "logo.png");
        // Takes only the directory and the lines, so everything the row needs must be on disk
        // before this call.
        expect_check_report(dir.path(), c.expected);
    }
}

// A layout that does not load names the element at fault in its message, and the JSON report
// carries it as data, named as the file writes it.
TEST(CheckPrint, AJsonLayoutErrorCarriesItsElement) {
    TempDir dir;
    // The input stays the same for all rows and is plain two-column data, so the one finding each
    // row expects comes from its layout.
    write_file(dir / "in.txt", "a,b\n");
    // Each row holds a layout that fails to load for a different reason: a second field without
    // y_mm, a barcode with the key colour, and a page width that is not a number.
    const struct {
        const char* layout;
        // A braced list of pairs whose first part is a string becomes a JSON object, and nullptr
        // becomes JSON null. The page is not an element, so the last row expects null rather than
        // an object. The index counts from 0: the field 'price' is the second one and has index 1.
        nlohmann::json element;
    } rows[] = {
        {R"({"fields": [{"name": "VAR1", "x_mm": 1, "y_mm": 1}, {"name": "price", "x_mm": 5}]})",
         {{"kind", "field"}, {"index", 1}, {"name", "price"}}},
        {R"({"barcode": {"field": "ean", "colour": "red"}})",
         {{"kind", "barcode"}, {"index", 0}, {"name", "ean"}}},
        {R"({"page": {"width_mm": "wide"}})", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.layout);
        // Overwrites the layout of the row before; the directory is shared by all rows here,
        // unlike in the table test.
        write_file(dir / "layout.json", row.layout);
        // The first of two runs over the same files: this one reads the report as data, the one
        // further down reads it as text.
        const CliRun r =
            run_cli(dir.path(), "--check --report json --input in.txt --layout layout.json");
        // A layout that does not load must end the run with status 1, yet standard output must
        // still hold a complete JSON document, since it is parsed next.
        EXPECT_EQ(r.status, 1);
        const nlohmann::json report = nlohmann::json::parse(r.out);
        // An ASSERT, because the lines below index the first finding. The report is const, and
        // indexing a const JSON array past its end is undefined, so the test has to stop here if
        // the list is empty.
        ASSERT_EQ(report["findings"].size(), 1u);
        EXPECT_EQ(report["findings"][0]["code"], "layout");
        // Compares the whole object, so an extra key fails as much as a wrong one. For the page
        // row the key must be there and hold null.
        EXPECT_EQ(report["findings"][0]["element"], row.element);
        // The text line gives the message alone, which names the element its own way.
        const CliRun text = run_cli(dir.path(), "--check --input in.txt --layout layout.json");
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // exactly when the output begins with this prefix, and npos otherwise.
        EXPECT_EQ(text.out.rfind("layout.json: error: ", 0), 0u) << text.out;
        // Findings about a loaded layout put the kind before the element, as in "text field
        // fields[0]". Here that label must not be added in front of a message that already names
        // its element.
        EXPECT_EQ(text.out.find("text field"), std::string::npos) << text.out;
        // The same rule for barcodes: the usual label gives "barcode barcodes[0]", which contains
        // this text, so finding it would mean the element was named twice.
        EXPECT_EQ(text.out.find("barcode barcode"), std::string::npos) << text.out;
    }
}

// The showcase's layout as it was before its centre column moved: the care text of six labels
// runs under the QR square, which hides "dia" of "Passar em temperatura média". "Lavar à mão em
// água fria" ends 0.06 mm into the square's white by its last advance width (its ink, less):
// within one printer dot, as no print shows it, so it is not told of.
TEST(CheckPrint, TheOldShowcaseHidesTheCareTextOfSixLabelsUnderTheQrCode) {
    const fs::path source(LABELGEN_SOURCE_DIR);
    TempDir dir;
    write_file(dir / "layout.json",
               read_file(source / "tests" / "data" / "showcase-old-layout.json"));
    // The input, the picture and the background go beside the layout, because they are all looked
    // up by bare file name.
    for (const char* file : {"sample.txt", "logo.png", "background.png"}) {
        fs::copy_file(source / "data" / file, dir / file);
    }
    // Keyed by the text that is hidden, with a set of lines, so the comparison below does not
    // depend on the order in which the findings arrive.
    std::map<std::string, std::set<std::size_t>> hidden;  // the value, its lines
    std::vector<std::string> messages;
    // Remembered because the working directory belongs to the whole process. check_build is called
    // in this process with relative names, unlike run_cli, which is handed a directory, so the
    // test has to move there and go back before later tests run.
    const fs::path here = fs::current_path();
    fs::current_path(dir.path());
    // Calls the library directly to see single findings, each with its own line and value, before
    // a report merges them into one line per element.
    labelgen::check_build(testsupport::run_of("sample.txt", "layout.json"),
                          [&](const labelgen::Finding& f) {
                              // Findings with other codes are let through unexamined: this test
                              // makes no claim about what else the old layout may give.
                              if (f.code != "hidden") return;
                              EXPECT_EQ(f.element, labelgen::ElementKind::Field);
                              EXPECT_EQ(f.name, "VAR17");
                              messages.push_back(f.message);
                              // A finding without a value is filed under the empty string, which
                              // is not an expected key, so it would fail the comparison instead of
                              // being lost.
                              hidden[f.value.value_or("")].insert(f.line);
                          });
    fs::current_path(here);
    // Compares the full map, so a seventh line or a second value fails too; that is how the care
    // text that ends within a printer dot is shown to stay unreported. The literal is split after
    // \xA9 because a hex escape takes every hex digit that follows, and the "d" and "a" of "dia"
    // would be open to it.
    EXPECT_EQ(hidden, (std::map<std::string, std::set<std::size_t>>{
                          {"Passar em temperatura m\xC3\xA9" "dia", {13, 19, 20, 25, 29, 33}}}));
    // Must stop the test when nothing was collected, since front() on an empty vector is
    // undefined.
    ASSERT_FALSE(messages.empty());
    // The message carries neither file, line nor value; those travel in the finding's own fields.
    // The QR code has no column of its own, so it is named by its template, with the placeholders
    // left unfilled.
    EXPECT_EQ(messages.front(),
              "the end of the text lies under QR code qrs[0] "
              "'https://quellmar.example/p/{VAR1}?lot={VAR6}', which is drawn over it: \"dia\" "
              "is hidden");
}

// The EAN-13 check digit of the 12 digits `base`.
std::string with_check_digit(const std::string& base) {
    // Precondition: base holds 12 digits; the loop reads positions 0 to 11 without checking the
    // length or the characters.
    int sum = 0;
    // Weights alternate 1, 3, 1, 3 from the left. For 400638133393 the sum is
    // 4+0+0+18+3+24+1+9+3+9+9+9 = 89.
    for (std::size_t i = 0; i < 12; ++i) sum += (base[i] - '0') * (i % 2 == 0 ? 1 : 3);
    // The digit fills the sum up to the next ten: 89 leaves 9, and 10 - 9 = 1, giving
    // 4006381333931. The outer remainder is for sums that are already a multiple of ten, where 10
    // - 0 would give 10 instead of the digit 0.
    return base + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Layouts as careful authors write them give no finding: a product label over a clean table of
// ten thousand rows (a right-aligned price, texts on the page's edges, two barcodes sharing
// the white between them, pictures at both anchors, a QR code), and turned barcodes.
TEST(CheckPrint, AValidLayoutSetGivesNoFinding) {
    TempDir dir;
    fs::copy_file(fs::path(LABELGEN_SOURCE_DIR) / "data" / "logo.png", dir / "logo.png");
    // Positions count from the 2 mm margin, so x -2 is the page's left edge and a right-aligned x
    // of 98 is its right edge at 100. The barcodes cover 2 to 32 and 35.6 to 65.6 mm, leaving 3.6
    // mm between them. With modules of 30 / 95 = 0.316 mm that is about 11.4 modules: enough for
    // the 11 an EAN-13 needs on its left, but not for those plus the 7 on its right laid end to
    // end. Moving the second barcode closer would use up that room.
    write_file(dir / "product.json", R"({
      "page": {"width_mm": 100, "height_mm": 60, "orientation": "landscape", "margin_mm": 2},
      "has_header": true,
      "fields": [
        {"name": "name", "x_mm": 18, "y_mm": 5, "font_size": 9, "max_width_mm": 50},
        {"name": "price", "x_mm": 96, "y_mm": 14, "font_size": 12, "bold": true,
         "align": "right", "prefix": "R$ "},
        {"name": "lot", "x_mm": -2, "y_mm": 56, "font_size": 6, "prefix": "Lote "},
        {"name": "sku", "x_mm": 98, "y_mm": 56, "font_size": 6, "align": "right"}
      ],
      "qrs": [{"value_template": "https://q.example/p/{sku}?lot={lot}", "x_mm": 76, "y_mm": 12,
               "size_mm": 18}],
      "barcodes": [
        {"field": "ean", "x_mm": 2, "y_mm": 12, "width_mm": 30, "height_mm": 12},
        {"field": "ean", "x_mm": 35.6, "y_mm": 12, "width_mm": 30, "height_mm": 12}
      ],
      "images": [
        {"file": "logo.png", "x_mm": 0, "y_mm": 0, "width_mm": 15, "anchor": "top-left"},
        {"file": "logo.png", "x_mm": 40, "y_mm": 28, "width_mm": 12}
      ]})");
    std::string table = "name,price,lot,sku,ean\n";
    // Makes every row valid and different, so that not one of ten thousand gives a reason for a
    // finding.
    for (int i = 0; i < 10000; ++i) {
        // Starting at 100000 keeps the number at six digits up to 109999, so 789, the number and
        // 123 always make the 12 digits with_check_digit needs.
        const std::string n = std::to_string(100000 + i);
        // The price has a decimal comma, so it is quoted to stay one column. Adding 10 to the
        // remainder by 90 keeps the cents at two digits, 10 to 99. The first row is "Camiseta de
        // algodão 0", "10,10", L100000, SKU-100000 and 7891000001233.
        table += "Camiseta de algod\xC3\xA3o " + std::to_string(i % 97) + ",\"" +
                 std::to_string(10 + i % 900) + "," + std::to_string(10 + i % 90) + "\",L" + n +
                 ",SKU-" + n + "," + with_check_digit("789" + n + "123") + "\n";
    }
    write_file(dir / "table.csv", table);
    const CliRun product =
        run_cli(dir.path(), "--check --strict --input table.csv --layout product.json");
    EXPECT_EQ(product.status, 0);
    // Compares the complete output, so even one finding among the ten thousand records would fail
    // as an additional line.
    EXPECT_EQ(product.out, "checked 10000 records: 0 errors, 0 warnings\n");

    // A quarter turn either way swaps the sides: each barcode is 40 mm long down the page and 15
    // mm across, and its quiet zones lie above and below the bars. The pictures use both anchors
    // beside them.
    write_file(dir / "turned.json", R"({
      "page": {"width_mm": 60, "height_mm": 100},
      "has_header": true,
      "fields": [{"name": "price", "x_mm": 58, "y_mm": 4, "font_size": 10, "align": "right"}],
      "barcodes": [
        {"field": "ean", "x_mm": 10, "y_mm": 10, "width_mm": 40, "height_mm": 15,
         "rotate_deg": 90},
        {"field": "ean", "x_mm": 35, "y_mm": 10, "width_mm": 40, "height_mm": 15,
         "rotate_deg": -90}
      ],
      "images": [
        {"file": "logo.png", "x_mm": 5, "y_mm": 60, "width_mm": 20, "anchor": "bottom-left"},
        {"file": "logo.png", "x_mm": 35, "y_mm": 15, "width_mm": 20, "anchor": "top-left"}
      ]})");
    // One record serves both this layout and the slanted one below; each reads just price and ean.
    // The base sums to 135, so the code becomes 7891234567895.
    write_file(dir / "turned.csv", "price,ean\n\"49,90\"," + with_check_digit("789123456789") +
                                       "\n");
    const CliRun turned =
        run_cli(dir.path(), "--check --strict --input turned.csv --layout turned.json");
    EXPECT_EQ(turned.status, 0);
    EXPECT_EQ(turned.out, "checked 1 record: 0 errors, 0 warnings\n");

    // Bars turned 45 degrees, and a text in the corner of the box that holds them, clear of
    // the bars themselves.
    write_file(dir / "slanted.json", R"({
      "page": {"width_mm": 100, "height_mm": 60, "orientation": "landscape"},
      "has_header": true,
      "fields": [{"name": "price", "x_mm": 45, "y_mm": 48, "font_size": 8}],
      "barcodes": [{"field": "ean", "x_mm": 30, "y_mm": 10, "width_mm": 30, "height_mm": 10,
                    "rotate_deg": 45, "human_readable": false}]})");
    // At 45 degrees the 30 x 10 mm bars fill an upright box of about (30 + 10) x 0.707 = 28.3 mm a
    // side, with empty corners. A check that compared boxes would report the price in one of them,
    // so this run holds the check to the shape of the turned bars. Digits are switched off,
    // leaving only the bars to be clear of.
    const CliRun slanted =
        run_cli(dir.path(), "--check --strict --input turned.csv --layout slanted.json");
    EXPECT_EQ(slanted.status, 0);
    EXPECT_EQ(slanted.out, "checked 1 record: 0 errors, 0 warnings\n");
}

}  // namespace
