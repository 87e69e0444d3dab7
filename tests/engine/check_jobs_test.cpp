// labelgen-cli --check on worker threads: the report, text and JSON, byte for byte the one of
// one thread, for inputs with findings of every kind and failures late in the input.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "check.hpp"
#include "cli_run.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;

// Findings of one record (a cut text, characters the fonts lack, a text under a QR code, bad
// barcode digits), of one cause for many records (pictures not found, a key no record has, a
// template that cannot be filled, a text off the page, the printer's dots), of the layout (a
// quiet zone off the page) and of the input's shape (short and blank rows), spread over more
// records than the workers hold in flight, so that the reading runs ahead of the findings.
const char* TABLE_LAYOUT = R"({
  "page": {"width_mm": 100, "height_mm": 60, "orientation": "landscape",
           "background_image": "missing-bg.png", "printer_dpi": 203},
  "has_header": true,
  "fields": [
    {"name": "name", "x_mm": 2, "y_mm": 6, "max_width_mm": 30},
    {"name": "price", "x_mm": 2, "y_mm": 12, "prefix": "R$ "},
    {"name": "colour", "x_mm": 2, "y_mm": 18},
    {"name": "note", "x_mm": 85, "y_mm": 24},
    {"name": "sku", "x_mm": 66, "y_mm": 40}
  ],
  "qrs": [
    {"field": "sku", "x_mm": 60, "y_mm": 5, "size_mm": 20},
    {"value_template": "{sku}-{lot}", "x_mm": 80, "y_mm": 40, "size_mm": 15}
  ],
  "barcodes": [
    {"field": "ean", "x_mm": 0, "y_mm": 30, "width_mm": 40, "height_mm": 12,
     "human_readable": true},
    {"field": "sku", "symbology": "code128", "x_mm": 44, "y_mm": 46, "width_mm": 12,
     "height_mm": 8}
  ],
  "images": [{"file": "missing-logo.png", "x_mm": 70, "y_mm": 2, "width_mm": 10}]
})";

const char* LINE_LAYOUT = R"({
  "page": {"width_mm": 100, "height_mm": 60},
  "fields": [
    {"name": "VAR1", "x_mm": 2, "y_mm": 6, "max_width_mm": 20},
    {"name": "VAR3", "x_mm": 2, "y_mm": 12},
    {"name": "VAR12", "x_mm": 2, "y_mm": 18}
  ],
  "barcodes": [{"field": "VAR2", "x_mm": 5, "y_mm": 30, "width_mm": 40, "height_mm": 12}]
})";

// Record i's values, varied so that each kind of finding comes and goes over the records.
std::string table_row(int i) {
    if (i % 97 == 50) return ",,,,";  // a blank row
    std::string name = i % 4 == 0 ? "A name far too long for the thirty millimetres given"
                                  : "Short " + std::to_string(i);
    if (i % 7 == 3) name += " \xC5\x81\xC3\xB3" "d\xC5\xBA";  // Łódź: from an embedded font
    if (i % 19 == 4) name += " \xF0\x9F\x93\xA6";  // a parcel, which no font draws
    if (i % 11 == 5) name = "Cal\xC3\x83\xC2\xA7" "a";          // "CalÃ§a": UTF-8 read twice
    const std::string price = i % 13 == 0 ? "\"R$ 1,50\"" : "\"2,75\"";
    const std::string sku = i % 9 == 0 ? "" : "SKU-" + std::to_string(i);
    std::string ean = i % 5 == 0   ? "789123456789"     // 12 digits: the check digit is added
                      : i % 5 == 1 ? "7891234567890"   // a wrong check digit
                      : i % 5 == 2 ? "12345"           // too few digits
                      : i % 5 == 3 ? "7.89123E+12"     // scientific notation
                                   : "";
    const std::string note = i % 3 == 0 ? "a note that runs past the right edge" : "";
    std::string row = name + "," + price + "," + sku + "," + ean + "," + note;
    if (i % 17 == 8) row = name + "," + price;  // a short row
    return row;
}

std::string table_input(int rows, const std::string& at_end = "") {
    std::string text = "name,price,sku,ean,note\n";
    for (int i = 0; i < rows; ++i) text += table_row(i) + "\n";
    return text + at_end;
}

std::string line_input(int lines, const std::string& at_end = "") {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        std::string line = i % 3 == 0 ? "Pad " + std::to_string(i) : "A rather longer first column";
        line.resize(20, ' ');
        line += i % 4 == 0 ? "789123456789" : "12345";
        if (i % 5 != 0) line += ",third" + std::to_string(i % 3) + ",fourth";
        if (i % 23 == 7) line += "\xC3\x83\xC2\xA9";  // "Ã©"
        text += line + "\n";
    }
    return text + at_end;
}

