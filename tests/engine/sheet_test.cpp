// Label sheets: every label at the offset plus the pitch times its place in the fill order, on
// the sheet its index and the start put it on, as the content stream places it and as poppler
// reads its text; the last sheet filled in part, the limit counting labels, a failing label
// failing the build with no file, the codes of a full A4 sheet read at 300 dpi, and the
// sheet's keys judged at load.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "build.hpp"
#include "records.hpp"
#include "run_support.hpp"
#include "sheet.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;

constexpr double PT_PER_MM = 72.0 / 25.4;
constexpr double TOLERANCE_MM = 0.01;

// A 50 x 30 mm label with its code as text and a QR code, on a 160 x 130 mm paper of 3 columns
// and 4 rows, 4 mm from the left and 5 mm from the top, 51 mm and 31 mm apart.
std::string sheet_layout(const std::string& sheet_extra) {
    return R"({"page":{"width_mm":50,"height_mm":30,"orientation":"landscape","margin_mm":1},
        "has_header":true,
        "fields":[{"name":"code","x_mm":2,"y_mm":8,"font_size":9}],
        "qrs":[{"value_template":"{code}{pad}","x_mm":30,"y_mm":4,"size_mm":15}],
        "sheet":{"width_mm":160,"height_mm":130,"columns":3,"rows":4,"left_mm":4,"top_mm":5,
                 "pitch_x_mm":51,"pitch_y_mm":31)" +
           sheet_extra + "}}";
}

std::string codes(int n) {
    std::string csv = "code,pad\n";
    for (int i = 1; i <= n; ++i) csv += "C" + std::to_string(100 + i) + ",\n";
    return csv;
}

struct Placed {
    int page = 0;  // 1-based
    double x_mm = 0.0;
    double y_mm = 0.0;  // the label's lower-left corner from the paper's lower-left
};

// The forms each page places, in order, from the uncompressed content streams.
std::vector<Placed> placed_forms(const std::string& pdf) {
    const std::string qdf = uncompressed(pdf);
    std::vector<Placed> out;
    const std::regex page_mark("%% Contents for page ([0-9]+)");
    const std::regex place("q 1 0 0 1 ([-0-9.]+) ([-0-9.]+) cm /L[0-9]+ Do Q");
    std::sregex_iterator pages(qdf.begin(), qdf.end(), page_mark), end;
    std::vector<std::pair<std::size_t, int>> starts;
    for (auto it = pages; it != end; ++it) {
        starts.emplace_back(static_cast<std::size_t>(it->position()), std::stoi((*it)[1]));
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t from = starts[k].first;
        const std::size_t to = k + 1 < starts.size() ? starts[k + 1].first : qdf.size();
        const std::string part = qdf.substr(from, to - from);
        for (std::sregex_iterator it(part.begin(), part.end(), place); it != end; ++it) {
            out.push_back({starts[k].second, std::stod((*it)[1]) / PT_PER_MM,
                           std::stod((*it)[2]) / PT_PER_MM});
        }
    }
    return out;
}

// Each word poppler reads, with its page and its left and top edges in millimetres from the
// paper's top-left corner.
std::map<std::string, Placed> words(const std::string& pdf) {
    const std::string html = run("pdftotext -bbox " + quote(pdf) + " -").output;
    std::map<std::string, Placed> out;
    const std::regex token("<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>");
    int page = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), token), end; it != end; ++it) {
        if ((*it)[0].str() == "<page ") {
            ++page;
            continue;
        }
        out[(*it)[3]] = {page, std::stod((*it)[1]) / PT_PER_MM, std::stod((*it)[2]) / PT_PER_MM};
    }
    return out;
}

// The position a label takes, worked out here on its own: `slot` counts from the sheet's first
// position, the start's skipped ones included.
struct Expected {
    int page;
    int column;
    int row;
};
Expected expected(int slot, bool down) {
    const int on_sheet = slot % 12;
    return {slot / 12 + 1, down ? on_sheet / 4 : on_sheet % 3, down ? on_sheet % 4 : on_sheet / 3};
}

