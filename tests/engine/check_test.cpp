// labelgen-cli --check as an operator runs it: the report line by line and as JSON, the exit
// statuses, and that nothing is written.
#include <set>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "check.hpp"
#include "check_detail.hpp"
#include "cli_run.hpp"
#include "errors.hpp"
#include "layout.hpp"
#include "run_listener.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;
using nlohmann::json;

// Every file and folder under `dir` with its size, hidden ones included.
std::set<std::string> snapshot(const fs::path& dir) {
    std::set<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        entries.insert(fs::relative(e.path(), dir).string() + " " +
                       (e.is_regular_file() ? std::to_string(e.file_size()) : "dir"));
    }
    return entries;
}

// A table layout and input with one of each finding. The background, the picture and the
// template naming a column that the table lacks concern every record, and are reported once
// after the records; the rest one record each, after them, one line for each element and code.
const char* FINDINGS_LAYOUT = R"({
  "page": {"width_mm": 100, "height_mm": 60, "orientation": "landscape",
           "background_image": "missing-bg.png"},
  "has_header": true,
  "fields": [{"name": "name", "x_mm": 2, "y_mm": 6, "max_width_mm": 30}],
  "qrs": [
    {"field": "sku", "x_mm": 60, "y_mm": 5, "size_mm": 20},
    {"value_template": "{sku}-{lot}", "x_mm": 80, "y_mm": 5, "size_mm": 15}
  ],
  "barcodes": [
    {"field": "ean", "x_mm": 5, "y_mm": 5, "width_mm": 40, "height_mm": 12},
    {"field": "ean2", "x_mm": 2, "y_mm": 30, "height_mm": "tall"}
  ],
  "images": [{"file": "missing-logo.png", "x_mm": 70, "y_mm": 40, "width_mm": 20}]
})";

// Łódź, which the fallback font draws; the parcel sign, which no font has.
const std::string NAME = "\xC5\x81\xC3\xB3" "d\xC5\xBA \xF0\x9F\x93\xA6 wool scarf extra long name";
const std::string TOO_LONG_SKU(3000, 'a');  // over the 2331 bytes of a version 40-M symbol
const std::string LONG_SKU(700, 'b');       // fits, in modules of 0.19 mm

class Check : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "layout.json", FINDINGS_LAYOUT);
        write_file(dir / "in.csv", "name,sku,ean,ean2\n" + NAME + "," + TOO_LONG_SKU +
                                       ",789-1234-5678,\n"
                                       "Ok," + LONG_SKU + ",7891234567890,1\n");
    }
    TempDir dir;
};

const std::string BACKGROUND =
    "warning: background 'missing-bg.png': Background not found: missing-bg.png "
    "(missing-bg.png: cannot open image (No such file or directory))";
const std::string PICTURE =
    "warning: picture images[0] 'missing-logo.png': Image not found: missing-logo.png "
    "(missing-logo.png: cannot open image (No such file or directory))";
const std::string MISSING_KEY =
    "error: QR code qrs[1] '{sku}-{lot}': value template \"{sku}-{lot}\": the record has no "
    "key 'lot' (the columns are 'name', 'sku', 'ean' and 'ean2')";
const std::string IN_BOTH = " (in 2 records: lines 2, 3)";