struct Fixture {
    const char* name;
    const char* layout;
    std::string input;
    std::string args;
};

std::vector<Fixture> fixtures() {
    // Every record fails to be gathered, the first ending the check: what the reading read
    // beyond it on the way (short rows) is not reported.
    static const std::string not_text_vars = [] {
        std::string layout = TABLE_LAYOUT;
        layout.replace(layout.find("\"has_header\""), 0, "\"vars_mode\": 5, ");
        return layout;
    }();
    return {
        {"table", TABLE_LAYOUT, table_input(1500), ""},
        {"table_with_limit", TABLE_LAYOUT, table_input(1500), "--limit 1234"},
        // An input error at a late record: every finding before it, then the error.
        {"undecodable_byte_late", TABLE_LAYOUT, table_input(1400, "Bad \xFF byte,1,2,3,4\n"), ""},
        {"open_quote_late", TABLE_LAYOUT, table_input(1400, "\"never closed,1,2,3,4\n"), ""},
        {"lines", LINE_LAYOUT, line_input(1500), ""},
        {"lines_undecodable_late", LINE_LAYOUT, line_input(1300, "\xFF\xFE\n" + line_input(5)),
         ""},
        {"record_not_gathered", not_text_vars.c_str(), table_input(1500), ""},
        // A layout that does not load: its error alone.
        {"layout_only", R"({"page": {"width_mm": 0, "height_mm": 60}})", table_input(10), ""},
    };
}

TEST(CheckJobs, ReportIsTheOneOfOneThreadAtAnyNumberOfJobs) {
    for (const Fixture& fx : fixtures()) {
        SCOPED_TRACE(fx.name);
        TempDir dir;
        write_file(dir.path() / "layout.json", fx.layout);
        write_file(dir.path() / "in.csv", fx.input);
        for (const char* format : {"text", "json"}) {
            SCOPED_TRACE(format);
            const std::string args = "--check --input in.csv --layout layout.json --report " +
                                     std::string(format) + " " + fx.args;
            const CliRun one = run_cli(dir, args + " --jobs 1");
            ASSERT_FALSE(one.out.empty()) << one.err;
            for (const char* jobs : {"2", "8"}) {
                const CliRun many = run_cli(dir, args + " --jobs " + jobs);
                EXPECT_EQ(many.status, one.status) << jobs;
                EXPECT_EQ(many.err, one.err) << jobs;
                EXPECT_TRUE(many.out == one.out) << "--jobs " << jobs << " differs:\n"
                                                 << many.out << "\n--jobs 1:\n"
                                                 << one.out;
            }
        }
    }
}

// The fixtures hold what they are meant to: findings of every kind, and the late errors.
TEST(CheckJobs, FixturesHoldFindingsOfEveryKind) {
    std::set<std::string> codes;
    for (const Fixture& fx : fixtures()) {
        TempDir dir;
        write_file(dir.path() / "layout.json", fx.layout);
        write_file(dir.path() / "in.csv", fx.input);
        const CliRun r = run_cli(dir, "--check --input in.csv --layout layout.json --report json " +
                                          fx.args + " --jobs 8");
        const nlohmann::json report = nlohmann::json::parse(r.out);
        for (const auto& f : report["findings"]) {
            codes.insert(f["code"].get<std::string>());
            if (f["code"] == "input" && std::string(fx.name).ends_with("_late")) {
                EXPECT_GT(f["line"].get<int>(), 1000) << fx.name;
            }
        }
    }
    for (const char* code :
         {"layout", "input", "record", "text_truncated", "text_charset", "hidden", "quiet_zone",
          "barcode_module_size",
          "barcode_check_digit", "barcode_digits", "barcode_scientific", "barcode_empty",
          "picture_unreadable", "background_unreadable", "unknown_key", "off_page",
          "doubled_affix", "printed_size", "row_shape", "blank_row", "encoding"}) {
        EXPECT_TRUE(codes.contains(code)) << code;
    }
}

// Without the report's gathering every finding goes out as it is met, the input's shape among
// the records', and each record is handed over after its own: the same sequence on workers.
TEST(CheckJobs, FindingsAndRecordsComeInInputOrderOnWorkers) {
    TempDir dir;
    write_file(dir.path() / "layout.json", TABLE_LAYOUT);
    write_file(dir.path() / "in.csv", table_input(1500, "\"never closed,1,2,3,4\n"));
    labelgen::Run run;
    run.input = (dir.path() / "in.csv").string();
    run.layout = (dir.path() / "layout.json").string();
    auto sequence = [&](int jobs) {
        std::vector<std::string> seen;
        labelgen::CheckOptions options;
        options.jobs = jobs;
        options.on_record = [&](const labelgen::Record& r) {
            seen.push_back("record " + std::to_string(r.line));
        };
        const labelgen::CheckSummary summary =
            labelgen::check_build(run, options, [&](const labelgen::Finding& f) {
                seen.push_back(labelgen::format_finding(f));
            });
        seen.push_back(labelgen::format_summary(summary));
        return seen;
    };
    const std::vector<std::string> one = sequence(1);
    ASSERT_GT(one.size(), 3000u);
    EXPECT_TRUE(sequence(8) == one);
    EXPECT_TRUE(sequence(3) == one);
}

