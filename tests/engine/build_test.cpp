// The page loop seen from outside: which lines and rows become pages, with which values.
#include <filesystem>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

#include "build.hpp"
#include "errors.hpp"
#include "run_listener.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;

// A layout that prints each named key on its own line as "KEY=value".
std::string layout_printing(const std::vector<std::string>& keys, const std::string& extra = "") {
    std::string fields;
    double y = 10;
    for (const auto& k : keys) {
        if (!fields.empty()) fields += ",";
        fields += R"({"name":")" + k + R"(","x_mm":5,"y_mm":)" + std::to_string(int(y)) +
                  R"(,"prefix":")" + k + R"(="})";
        y += 8;
    }
    return R"({"page":{"width_mm":150,"height_mm":150},"fields":[)" + fields + "]" +
           (extra.empty() ? "" : "," + extra) + "}";
}

struct Build {
    TempDir dir;
    std::string pdf = dir / "out.pdf";

    std::vector<std::string> run(const std::string& layout, const std::string& input,
                                 const std::string& delimiter = ",",
                                 std::optional<long long> limit = std::nullopt) {
        write_file(dir / "layout.json", layout);
        write_file(dir / "input.txt", input);
        labelgen::Run run = testsupport::run_of(dir / "input.txt", dir / "layout.json");
        run.delimiter = delimiter;
        run.limit = limit;
        labelgen::build_pdf(run, pdf);
        EXPECT_EQ(qpdf_problems(pdf), "");
        return page_texts(pdf);
    }
};

TEST(BuildLineMode, EveryNonBlankLineIsOneRecord) {
    Build b;
    auto pages = b.run(layout_printing({"VAR1", "VAR3"}),
                       "AAA,x,first,\n\n   \t\n,\r\nBBB,y,second,\n\x0c\n");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0], "VAR1=AAA,x,first,\nVAR3=x");
    EXPECT_EQ(pages[1], "VAR1=,\nVAR3=");  // a lone comma is a record
    EXPECT_EQ(pages[2], "VAR1=BBB,y,second,\nVAR3=y");
}

TEST(BuildLineMode, LineBoundariesSplitRecords) {
    Build b;
    // A lone CR, a form feed and U+2028 each end a line in line mode.
    auto pages = b.run(layout_printing({"VAR1"}), "one\rtwo\x0cthree\xe2\x80\xa8" "four");
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[3], "VAR1=four");
}

TEST(BuildLineMode, LeadingVarLine) {
    Build b;
    const std::string layout = layout_printing({"VAR1"}, R"("has_leading_varline":true)");
    EXPECT_EQ(b.run(layout, "header line\nrecord one\nrecord two\n"),
              (std::vector<std::string>{"VAR1=record one", "VAR1=record two"}));
    // With a single line the whole file is the table text, so that line is a record.
    EXPECT_EQ(b.run(layout, "only line\n"), (std::vector<std::string>{"VAR1=only line"}));
}

TEST(BuildLineMode, ByteOrderMarkIsTheFirstCharacter) {
    Build b;
    // 19 characters after the mark: the 20th character of the line falls into VAR1's width,
    // pushing "X" into VAR2.
    auto pages = b.run(layout_printing({"VAR2"}), "\xef\xbb\xbf" "1234567890123456789X");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], "VAR2=X");
}

TEST(BuildLimit, LimitTable) {
    const std::string five = "a\nb\nc\nd\ne\n";
    const std::vector<std::string> all = {"VAR1=a", "VAR1=b", "VAR1=c", "VAR1=d", "VAR1=e"};
    const std::vector<std::string> first_three(all.begin(), all.begin() + 3);
    struct Case {
        std::optional<long long> limit;
        std::string input;
        std::vector<std::string> pages;
    } cases[] = {
        {std::nullopt, five, all}, {0, five, all}, {3, five, first_three}, {5, five, all},
        {9, five, all},
        // The limit is tested after a page: a negative one keeps the first record's page.
        {-1, five, {"VAR1=a"}}, {std::numeric_limits<long long>::min(), five, {"VAR1=a"}},
        // A build without records still saves a document: one blank page.
        {-1, "\n \n", {""}},
    };
    for (const auto& c : cases) {
        Build b;
        EXPECT_EQ(b.run(layout_printing({"VAR1"}), c.input, ",", c.limit), c.pages)
            << "limit " << (c.limit ? std::to_string(*c.limit) : "none");
    }
}

TEST(BuildTableMode, RowVarsAndColumns) {
    Build b;
    const std::string layout =
        layout_printing({"code", "name", "VAR1", "VAR3", "missing"}, R"("has_header":true)");
    auto pages = b.run(layout, "code,name,colour\nA1,Lápis,azul\nB2,\"Caneta, preta\",x\n");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], "code=A1\nname=Lápis\nVAR1=A1,Lápis,azul\nVAR3=Lápis\nmissing=");
    // The re-joined row has lost its quoting: the comma inside the name shifts the VAR fields.
    EXPECT_EQ(pages[1], "code=B2\nname=Caneta, preta\nVAR1=B2,Caneta, preta,x\nVAR3=Caneta\nmissing=");
}