TEST(Sheet, EveryLabelAtOffsetPlusPitchInEitherOrderFromAnyStart) {
    struct Case {
        const char* what;
        const char* sheet_extra;        // sheet keys beyond the grid
        labelgen::SheetOptions options;  // as --start would give them
        std::optional<long long> limit;
        int labels;     // records in the input
        int placed;     // labels the build places
        int sheets;
    };
    const Case cases[] = {
        {"across, the second sheet in part", "", {}, std::nullopt, 14, 14, 2},
        {"down, the second sheet in part", R"(,"order":"down")", {}, std::nullopt, 14, 14, 2},
        {"across from position 5 (--start)", "", {5, false}, std::nullopt, 14, 14, 2},
        {"down from the sheet's own start 11, three sheets", R"(,"order":"down","start":11)", {},
         std::nullopt, 15, 15, 3},
        {"--limit counts labels, not positions", "", {5, false}, 9, 14, 9, 2},
        {"a full sheet and no more", "", {}, std::nullopt, 12, 12, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "layout.json", sheet_layout(c.sheet_extra));
        write_file(dir / "in.csv", codes(c.labels));
        const bool down = std::string(c.sheet_extra).find("down") != std::string::npos;
        const int start = c.options.start ? static_cast<int>(*c.options.start)
                                          : std::string(c.sheet_extra).find("11") != std::string::npos
                                                ? 11
                                                : 1;
        std::string first;
        for (int jobs : {1, 3}) {
            const std::string pdf = dir / ("out" + std::to_string(jobs) + ".pdf");
            labelgen::Run run = testsupport::run_of(dir / "in.csv", dir / "layout.json");
            run.limit = c.limit;
            run.sheet = c.options;
            labelgen::build_pdf(run, pdf, nullptr, jobs);
            if (jobs == 1) {
                first = read_file(pdf);
                continue;
            }
            EXPECT_EQ(read_file(pdf), first) << "the same bytes at any --jobs";
        }
        const std::string pdf = dir / "out1.pdf";
        EXPECT_EQ(qpdf_problems(pdf), "");
        EXPECT_NE(pdfinfo(pdf).find("Pages:           " + std::to_string(c.sheets)),
                  std::string::npos);
        EXPECT_NE(pdfinfo(pdf).find("Page size:       453.543 x 368.504 pts"), std::string::npos);

        const std::vector<Placed> forms = placed_forms(pdf);
        const std::map<std::string, Placed> text = words(pdf);
        ASSERT_EQ(forms.size(), static_cast<std::size_t>(c.placed));
        // Where poppler reads the first label's code within its label: the same in every label.
        const Expected e0 = expected(start - 1, down);
        const Placed& t0 = text.at("C101");
        const double text_dx = t0.x_mm - (4 + 51 * e0.column);
        const double text_dy = t0.y_mm - (5 + 31 * e0.row);
        int text_count = 0;
        for (const auto& [word, at] : text) text_count += word.starts_with("C1") ? 1 : 0;
        EXPECT_EQ(text_count, c.placed);
        for (int i = 0; i < c.placed; ++i) {
            SCOPED_TRACE("label " + std::to_string(i + 1));
            const Expected e = expected(start - 1 + i, down);
            const Placed& form = forms[static_cast<std::size_t>(i)];
            const double left_mm = 4 + 51 * e.column;
            const double top_mm = 5 + 31 * e.row;
            EXPECT_EQ(form.page, e.page);
            EXPECT_NEAR(form.x_mm, left_mm, TOLERANCE_MM);
            EXPECT_NEAR(form.y_mm, 130 - top_mm - 30, TOLERANCE_MM);
            const Placed& t = text.at("C" + std::to_string(101 + i));
            EXPECT_EQ(t.page, e.page);
            EXPECT_NEAR(t.x_mm - left_mm, text_dx, TOLERANCE_MM);
            EXPECT_NEAR(t.y_mm - top_mm, text_dy, TOLERANCE_MM);
        }
    }
}

// Each label a form drawn once: a sheet's page holds the placements alone, and the labels'
// fonts are shared objects.
TEST(Sheet, LabelsAreFormsPlacedByTheSheetsPage) {
    TempDir dir;
    write_file(dir / "layout.json", sheet_layout(""));
    write_file(dir / "in.csv", codes(12));
    labelgen::build_pdf(testsupport::run_of(dir / "in.csv", dir / "layout.json"), dir / "out.pdf");
    const std::string qdf = uncompressed(dir / "out.pdf");
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = qdf.find(what); at != std::string::npos; at = qdf.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("/Subtype /Form"), 12u);
    EXPECT_EQ(count("/BaseFont /Helvetica"), 1u);
    EXPECT_EQ(count("/Type /Page\n"), 1u);
}