TEST_F(Check, TextReportHasOneLinePerFindingThenTheSummary) {
    const CliRun r = run_cli(dir.path(), "--check --input in.csv --layout layout.json");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    expect_lines(r.out, {
        "in.csv:2: " + BACKGROUND + IN_BOTH,
        "in.csv:2: " + MISSING_KEY + IN_BOTH,
        "in.csv:2: " + PICTURE + IN_BOTH,
        // A layout number: one cause, met on the one record that draws the barcode.
        "in.csv:3: error: barcode barcodes[1] 'ean2': BarcodeConfig 'height_mm' must be a "
        "number, got \"tall\" (value: \"1\")",
        // The records' own values, one line for each element and code, after the causes.
        "in.csv:2: warning: text field fields[0] 'name': cut by max_width_mm: 17 of 33 "
        "characters lost, prints \"\xC5\x81\xC3\xB3" "d\xC5\xBA \xF0\x9F\x93\xA6 wool scar\" "
        "(value: \"" + NAME + "\")",
        "in.csv:2: warning: text field fields[0] 'name': no font can show "
        "U+1F4E6 '\xF0\x9F\x93\xA6': printed as '?' (value: \"" + NAME + "\")",
        "in.csv:2: error: QR code qrs[0] 'sku': QR value of 3000 bytes does not fit in a QR "
        "code at level M (value: \"" + std::string(60, 'a') + "\"... 3000 characters)",
        "in.csv:2: warning: barcode barcodes[0] 'ean': value has 11 digits, not 12 or 13: no "
        "barcode is printed; 11 digits are a UPC-A without its check digit, or a code whose "
        "leading zeros a spreadsheet dropped (format the column as text) (value: "
        "\"789-1234-5678\")",
        "in.csv:3: warning: QR code qrs[0] 'sku': modules of 0.19 mm are below 0.25 mm: hard "
        "to scan (version 21, 105 modules across 20 mm) (value: \"" + std::string(60, 'b') +
            "\"... 700 characters)",
        "in.csv:3: warning: barcode barcodes[0] 'ean': check digit 0 is wrong: the barcode "
        "prints 7891234567895 (value: \"7891234567890\")",
        // Once the records are read: a barcode left out on some labels.
        "in.csv:2: warning: barcode barcodes[1] 'ean2': the value is empty on 1 of the 2 "
        "records: those labels print without a barcode",
        "checked 2 records: 3 errors, 8 warnings",
    });
}