#ifndef __SANITIZE_ADDRESS__
// Long records, more of them than the pages in flight: what a page's findings were gathered
// from is given back once the page is handed over, so that the check fits in a fixed address
// space as the build does. Kept for the next page on each of the 128 pages in flight of two
// workers, 300 lines of 250 KB took 127 MB and failed at the 54th record here (38 MB so). Not
// under the address sanitizer, whose shadow memory no such limit allows for.
TEST(CheckJobs, LongRecordsStayWithinAMemoryLimit) {
    TempDir dir;
    write_file(dir.path() / "layout.json",
               R"({"fields":[{"name":"VAR1","x_mm":1,"y_mm":5},
                             {"name":"VAR2","x_mm":1,"y_mm":10,"max_width_mm":60}]})");
    write_file(dir.path() / "line.txt", "QM-1" + std::string(16, ' ') +
                                            std::string(250000, 'x') + "\n");
    const RunResult r = run("cd " + quote(dir.path().string()) +
                            " && for i in $(seq 300); do cat line.txt; done | (ulimit -v " +
                            std::to_string(128 * 1024) + " && MALLOC_ARENA_MAX=2 exec " +
                            quote(LABELGEN_CLI) +
                            " --check --input /dev/stdin --layout layout.json --jobs 2) 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checked 300 records: 0 errors, 1 warning\n"), std::string::npos)
        << r.output;
}
#endif

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// What a worker's page keeps for the check's thread, and for its next page, is a few kilobytes:
// with 64 workers and their 4,096 pages in flight, the ink check's elements and every hook's
// fields kept whole (28 KB a page for a product label with a 75-character name) took the
// check 174 MB, against 36 MB with them kept small and no compressor on the workers; the rest
// is the pipeline's own (the records in flight, the workers' canvases). The bytes allocated,
// by glibc's count over every arena, are read after every 64th record.
TEST(CheckJobs, PagesInFlightHoldAFewKilobytesEach) {
    TempDir dir;
    write_file(dir.path() / "layout.json", R"({
      "page": {"width_mm": 100, "height_mm": 60, "orientation": "landscape", "margin_mm": 2},
      "has_header": true,
      "fields": [{"name": "code", "x_mm": 0, "y_mm": 4, "font_size": 10, "bold": true},
                 {"name": "name", "x_mm": 0, "y_mm": 10, "font_size": 8, "max_width_mm": 95},
                 {"name": "price", "x_mm": 68, "y_mm": 16, "font_size": 9, "prefix": "R$ "}],
      "qrs": [{"value_template": "https://example.com/p/{code}", "x_mm": 75, "y_mm": 0,
               "size_mm": 20}],
      "barcodes": [{"field": "ean12", "x_mm": 0, "y_mm": 5, "width_mm": 40, "height_mm": 15,
                    "human_readable": true}]})");
    std::string input = "code,name,price,ean12\n";
    for (int i = 0; i < 6000; ++i) {
        input += "QM-" + std::to_string(100000 + i) + ",estampado Bermuda aba reta couro " +
                 "camisa verde azul estampado Bermuda aba reta couro cami " +
                 std::to_string(i) + ",\"1,50\"," + std::to_string(789000000000 + i) + "\n";
    }
    write_file(dir.path() / "in.csv", input);
    const labelgen::Run run =
        run_of((dir.path() / "in.csv").string(), (dir.path() / "layout.json").string());
    const auto allocated = [] {
        const struct mallinfo2 m = ::mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const std::size_t before = allocated();
    std::size_t peak = before;
    std::size_t records = 0;
    labelgen::CheckOptions options;
    options.one_line_per_cause = true;
    options.jobs = 64;
    options.on_record = [&](const labelgen::Record&) {
        if (++records % 64 == 0) peak = std::max(peak, allocated());
    };
    const labelgen::CheckSummary summary =
        labelgen::check_build(run, options, [](const labelgen::Finding&) {});
    EXPECT_EQ(summary.records, 6000u);
    EXPECT_EQ(summary.errors, 0u);
    EXPECT_LT(peak - before, std::size_t{64} << 20) << (peak - before) / 1024 << " KB";
}
#endif

}  // namespace