// A label that fails halfway through a sheet fails the build at its record's line, with no
// file left and the earlier PDF untouched, at any number of workers.
TEST(Sheet, ALabelFailingMidSheetFailsTheBuild) {
    TempDir dir;
    write_file(dir / "layout.json", sheet_layout(""));
    std::string csv = codes(10);
    // Row 7 (line 8) asks for a QR code of more than any symbol holds.
    const std::size_t row7 = csv.find("C107,") + 5;
    csv.insert(row7, std::string(3000, 'q'));
    write_file(dir / "in.csv", csv);
    write_file(dir / "out.pdf", "earlier");
    for (int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        try {
            labelgen::build_pdf(testsupport::run_of(dir / "in.csv", dir / "layout.json"),
                                dir / "out.pdf", nullptr, jobs);
            ADD_FAILURE() << "the build succeeded";
        } catch (const std::exception& e) {
            const labelgen::FailureReport report = labelgen::describe_failure(e);
            EXPECT_NE(report.message.find("does not fit in a QR code"), std::string::npos)
                << report.message;
            ASSERT_FALSE(report.trace.empty());
            EXPECT_EQ(report.trace.front(), dir / "in.csv" + ", line 8");
        }
        EXPECT_EQ(read_file(dir / "out.pdf"), "earlier");
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 3u);
    }
}

// The shipped A4 sheet of 3 x 8 labels, filled from the shipped sample: every QR code and
// EAN-13 of its first sheet reads from a 300 dpi rendering.
TEST(Sheet, CodesOfAFullA4SheetDecodeAt300Dpi) {
    TempDir dir;
    const std::string pdf = dir / "sheet.pdf";
    const CliRun r = run_cli(fs::path(LABELGEN_SOURCE_DIR) / "examples/sheets",
                             "--input ../../data/sample.txt --layout a4-3x8-70x37.json --limit 24 "
                             "--output - >" + quote(pdf));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(pdfinfo(pdf).find("Pages:           1\n"), std::string::npos);
    const auto found = decode_pages(dir, pdf, 300);
    ASSERT_EQ(found.count(1), 1u);
    std::size_t qr = 0, ean = 0;
    for (const std::string& symbol : found.at(1)) {
        if (symbol.starts_with("QR-Code:https://quellmar.example/p/QM-")) ++qr;
        if (symbol.starts_with("EAN-13:789")) ++ean;
    }
    EXPECT_EQ(qr, 24u);
    EXPECT_EQ(ean, 24u);
}