// A value a message quotes is the JSON string the library writes, whether it is written as it
// stands (well-formed UTF-8 with nothing to escape) or by the library: escapes, control
// characters, and bytes that are not UTF-8 or only nearly so (an overlong form, a surrogate, a
// sequence cut short, past U+10FFFF), each replaced as the library replaces it.
TEST(CheckQuoting, QuotesAsTheJsonLibraryDoes) {
    const std::string texts[] = {
        "",
        "estampado Bermuda reta",
        "S\xC3\x83O PAULO Cal\xC3\xA7\xC3\xA3o \xC2\xAB" "A\xC2\xBB \xE2\x82\xAC \xF0\x9F\x93\xA6",
        "a \"quoted\" value \\ with a backslash",
        std::string("tab\tnew line\nnul") + '\0' + "end \x7F del",
        "\xC2\x93" "C1\xC2\x9F",
        "\xC0\xAF overlong, \xED\xA0\x80 surrogate",
        "cut short \xE2\x82",
        "\xF4\x90\x80\x80 past U+10FFFF, \xFF lone",
        "\x80 a continuation alone",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(labelgen::check_detail::json_quoted(text),
                  json(text).dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

TEST_F(Check, JsonReportHoldsTheSameFindings) {
    const CliRun text = run_cli(dir.path(), "--check --input in.csv --layout layout.json");
    const CliRun r =
        run_cli(dir.path(), "--check --report json --input in.csv --layout layout.json");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const json report = json::parse(r.out);
    EXPECT_EQ(report["input"], "in.csv");
    EXPECT_EQ(report["layout"], "layout.json");
    EXPECT_EQ(report["summary"], json::parse(R"({"records":2,"errors":3,"warnings":8})"));

    struct Row {
        const char* severity;
        const char* code;
        int line;
        const char* kind;
        int index;  // -1: null
        const char* name;
        json value;
        json lines;  // of the records the finding stands for
    };
    const json both = {2, 3};
    const Row rows[] = {
        {"warning", "background_unreadable", 2, "background", -1, "missing-bg.png", nullptr,
         both},
        {"error", "record", 2, "qr", 1, "{sku}-{lot}", nullptr, both},
        {"warning", "picture_unreadable", 2, "picture", 0, "missing-logo.png", nullptr, both},
        {"error", "record", 3, "barcode", 1, "ean2", "1", {3}},
        {"warning", "text_truncated", 2, "field", 0, "name", NAME, {2}},
        {"warning", "text_charset", 2, "field", 0, "name", NAME, {2}},
        {"error", "record", 2, "qr", 0, "sku", TOO_LONG_SKU, {2}},
        {"warning", "barcode_digits", 2, "barcode", 0, "ean", "789-1234-5678", {2}},
        {"warning", "qr_module_size", 3, "qr", 0, "sku", LONG_SKU, {3}},
        {"warning", "barcode_check_digit", 3, "barcode", 0, "ean", "7891234567890", {3}},
        {"warning", "barcode_empty", 2, "barcode", 1, "ean2", nullptr, {2}},
    };
    const json& findings = report["findings"];
    ASSERT_EQ(findings.size(), std::size(rows));
    const std::vector<std::string> text_lines = lines_of(text.out);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const json& f = findings[i];
        SCOPED_TRACE("finding " + std::to_string(i));
        EXPECT_EQ(f["severity"], row.severity);
        EXPECT_EQ(f["code"], row.code);
        EXPECT_EQ(f["file"], "in.csv");
        EXPECT_EQ(f["line"], row.line);
        EXPECT_EQ(f["element"]["kind"], row.kind);
        EXPECT_EQ(f["element"]["index"], row.index < 0 ? json() : json(row.index));
        EXPECT_EQ(f["element"]["name"], row.name);
        EXPECT_EQ(f["value"], row.value);
        EXPECT_EQ(f["records"], row.lines.size());
        EXPECT_EQ(f["lines"], row.lines);
        // The message is the one the text report shows.
        ASSERT_LT(i, text_lines.size());
        EXPECT_NE(text_lines[i].find(f["message"].get<std::string>()), std::string::npos)
            << text_lines[i];
    }
}

TEST_F(Check, WritesNoFileWithOrWithoutOutput) {
    fs::create_directory(dir.path() / "out");
    const std::set<std::string> before = snapshot(dir.path());
    for (const char* args : {"--check --input in.csv --layout layout.json",
                             "--check --input in.csv --layout layout.json --output out/l.pdf",
                             "--check --report json --input in.csv --layout layout.json "
                             "--output out/l.pdf"}) {
        const CliRun r = run_cli(dir.path(), args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(snapshot(dir.path()), before) << args;
    }
}

TEST(CheckClean, CleanInputReportsOnlyTheSummary) {
    TempDir dir;
    write_file(dir / "layout.json", R"({
      "fields": [{"name": "VAR1", "x_mm": 2, "y_mm": 6, "max_width_mm": 60}],
      "qrs": [{"value_template": "{VAR1}-{VAR3}", "size_mm": 20}],
      "barcodes": [{"field": "VAR2", "x_mm": 10, "y_mm": 30}]
    })");
    write_file(dir / "in.txt", "Widget            \xC3\xA9 4006381333931,red,\n"
                               "\n"
                               "Gadget              789123456789,blue,\n");
    const std::set<std::string> before = snapshot(dir.path());

    const CliRun text = run_cli(dir.path(), "--check --input in.txt --layout layout.json");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "checked 2 records: 0 errors, 0 warnings\n");
    EXPECT_EQ(text.err, "");

    const CliRun js = run_cli(dir.path(), "--check --input in.txt --layout layout.json "
                                          "--report json");
    EXPECT_EQ(js.status, 0);
    EXPECT_EQ(json::parse(js.out),
              json::parse(R"({"input":"in.txt","layout":"layout.json","findings":[],
                              "summary":{"records":2,"errors":0,"warnings":0}})"));
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The shipped sample prints: it has no errors and no element in another's way; its only
// warnings are the three names too long for their field, which the showcase cuts on purpose,
// beside the notes of its codes' sizes on its 203 dpi printer's dots.
TEST(CheckClean, ShippedSampleHasNoErrors) {
    TempDir dir;
    fs::copy(fs::path(LABELGEN_SOURCE_DIR) / "data", dir.path(), fs::copy_options::recursive);
    const std::set<std::string> before = snapshot(dir.path());
    const CliRun r = run_cli(dir.path(), "--check --input sample.txt --layout layout.json");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "layout.json: note: barcode barcodes[0] 'VAR7': on the printer's dots (203 "
                        "dpi): modules of 3 dots, 0.375 mm, GS1 magnification 114 %, the bars "
                        "35.66 mm wide");
    EXPECT_EQ(lines[1], "sample.txt:1: note: QR code qrs[0] "
                        "'https://quellmar.example/p/{VAR1}?lot={VAR6}': on the printer's dots "
                        "(203 dpi): modules of 4 dots, 0.5 mm (version 4, 37 modules across "
                        "18.52 mm) (in 36 records: lines 1, 2, 3, 4, 5, ...)");
    EXPECT_EQ(lines[2].rfind("sample.txt:25: warning: text field fields[2] 'VAR2': on 3 labels; "
                             "the worst, line 26: cut by max_width_mm: 35 of 83 characters lost",
                             0),
              0u)
        << lines[2];
    EXPECT_TRUE(lines[2].ends_with("(in 3 records: lines 25, 26, 27)")) << lines[2];
    EXPECT_EQ(lines.back(), "checked 36 records: 0 errors, 1 warning");
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(CheckWholeFile, ProblemsBeyondOneRecordAreOneErrorEach) {
    const std::string table_layout =
        R"({"has_header": true, "fields": [{"name": "name", "x_mm": 1, "y_mm": 5}]})";
    struct Case {
        const char* layout;  // nullptr: no layout file
        const char* input;   // nullptr: no input file
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, "one\n",
         {"layout.json: error: cannot open layout file (No such file or directory)",
          "checked 0 records: 1 error, 0 warnings"}},
        {R"({"fields": [{"nam": "VAR1"}]})", "one\n",
         {"layout.json: error: FieldConfig: unknown key 'nam' (fields[0]); did you mean 'name'?",
          "checked 0 records: 1 error, 0 warnings"}},
        {R"({"page": {"width_mm": "wide"}})", "one\n",
         {"layout.json: error: PageConfig 'width_mm' must be a number, got \"wide\"",
          "checked 0 records: 1 error, 0 warnings"}},
        {"{\"page\": {\n", "one\n",
         {"layout.json: error: invalid JSON at line 2, column 1: unexpected end of input; "
          "expected string literal",
          "checked 0 records: 1 error, 0 warnings"}},
        {table_layout.c_str(), nullptr,
         {"in.txt: error: cannot open input file (No such file or directory)",
          "checked 0 records: 1 error, 0 warnings"}},
        {table_layout.c_str(), "name\nok\n\xFF\n",
         {"in.txt:3: error: cannot decode byte 0xff at offset 8 as utf-8; the byte stands alone "
          "where UTF-8 would need more: the file looks saved in a single-byte encoding, "
          "Windows-1252 or Latin-1, as older programs save (--encoding cp1252)",
          "checked 0 records: 1 error, 0 warnings"}},
        // Records before the broken row are checked; the check stops at it.
        {table_layout.c_str(), "name\nok\n\"broken\n",
         {"in.txt:3: error: quoted field never closed", "checked 1 record: 1 error, 0 warnings"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.layout) write_file(dir / "layout.json", c.layout);
        if (c.input) write_file(dir / "in.txt", c.input);
        SCOPED_TRACE(c.expected.front());
        const CliRun r = run_cli(dir.path(), "--check --input in.txt --layout layout.json");
        EXPECT_EQ(r.status, 1);
        expect_lines(r.out, c.expected);
    }
}

TEST(CheckLines, LineNumbersSkipBlankLinesAndTheLimitCounts) {
    TempDir dir;
    // Line records hold VAR1..VAR10, VAR15, VAR17, VAR18 only.
    write_file(dir / "layout.json", R"({"qrs": [{"value_template": "{VAR11}"}]})");
    write_file(dir / "in.txt", "one,\n\n   \nfour,\n");
    // One cause, reported once with the lines of the records it stops.
    const std::string error =
        "in.txt:1: error: QR code qrs[0] '{VAR11}': value template \"{VAR11}\": the record has "
        "no key 'VAR11'; did you mean 'VAR1', 'VAR10' or 'VAR15'?";
    struct Case {
        const char* limit;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {error + " (in 2 records: lines 1, 4)", "checked 2 records: 1 error, 0 warnings"}},
        {"--limit 0",
         {error + " (in 2 records: lines 1, 4)", "checked 2 records: 1 error, 0 warnings"}},
        {"--limit 1", {error, "checked 1 record: 1 error, 0 warnings"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const CliRun r = run_cli(dir.path(), std::string("--check --input in.txt --layout "
                                                         "layout.json ") + c.limit);
        EXPECT_EQ(r.status, 1);
        expect_lines(r.out, c.expected);
    }
}

TEST(CheckUsage, UsageErrorsExitWithStatus2AndANormalBuildStillNeedsOutput) {
    TempDir dir;
    write_file(dir / "layout.json", R"({"fields": [{"name": "VAR1", "x_mm": 1, "y_mm": 1}]})");
    write_file(dir / "in.txt", "one\n");
    for (const char* args : {"--check", "--check --input in.txt",
                             "--check --input in.txt --layout layout.json --report xml",
                             "--check --input in.txt --layout layout.json --limit abc",
                             "--check --input in.txt --layout layout.json --bogus"}) {
        const CliRun r = run_cli(dir.path(), args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
        EXPECT_FALSE(r.err.empty()) << args;
    }
    const std::pair<const char*, const char*> builds[] = {
        {"--input in.txt --layout layout.json", "--output is required"},
        // A report asked for without --check: the likelier slip than a missing output.
        {"--input in.txt --layout layout.json --report json", "--report requires --check"},
        {"--input --check --layout layout.json", "--output is required"}};
    for (const auto& [args, message] : builds) {
        const CliRun r = run_cli(dir.path(), args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << r.err;
    }
    const CliRun help = run_cli(dir.path(), "--check --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--report"), std::string::npos);
}

// The check turns the warnings of its own drawing into findings: the listener it is given hears
// its progress and none of them, and a build after it, with that listener, hears its own.
TEST(CheckLibrary, LeavesNoObserverOrWarningSinkBehind) {
    struct Heard final : labelgen::RunListener {
        std::vector<std::string> warnings;
        std::size_t records = 0;
        bool wants_progress() const override { return true; }
        void progress(const labelgen::BuildProgress&) override { ++records; }
        void warning(const labelgen::Warning& w) override {
            warnings.push_back(labelgen::warning_line(w));
        }
    };
    TempDir dir;
    write_file(dir / "layout.json",
               R"({"images": [{"file": "nothing.png", "x_mm": 1, "y_mm": 1, "width_mm": 5}]})");
    write_file(dir / "in.txt", "one,\n");
    const labelgen::Run run = testsupport::run_of(dir / "in.txt", dir / "layout.json");
    Heard heard;

    std::vector<labelgen::Finding> findings;
    labelgen::CheckOptions options;
    options.listener = &heard;
    const labelgen::CheckSummary summary = labelgen::check_build(
        run, options, [&](const labelgen::Finding& f) { findings.push_back(f); });
    EXPECT_EQ(summary.records, 1u);
    EXPECT_EQ(summary.warnings, 1u);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, "picture_unreadable");
    EXPECT_EQ(heard.records, 1u);
    EXPECT_TRUE(heard.warnings.empty());

    labelgen::build_pdf(run, dir / "out.pdf", &heard, 1);
    EXPECT_EQ(heard.records, 2u);
    ASSERT_EQ(heard.warnings.size(), 1u);
    EXPECT_EQ(heard.warnings[0].rfind("[WARN] Image not found: nothing.png (", 0), 0u)
        << heard.warnings[0];
}

}  // namespace