TEST(BuildTableMode, VarsModeRowInAnyCase) {
    Build b;
    const std::string layout =
        layout_printing({"VAR3"}, R"("has_header":true,"vars_mode":"RoW")");
    EXPECT_EQ(b.run(layout, "a,b,c,d\n1,2,3,4\n"), (std::vector<std::string>{"VAR3=2"}));
}

TEST(BuildTableMode, FileVarsComeFromTheFirstLine) {
    Build b;
    // Without a leading var line the header row itself is the first line.
    const std::string layout =
        layout_printing({"VAR3", "a"}, R"("has_header":true,"vars_mode":"file")");
    EXPECT_EQ(b.run(layout, "a,b,c,d\n1,2,3,4\n"), (std::vector<std::string>{"VAR3=b\na=1"}));

    const std::string with_varline = layout_printing(
        {"VAR3", "a"}, R"("has_header":true,"vars_mode":"file","has_leading_varline":true)");
    EXPECT_EQ(b.run(with_varline, "x,LOT42,y,z\na,b\n1,2\n"),
              (std::vector<std::string>{"VAR3=LOT42\na=1"}));
}

TEST(BuildTableMode, SemicolonDelimiterStillCutsVarsAtCommas) {
    Build b;
    const std::string layout = layout_printing({"b", "VAR3"}, R"("has_header":true)");
    auto pages = b.run(layout, "a;b;c\n1;2,5;3\n", ";");
    ASSERT_EQ(pages.size(), 1u);
    // Joined with ';' the row is "1;2,5;3": its only comma is inside a value.
    EXPECT_EQ(pages[0], "b=2,5\nVAR3=");
}

TEST(BuildTableMode, RowsShortEmptyRepeatedAndOrdinaryBreaks) {
    Build b;
    const std::string layout =
        layout_printing({"k", "v", "VAR1"}, R"("has_header":true)");
    // A repeated column keeps the later value, also at both positions of the re-joined row;
    // an empty line is skipped, a line of blanks is a row; a form feed is part of a value.
    auto pages = b.run(layout, "k,v,k\n1,2,3\n\n   \nA\x0c" "B\n");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0], "k=3\nv=2\nVAR1=3,2,3");
    EXPECT_EQ(pages[1], "k=\nv=\nVAR1=,,");
    EXPECT_EQ(pages[2].substr(0, 3), "k=\n");  // "A\fB" sits in column 1, then the short row
}

TEST(BuildDocument, PageSizeOrientationAndInfo) {
    Build b;
    b.run(R"({"page":{"width_mm":210,"height_mm":297,"orientation":"landscape"}})", "x\n");
    const std::string info = pdfinfo(b.pdf);
    EXPECT_NE(info.find("Page size:       841.89 x 595.276 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Title:           " + std::string(labelgen::APP_TITLE)), std::string::npos);
    EXPECT_NE(info.find("Author:          " + std::string(labelgen::MAKER_ADDRESS)),
              std::string::npos);

    // Any other orientation puts the shorter side across.
    b.run(R"({"page":{"width_mm":297,"height_mm":210,"orientation":"Landscape"}})", "x\n");
    EXPECT_NE(pdfinfo(b.pdf).find("595.276 x 841.89 pts"), std::string::npos);
}

TEST(BuildDocument, EmptyInputSavesOneBlankPage) {
    Build b;
    EXPECT_EQ(b.run("{}", ""), std::vector<std::string>{""});
    EXPECT_NE(pdfinfo(b.pdf).find("Pages:           1"), std::string::npos) << pdfinfo(b.pdf);
}

TEST(BuildFailures, ErrorsNameTheirCauseAndLeaveNoFile) {
    struct Case {
        std::string layout;
        std::string input;  // written unless it is "<none>"
        std::string delimiter;
        std::string error;  // expected part of the message
    } cases[] = {
        {"<none>", "x", ",", "layout.json"},
        {"{\"fields\": [\n {\"nam\": 1}]}", "x", ",", "FieldConfig: unknown key 'nam'"},
        {"{}", "<none>", ",", "input.txt"},
        {"{}", "ok\n\xff\n", ",", "offset 3"},
        {R"({"has_header":true})", "a,b\n1,2\n", ";;", "delimiter"},
        {R"({"has_header":true,"vars_mode":null})", "a,b\n1,2\n", ",", "vars_mode"},
        {R"({"fields":[{"name":"VAR1","x_mm":"left","y_mm":1}]})", "x\n", ",", "x_mm"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string pdf = dir / "out.pdf";
        if (c.layout != "<none>") write_file(dir / "layout.json", c.layout);
        if (c.input != "<none>") write_file(dir / "input.txt", c.input);
        write_file(pdf, "previous file");
        try {
            labelgen::Run run = testsupport::run_of(dir / "input.txt", dir / "layout.json");
            run.delimiter = c.delimiter;
            labelgen::build_pdf(run, pdf);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_file(pdf), "previous file");
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 1u + (c.layout != "<none>") + (c.input != "<none>")) << c.error;
    }
}