// What the loader and the sizing refuse, each naming the key at fault.
TEST(Sheet, ImpossibleSheetsFailTheLoadNamingTheKey) {
    struct Case {
        const char* sheet;     // the whole sheet object
        const char* expected;  // a piece of the message
    };
    const Case cases[] = {
        {R"({"colums":3})", "SheetConfig: unknown key 'colums' (sheet)"},
        {R"({"columns":0})", "'columns' must be a number above 0"},
        {R"({"columns":2.5})", "'columns' must be a whole number"},
        {R"({"paper":"A5"})", "'paper' must be \"A4\" or \"Letter\", got \"A5\""},
        {R"({"paper":"A4","width_mm":200})", "gives 'paper' and 'width_mm'"},
        {R"({"width_mm":200})", "gives 'width_mm' without 'height_mm'"},
        {R"({"columns":3,"pitch_x_mm":49})", "'pitch_x_mm' of 49 mm is less than the label's "
                                             "width of 50 mm: the labels would overlap"},
        {R"({"rows":2,"pitch_y_mm":29.9})", "'pitch_y_mm' of 29.9 mm is less than the label's "
                                            "height of 30 mm"},
        {R"({"columns":5})", "labels reach 250 mm from the paper's left edge, past its width of "
                             "210 mm"},
        {R"({"rows":9,"top_mm":28})", "labels reach 298 mm from the paper's top edge"},
        {R"({"order":"sideways"})", "'order' must be \"across\" or \"down\""},
        {R"({"columns":2,"start":3})", "'start' must be a position of the sheet, a whole number "
                                       "from 1 to 2, got 3"},
        {R"({"left_mm":-1})", "'left_mm' must not be negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        TempDir dir;
        write_file(dir / "layout.json",
                   R"({"page":{"width_mm":50,"height_mm":30,"orientation":"landscape"},"sheet":)" +
                       std::string(c.sheet) + "}");
        try {
            labelgen::open_build(testsupport::run_of("", dir / "layout.json"));
            ADD_FAILURE() << "loaded";
        } catch (const labelgen::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_EQ(e.place().element, "sheet");
            EXPECT_EQ(e.place().file, dir / "layout.json");
        }
    }
    // The label's orientation turns the label, not the paper: 30 x 50 mm portrait labels fit
    // 7 across A4, where 50 x 30 mm ones do not.
    TempDir dir;
    write_file(dir / "layout.json",
               R"({"page":{"width_mm":50,"height_mm":30},"sheet":{"columns":7,"rows":5}})");
    const labelgen::OpenedLayout opened = labelgen::open_build(testsupport::run_of("", dir / "layout.json"));
    ASSERT_TRUE(opened.sheet);
    EXPECT_NEAR(opened.sheet->label_width_pt, 30 * PT_PER_MM, 1e-9);
    EXPECT_NEAR(opened.document_page().width_pt, 210 * PT_PER_MM, 1e-9);
}

// From the command line: --start and --sheet-outlines, and what --check says of a sheet.
TEST(Sheet, CommandLineStartOutlinesAndCheck) {
    TempDir dir;
    write_file(dir / "layout.json", sheet_layout(""));
    write_file(dir / "in.csv", codes(4));
    CliRun r = run_cli(dir, "--input in.csv --layout layout.json --output - --start 11 "
                            "--sheet-outlines > out.pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Placed> forms = placed_forms(dir / "out.pdf");
    ASSERT_EQ(forms.size(), 4u);
    EXPECT_EQ(forms[1].page, 1);
    EXPECT_EQ(forms[2].page, 2);
    // Every position's outline on both sheets, in a thin light line.
    const std::string qdf = uncompressed(dir / "out.pdf");
    std::size_t outlines = 0;
    for (std::size_t at = qdf.find(" re\n"); at != std::string::npos; at = qdf.find(" re\n", at + 1)) {
        ++outlines;
    }
    EXPECT_EQ(outlines, 24u);
    EXPECT_NE(qdf.find("q 0.6 G 0.25 w\n"), std::string::npos);

    r = run_cli(dir, "--input in.csv --layout layout.json --output out.pdf --start 13");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "labelgen-cli: layout.json: --start 13 is not a position of the sheet: 1 "
                     "to 12\n");
    r = run_cli(dir, "--input in.csv --layout layout.json --output out.pdf --start 0");
    EXPECT_EQ(r.status, 2);

    // Labels 4 mm from the left, the right and the top edges: the bottom is 2 mm away.
    r = run_cli(dir, "--check --input in.csv --layout layout.json --start 11");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
        "layout.json: warning: sheet: labels come nearer the paper's edge than 4 mm, where most "
        "office printers print nothing: bottom 2 mm (top_mm, rows, pitch_y_mm)",
        "checked 4 records on 2 sheets: 0 errors, 1 warning"}));

    write_file(dir / "plain.json", R"({"page":{"width_mm":50,"height_mm":30}})");
    r = run_cli(dir, "--input in.csv --layout plain.json --output out.pdf --start 2");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--start needs a layout with a sheet"), std::string::npos) << r.err;
}

// The proof's last pages map each sheet its labels fill, at the paper's size, every position
// numbered and each label's input line under its position.
TEST(Sheet, ProofMapsTheSheetWithEveryPositionNumbered) {
    TempDir dir;
    write_file(dir / "layout.json", sheet_layout(""));
    write_file(dir / "in.csv", codes(3));
    const CliRun r =
        run_cli(dir, "--proof --input in.csv --layout layout.json --start 11 --output - > p.pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> pages = page_texts(dir / "p.pdf");
    ASSERT_EQ(pages.size(), 5u);  // three labels and two sheets
    const std::string info = run("pdfinfo -f 4 -l 5 " + quote(dir / "p.pdf")).output;
    EXPECT_NE(info.find("Page    4 size:  453.543 x 368.504 pts"), std::string::npos) << info;
    for (int position = 1; position <= 12; ++position) {
        EXPECT_NE(pages[3].find(std::to_string(position)), std::string::npos);
    }
    EXPECT_NE(pages[3].find("line 2"), std::string::npos);
    EXPECT_NE(pages[3].find("line 3"), std::string::npos);
    EXPECT_NE(pages[4].find("line 4"), std::string::npos);
    EXPECT_EQ(pages[4].find("line 2"), std::string::npos);
}

}  // namespace