// Every failure of a build carries its place as data, outermost first, so that a front end can
// show where it happened without reading it out of the message.
TEST(BuildFailures, EveryFailureCarriesItsPlaces) {
    using Place = std::tuple<std::string, std::size_t, std::string>;  // file, line, element
    struct Case {
        const char* what;
        std::string layout;
        std::string input;
        std::vector<Place> places;
    } cases[] = {
        {"undecodable input", "{}", "ok\n\xff\n", {{"input.txt", 2, ""}}},
        {"layout syntax", "{\n  \"fields\": [}\n", "x\n", {{"layout.json", 2, ""}}},
        {"layout key", R"({"fields": [{"name": "VAR1", "nam": 1}]})", "x\n",
         {{"layout.json", 0, "fields[0]"}}},
        {"page size", R"({"page": {"width_mm": -1}})", "x\n", {{"layout.json", 0, "page"}}},
        {"record", R"({"qrs": [{}, {"value_template": "{NOPE}"}]})", "a\nb\n",
         {{"input.txt", 1, ""}, {"", 0, "QR code qrs[1]"}}},
        {"unclosed quote", R"({"has_header": true})", "a,b\n\"1,2\n",
         {{"input.txt", 2, ""}}},
        {"output is a folder", "{}", "x\n", {{"<out>", 0, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "layout.json", c.layout);
        write_file(dir / "input.txt", c.input);
        std::string out = dir / "out.pdf";
        if (c.places.front() == Place{"<out>", 0, ""}) {
            out = dir / "folder.pdf";
            fs::create_directory(out);
        }
        try {
            labelgen::build_pdf(testsupport::run_of(dir / "input.txt", dir / "layout.json"), out);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            std::vector<Place> got;
            for (const labelgen::ErrorPlace& p : labelgen::describe_failure(e).places) {
                const std::string file = p.file == out ? "<out>" : fs::path(p.file).filename();
                got.emplace_back(file, p.line, p.element);
            }
            EXPECT_EQ(got, c.places) << e.what();
        }
    }
}

// A page that goes without a picture tells the build's listener what, where and why, as data,
// in input order at any number of workers; the engine itself prints nothing.
TEST(BuildWarnings, ReachTheListenerAsDataInInputOrder) {
    struct Heard final : labelgen::RunListener {
        std::vector<labelgen::Warning> warnings;
        void warning(const labelgen::Warning& w) override { warnings.push_back(w); }
    };
    TempDir dir;
    write_file(dir / "layout.json",
               R"({"page": {"background_image": "gone-back.png"},
                   "images": [{"file": "gone-0.png", "x_mm": 1, "y_mm": 1, "width_mm": 5},
                              {"file": "gone-1.png", "x_mm": 9, "y_mm": 1, "width_mm": 5}]})");
    write_file(dir / "input.txt", "a\nb\nc\n");
    const labelgen::Run run = testsupport::run_of(dir / "input.txt", dir / "layout.json");
    std::vector<labelgen::Warning> first;
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        Heard heard;
        testing::internal::CaptureStdout();
        labelgen::build_pdf(run, dir / "out.pdf", &heard, jobs);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(heard.warnings.size(), 9u);  // three a page, every page
        for (std::size_t i = 0; i < heard.warnings.size(); ++i) {
            const labelgen::Warning& w = heard.warnings[i];
            const std::size_t on_page = i % 3;
            EXPECT_EQ(w.kind, labelgen::WarningKind::PictureUnreadable);
            EXPECT_EQ(w.element, on_page == 0 ? labelgen::ElementKind::Background
                                              : labelgen::ElementKind::Picture);
            EXPECT_EQ(w.index, on_page == 0 ? 0u : on_page - 1);
            const std::string path =
                on_page == 0 ? "gone-back.png" : "gone-" + std::to_string(on_page - 1) + ".png";
            EXPECT_EQ(w.path, path);
            EXPECT_EQ(w.reason, path + ": cannot open image (No such file or directory)");
        }
        EXPECT_EQ(labelgen::warning_line(heard.warnings[0]),
                  "[WARN] Background not found: gone-back.png (gone-back.png: cannot open "
                  "image (No such file or directory))");
        EXPECT_EQ(labelgen::warning_line(heard.warnings[1]),
                  "[WARN] Image not found: gone-0.png (gone-0.png: cannot open image (No such "
                  "file or directory))");
        // Without a listener the build warns nobody, and prints nothing either.
        testing::internal::CaptureStdout();
        labelgen::build_pdf(run, dir / "out.pdf", nullptr, jobs);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

}  // namespace
