// labelgen-cli --proof read from outside: where pdftotext finds each element's label and the
// grid's numbers, what the rendered page shows of an element off the page, the check's findings
// on the page of their record, that the labels beneath are a build's own page content, and the
// pages as PNG pictures.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <png.h>

#include "cli_run.hpp"
#include "elide_model.hpp"
#include "image_files.hpp"
#include "pdf/fonts.hpp"
#include "proof.hpp"
#include "run_support.hpp"
#include "support.hpp"
#include "symbol.hpp"

namespace {

using namespace testsupport;

constexpr double PT_PER_MM = 72.0 / 25.4;

// The one PDF in `folder` whose name matches `pattern`; fails the test for none or several.
fs::path only_pdf(const fs::path& folder, const std::string& pattern) {
    std::vector<fs::path> found;
    if (fs::exists(folder)) {
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().extension() == ".pdf") found.push_back(e.path());
        }
    }
    EXPECT_EQ(found.size(), 1u);
    if (found.size() != 1) return {};
    EXPECT_TRUE(std::regex_match(found[0].filename().string(), std::regex(pattern)))
        << found[0].filename();
    return found[0];
}

// The names of the files in `folder`, sorted.
std::vector<std::string> sorted_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A word as pdftotext -bbox gives it: its box in points from the page's top-left corner.
struct Word {
    double x0, y0, x1, y1;
    std::string text;
};

// The words of each page; with `label_height_pt`, their y measured from the top of the label at
// the page's foot, so that the band of findings above it stands at negative y.
std::vector<std::vector<Word>> words_by_page(const fs::path& pdf, double label_height_pt = 0.0) {
    const std::string xml =
        run("pdftotext -bbox -enc UTF-8 " + quote(pdf.string()) + " - 2>/dev/null").output;
    static const std::regex re(
        R"re(<page width="[-\d.]+" height="([-\d.]+)"|<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    std::vector<std::vector<Word>> pages;
    double band = 0.0;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator();
         ++it) {
        const auto& m = *it;
        if (m[1].matched) {
            pages.emplace_back();
            band = label_height_pt > 0.0 ? std::stod(m[1]) - label_height_pt : 0.0;
            continue;
        }
        std::string text = m[6];
        for (const auto& [entity, ch] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
                                         {"&quot;", "\""}, {"&apos;", "'"}}) {
            for (std::size_t at; (at = text.find(entity)) != std::string::npos;) {
                text.replace(at, std::string_view(entity).size(), ch);
            }
        }
        if (!pages.empty()) {
            pages.back().push_back({std::stod(m[2]), std::stod(m[3]) - band, std::stod(m[4]),
                                    std::stod(m[5]) - band, text});
        }
    }
    return pages;
}

// The words of `phrase` where they stand in a row on one line of the page; none if nowhere.
std::vector<const Word*> phrase_words(const std::vector<Word>& words, const std::string& phrase) {
    std::vector<std::string> tokens;
    std::istringstream in(phrase);
    for (std::string t; in >> t;) tokens.push_back(t);
    for (const Word& first : words) {
        if (tokens.empty() || first.text != tokens[0]) continue;
        std::vector<const Word*> row{&first};
        const Word* last = &first;
        std::size_t matched = 1;
        for (; matched < tokens.size(); ++matched) {
            // The next word on the line: the nearest to the right at the same height.
            const Word* next = nullptr;
            for (const Word& w : words) {
                if (std::fabs(w.y1 - last->y1) > 0.3 || w.x0 < last->x1 - 0.1) continue;
                if (next == nullptr || w.x0 < next->x0) next = &w;
            }
            if (next == nullptr || next->text != tokens[matched]) break;
            last = next;
            row.push_back(next);
        }
        if (matched == tokens.size()) return row;
    }
    return {};
}

const Word* find_phrase(const std::vector<Word>& words, const std::string& phrase) {
    const auto row = phrase_words(words, phrase);
    return row.empty() ? nullptr : row.front();
}

std::string all_words(const std::vector<Word>& words) {
    std::string all;
    for (const Word& w : words) all += (all.empty() ? "" : " ") + w.text;
    return all;
}

std::vector<const Word*> find_words(const std::vector<Word>& words, const std::string& text) {
    std::vector<const Word*> found;
    for (const Word& w : words) {
        if (w.text == text) found.push_back(&w);
    }
    return found;
}

class Proof : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(dir.path() / "out"); }

    // Writes the layout and input, runs a proof and returns its file (empty when it failed).
    fs::path proof(const std::string& layout, const std::string& input,
                   const std::string& options = "") {
        write_file(dir / "layout.json", layout);
        write_file(dir / "in.csv", input);
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        const CliRun r = run_cli(dir, "--proof --input in.csv --layout layout.json "
                                      "--output out/labels.pdf " + options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const fs::path pdf = only_pdf(dir.path() / "out", R"(labels_proof_\d{10}\.pdf)");
        if (!pdf.empty()) {
            EXPECT_EQ(qpdf_problems(pdf), "");
        }
        return pdf;
    }

    TempDir dir;
};

// Every kind of element, apart from each other on an 80 x 50 mm page with a 2 mm margin.
const std::string ELEMENTS_LAYOUT = R"({
  "page": {"width_mm": 80, "height_mm": 50, "orientation": "landscape", "margin_mm": 2},
  "has_header": true,
  "fields": [
    {"name": "code", "x_mm": 5, "y_mm": 6, "font_size": 10},
    {"name": "name", "x_mm": 70, "y_mm": 14, "font_size": 8, "align": "right"},
    {"name": "size", "x_mm": 30, "y_mm": 22, "font_size": 6, "align": "center", "prefix": "Size "}
  ],
  "qrs": [{"value_template": "https://example.com/catalogue/products/item/{code}",
           "x_mm": 53, "y_mm": 2, "size_mm": 14}],
  "barcodes": [
    {"field": "ean", "x_mm": 5, "y_mm": 5, "width_mm": 30, "height_mm": 8},
    {"field": "ean", "x_mm": 42, "y_mm": 4, "width_mm": 20, "height_mm": 6, "rotate_deg": 90}
  ],
  "images": [{"file": "pic.png", "x_mm": 62, "y_mm": 3, "width_mm": 10, "height_mm": 5,
              "keep_aspect": false, "anchor": "top-left"}]
})";
const std::string ELEMENTS_INPUT =
    "code,name,size,ean\nA-100,Camiseta,XL,7891234567895\nB-200,Jaqueta,M,7891234567895\n";

TEST_F(Proof, EachElementIsLabelledAboveItsBox) {
    write_png(dir / "pic.png", 20, 10);
    const fs::path pdf = proof(ELEMENTS_LAYOUT, ELEMENTS_INPUT);
    ASSERT_FALSE(pdf.empty());
    const double page_h = 50 * PT_PER_MM;
    const auto pages = words_by_page(pdf, page_h);
    ASSERT_EQ(pages.size(), 2u);
    const std::vector<Word>& words = pages[0];
    const auto at_mm = [](double v) { return v * PT_PER_MM; };

    // A text's box starts where its first word does and rises from its baseline by the font's
    // ascender: 0.718 of the size.
    const auto text_x0 = [&](const std::string& first_word) {
        const auto found = find_words(words, first_word);
        return found.empty() ? -1.0 : found[0]->x0;
    };
    // A barcode's outline keeps off its bars: across them at the ends of its quiet zones (11
    // modules on the left, 7 on the right), along them 1.5 pt beyond.
    const double module_mm = 30.0 / 95, turned_module_mm = 20.0 / 95;
    struct Case {
        const char* label;  // the label's words
        double x0_pt;       // the box's left edge, where the name starts
        double top_pt;      // its top, from the page's foot, which the name stands on
        double bottom_pt;   // and its foot, which the name stands under when another is above
    };
    const Case cases[] = {
        {"fields[0] code", text_x0("A-100"), at_mm(50 - 8) + 0.718 * 10,
         at_mm(50 - 8) - 0.207 * 10},
        {"fields[1] name right", text_x0("Camiseta"), at_mm(50 - 16) + 0.718 * 8,
         at_mm(50 - 16) - 0.207 * 8},
        {"fields[2] size center", text_x0("Size"), at_mm(50 - 24) + 0.718 * 6,
         at_mm(50 - 24) - 0.207 * 6},
        // Its name would cross the turned barcode's quiet zone above it: it stands below.
        {"qrs[0] https://…/{code}", at_mm(55), at_mm(4 + 14), at_mm(4)},
        {"barcodes[0] ean", at_mm(7 - 11 * module_mm), at_mm(7 + 8) + 1.5, -1.0},
        // Turned a quarter: the box stands 20 mm tall from its lower-left corner, its quiet
        // zones above and below, its digits on the right. The QR code's name is above it.
        {"barcodes[1] ean", at_mm(44) - 1.5, at_mm(6 + 20 + 7 * turned_module_mm),
         at_mm(6 - 11 * turned_module_mm)},
        {"images[0] pic.png", at_mm(64), at_mm(50 - 2 - 3), at_mm(50 - 2 - 3 - 5)},
    };
    for (const Case& c : cases) {
        const Word* label = find_phrase(words, c.label);
        ASSERT_NE(label, nullptr) << c.label << " in: " << all_words(words);
        const Word& w = *label;
        EXPECT_NEAR(w.x0, c.x0_pt, 0.6) << c.label;
        // The label's foot (its descender) just above the box's top, or its head (the font's
        // ascender) just under the box's foot.
        const double foot = page_h - w.y1, head = page_h - w.y0;
        const bool above = foot > c.top_pt - 0.5 && foot < c.top_pt + 2.0;
        const bool below = head < c.bottom_pt + 0.5 && head > c.bottom_pt - 2.5;
        EXPECT_TRUE(above || below) << c.label << ": " << foot << " .. " << head;
    }

    // The second page labels its own record's texts.
    const auto second = find_words(pages[1], "fields[1]");
    const auto jaqueta = find_words(pages[1], "Jaqueta");
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(jaqueta.size(), 1u);
    EXPECT_NEAR(second[0]->x0, jaqueta[0]->x0, 0.6);
}

// Another symbology's outline is its own symbol's: a Code 128's quiet zones ten of the modules
// its value gives, a DataMatrix's square as drawn (its quiet zone inside), not the layout's box.
TEST_F(Proof, OtherSymbologiesAreOutlinedByTheirOwnSymbol) {
    const fs::path pdf = proof(R"({
      "page": {"width_mm": 80, "height_mm": 50, "orientation": "landscape"}, "has_header": true,
      "barcodes": [
        {"symbology": "code128", "field": "code", "x_mm": 10, "y_mm": 30, "width_mm": 40,
         "height_mm": 8},
        {"symbology": "datamatrix", "field": "code", "x_mm": 60, "y_mm": 5, "width_mm": 15,
         "height_mm": 40}]})",
                               "code\nQLM-2026-42\n");
    ASSERT_FALSE(pdf.empty());
    const double page_h = 50 * PT_PER_MM;
    const auto pages = words_by_page(pdf, page_h);
    ASSERT_EQ(pages.size(), 1u);
    const auto at_mm = [](double v) { return v * PT_PER_MM; };
    using labelgen::Symbology;
    const int bars = labelgen::encode_symbol(Symbology::Code128, "QLM-2026-42").width;
    struct Case {
        const char* label;
        double x0_pt, top_pt;
    };
    const Case cases[] = {
        {"barcodes[0] code", at_mm(10 - 10 * 40.0 / bars), at_mm(30 + 8) + 1.5},
        // The width decides: a square 15 mm wide, not the box 40 mm high.
        {"barcodes[1] code", at_mm(60), at_mm(5 + 15) + 1.5},
    };
    for (const Case& c : cases) {
        const Word* label = find_phrase(pages[0], c.label);
        ASSERT_NE(label, nullptr) << c.label << " in: " << all_words(pages[0]);
        EXPECT_NEAR(label->x0, c.x0_pt, 0.6) << c.label;
        const double foot = page_h - label->y1;
        EXPECT_TRUE(foot > c.top_pt - 2.0 && foot < c.top_pt + 2.0) << c.label << ": " << foot;
    }
}

TEST_F(Proof, GridNumbersStandAtTheirMillimetres) {
    const fs::path pdf = proof(ELEMENTS_LAYOUT, ELEMENTS_INPUT, "--limit 1");
    ASSERT_FALSE(pdf.empty());
    const double page_w = 80 * PT_PER_MM, page_h = 50 * PT_PER_MM;
    const auto pages = words_by_page(pdf, page_h);
    ASSERT_EQ(pages.size(), 1u);
    struct Edge {
        const char* name;
        int last_mm;
        // Where the number for k mm must stand, as (x, y) of its centre from the top-left.
        double (*x)(int k, double w);
        double (*y)(int k, double h);
        double near_edge_pt;  // how far its centre may be from the edge
    };
    const Edge edges[] = {
        {"bottom: from the left", 70, [](int k, double) { return k * PT_PER_MM; },
         [](int, double h) { return h; }, 12.0},
        {"left: up from the foot", 40, [](int, double) { return 0.0; },
         [](int k, double h) { return h - k * PT_PER_MM; }, 12.0},
        {"right: down from the top", 40, [](int, double w) { return w; },
         [](int k, double) { return k * PT_PER_MM; }, 14.0},
    };
    for (const Edge& e : edges) {
        for (int k = 10; k <= e.last_mm; k += 10) {
            const double x = e.x(k, page_w), y = e.y(k, page_h);
            const bool across = std::string_view(e.name).starts_with("bottom");
            int found = 0;
            for (const Word* w : find_words(pages[0], std::to_string(k))) {
                const double cx = (w->x0 + w->x1) / 2.0, cy = (w->y0 + w->y1) / 2.0;
                // Along the edge it stands at its millimetre; across it, near the edge.
                const double along = across ? std::fabs(cx - x) : std::fabs(cy - y);
                const double off_edge = across ? std::fabs(cy - y) : std::fabs(cx - x);
                if (along < 0.6 && off_edge < e.near_edge_pt) ++found;
            }
            EXPECT_EQ(found, 1) << e.name << " " << k;
        }
    }
}

// The page as pdftoppm renders it, RGB, rows top first.
struct Rendered {
    int width = 0, height = 0;
    std::string rgb;
    bool warning_red(int x, int y) const {
        const auto p = rgb.substr(static_cast<std::size_t>(y * width + x) * 3, 3);
        const auto r = static_cast<unsigned char>(p[0]), g = static_cast<unsigned char>(p[1]),
                   b = static_cast<unsigned char>(p[2]);
        return r > 180 && g < 90 && b < 90;
    }
};

Rendered render(const TempDir& dir, const fs::path& pdf, int dpi) {
    const std::string out = dir / "render";
    run("pdftoppm -r " + std::to_string(dpi) + " -f 1 -l 1 -singlefile " + quote(pdf.string()) +
        " " + quote(out));
    const std::string ppm = read_file(out + ".ppm");
    Rendered r;
    std::size_t pos = 0;
    auto token = [&] {
        while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
        const std::size_t start = pos;
        while (pos < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
        return ppm.substr(start, pos - start);
    };
    EXPECT_EQ(token(), "P6");
    r.width = std::stoi(token());
    r.height = std::stoi(token());
    EXPECT_EQ(token(), "255");
    r.rgb = ppm.substr(pos + 1);
    EXPECT_EQ(r.rgb.size(), static_cast<std::size_t>(r.width * r.height) * 3);
    return r;
}

TEST_F(Proof, WhatFallsOffThePageIsMarkedInRed) {
    // A QR code half over the right edge, a text wholly beyond it, and a barcode whose bars fit
    // but whose left quiet zone does not.
    const fs::path pdf = proof(R"({
      "page": {"width_mm": 60, "height_mm": 40, "orientation": "landscape"},
      "has_header": true,
      "fields": [{"name": "code", "x_mm": 75, "y_mm": 10, "font_size": 8}],
      "qrs": [{"field": "code", "x_mm": 50, "y_mm": 20, "size_mm": 16}],
      "barcodes": [{"field": "ean", "x_mm": 1, "y_mm": 4, "width_mm": 30, "height_mm": 8}]
    })", "code,ean\nA-100,7891234567895\n");
    ASSERT_FALSE(pdf.empty());
    const auto pages = words_by_page(pdf);
    ASSERT_EQ(pages.size(), 1u);
    for (const char* label : {"qrs[0] code off the page", "fields[0] code off the page",
                              "barcodes[0] ean (quiet zone off the page)"}) {
        EXPECT_NE(find_phrase(pages[0], label), nullptr) << label << " in: "
                                                         << all_words(pages[0]);
    }
    // The label of the text beyond the edge is kept on the page.
    const auto beyond = phrase_words(pages[0], "fields[0] code off the page");
    ASSERT_FALSE(beyond.empty());
    EXPECT_GT(beyond.front()->x0, 0.0);
    EXPECT_LT(beyond.back()->x1, 60 * PT_PER_MM);

    constexpr int DPI = 100;
    const Rendered page = render(dir, pdf, DPI);
    ASSERT_GT(page.width, 0);
    const auto px = [](double v_mm) { return static_cast<int>(std::lround(v_mm / 25.4 * DPI)); };
    // The label at the page's foot, under the band of findings.
    const int band = page.height - px(40);
    const auto red_rows = [&](int x, double from_mm, double to_mm) {
        int red = 0;
        for (int y = band + px(40 - to_mm); y < band + px(40 - from_mm); ++y) {
            red += page.warning_red(x, y);
        }
        return red;
    };
    // The last whole column of pixels inside the page.
    const int right = px(60) - 1;
    // A red bar down the right edge beside the QR code (20..36 mm up) and beside the text
    // (its baseline 30 mm up), none beside the rest of that edge nor on the left edge except
    // beside the barcode's quiet zone (4..12 mm up).
    EXPECT_GT(red_rows(right, 21, 35), px(12));
    EXPECT_GT(red_rows(right, 29, 31), 0);
    EXPECT_EQ(red_rows(right, 0.5, 19), 0);
    EXPECT_GT(red_rows(0, 5, 11), px(5));
    EXPECT_EQ(red_rows(0, 14, 39.5), 0);

    // Without "landscape" the 60 x 40 mm layout gets a 40 x 60 mm page: the layout's own page
    // is named, and a QR code at 35 mm from the left falls off the narrower page.
    const fs::path portrait = proof(R"({
      "page": {"width_mm": 60, "height_mm": 40},
      "has_header": true,
      "qrs": [{"field": "code", "x_mm": 35, "y_mm": 20, "size_mm": 10}]
    })", "code\nA-100\n");
    ASSERT_FALSE(portrait.empty());
    const auto turned = words_by_page(portrait);
    ASSERT_EQ(turned.size(), 1u);
    for (const char* label : {"layout page 60 x 40 mm", "qrs[0] code off the page"}) {
        EXPECT_NE(find_phrase(turned[0], label), nullptr) << label << " in: "
                                                          << all_words(turned[0]);
    }
}

TEST_F(Proof, FindingsOfEachRecordStandOnItsPage) {
    // The first label's name is cut by its width limit and its QR value is too long for any QR
    // code (a build ends there); the second label's barcode value has 11 digits.
    const fs::path pdf = proof(R"({
      "page": {"width_mm": 90, "height_mm": 50, "orientation": "landscape"},
      "has_header": true,
      "fields": [{"name": "name", "x_mm": 5, "y_mm": 8, "font_size": 8, "max_width_mm": 25}],
      "qrs": [{"field": "url", "x_mm": 60, "y_mm": 20, "size_mm": 20, "error_correction": "H"}],
      "barcodes": [{"field": "ean", "x_mm": 5, "y_mm": 20, "width_mm": 30, "height_mm": 8}]
    })", "name,url,ean\nJaqueta impermeavel com capuz," + std::string(3000, 'x') +
                                   ",7891234567895\nGorro,https://x/p/2,78912345678\n");
    ASSERT_FALSE(pdf.empty());
    const auto pages = words_by_page(pdf);
    ASSERT_EQ(pages.size(), 2u);
    struct Case {
        std::size_t page;  // 0-based
        const char* phrase;
        bool present;
    } cases[] = {
        {0, "[1] warning: text field fields[0] 'name': cut by max_width_mm:", true},
        {0, "[2] error: QR code qrs[0] 'url': QR value of 3000 bytes does not fit", true},
        // Each element names the findings about it; the failed QR code is left out, the rest
        // of the page is drawn.
        {0, "fields[0] name [1]", true},
        {0, "qrs[0] url (failed) [2]", true},
        {0, "7891234567895", true},
        {1, "cut by max_width_mm:", false},
        {1, "qrs[0] url", true},
        {1, "(failed)", false},
        {1, "[1] warning: barcode barcodes[0] 'ean': value has 11 digits,", true},
        {1, "barcodes[0] ean (not drawn) [1]", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_phrase(pages[c.page], c.phrase) != nullptr, c.present)
            << "page " << c.page + 1 << ": " << c.phrase << " in: " << all_words(pages[c.page]);
    }
    // The second page's QR code is there to be read.
    const auto symbols = decode_pages(dir, pdf.string(), 300);
    ASSERT_EQ(symbols.count(2), 1u);
    EXPECT_EQ(symbols.at(2), std::vector<std::string>{"QR-Code:https://x/p/2"});

    // The findings stand in the band above the label, whole: word for word the check's report
    // lines of their record, numbered, without its file and line.
    const auto by_label = words_by_page(pdf, 50 * PT_PER_MM);
    const CliRun check = run_cli(dir, "--check --input in.csv --layout layout.json");
    for (std::size_t page = 0; page < 2; ++page) {
        std::string expected;
        int n = 0;
        const std::string place = "in.csv:" + std::to_string(page + 2) + ": ";
        for (const std::string& line : lines_of(check.out)) {
            if (!line.starts_with(place)) continue;
            expected += (expected.empty() ? "" : " ") + ("[" + std::to_string(++n) + "] ") +
                        line.substr(place.size());
        }
        std::vector<Word> band, label;
        for (const Word& w : by_label[page]) (w.y1 <= 0.0 ? band : label).push_back(w);
        EXPECT_EQ(all_words(band), expected) << "page " << page + 1;
        // Nothing of them on the label, nor any sign of a cut.
        for (const Word& w : label) {
            EXPECT_EQ(w.text.find("warning:"), std::string::npos) << w.text;
            EXPECT_EQ(w.text.find("error:"), std::string::npos) << w.text;
        }
        EXPECT_EQ(all_words(by_label[page]).find("…"), std::string::npos);
    }
}

// A proof reads its input once: from a pipe or a FIFO, which give their bytes once, it is the
// same file as from the input on disk.
TEST_F(Proof, FromAPipeOrAFifoAsFromAFile) {
    const std::string layout = R"({
      "page": {"width_mm": 60, "height_mm": 40, "orientation": "landscape"},
      "has_header": true,
      "fields": [{"name": "name", "x_mm": 5, "y_mm": 8, "font_size": 8, "max_width_mm": 20}],
      "barcodes": [{"field": "ean", "x_mm": 5, "y_mm": 12, "width_mm": 30, "height_mm": 8}]
    })";
    const std::string input = "name,ean\nJaqueta impermeavel,7891234567895\nGorro,78912345678\n"
                              "Luvas,7891234567895\nCachecol,7891234567895\n";
    const fs::path from_file = proof(layout, input, "--limit 0");
    ASSERT_FALSE(from_file.empty());
    const std::string expected = read_file(from_file);
    ASSERT_EQ(page_texts(from_file).size(), 4u);
    ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
    const std::string cli = quote(LABELGEN_CLI) + " --proof --layout layout.json --limit 0 ";
    const struct {
        const char* what;
        std::string command;
    } routes[] = {
        {"pipe", "cat in.csv | timeout 60 " + cli + "--input /dev/stdin --output out/p.pdf"},
        {"FIFO", "(cat in.csv > in.fifo &) && timeout 60 " + cli + "--input in.fifo --output out/p.pdf"},
    };
    for (const auto& route : routes) {
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        const RunResult r = run("cd " + quote(dir.path().string()) + " && " + route.command);
        ASSERT_EQ(r.status, 0) << route.what << ": " << r.output;
        const fs::path pdf = only_pdf(dir.path() / "out", R"(p_proof_\d{10}\.pdf)");
        ASSERT_FALSE(pdf.empty()) << route.what;
        EXPECT_EQ(read_file(pdf), expected) << route.what;
    }
}

// The proof's check runs on the workers of --jobs: the proof, its warnings and its findings
// are the same file and lines for any number, with findings of one record, of one cause for
// many and of the input as a whole, a picture on every page and one that cannot be read, and
// enough records that the workers' pages overtake each other.
TEST_F(Proof, TheSameAtAnyJobs) {
    write_png(dir / "pic.png", 20, 10);
    const std::string layout = R"({
      "page": {"width_mm": 80, "height_mm": 50, "orientation": "landscape", "margin_mm": 2},
      "has_header": true,
      "fields": [{"name": "name", "x_mm": 5, "y_mm": 8, "font_size": 8, "max_width_mm": 20},
                 {"name": "colour", "x_mm": 5, "y_mm": 30, "font_size": 6}],
      "qrs": [{"field": "url", "x_mm": 53, "y_mm": 2, "size_mm": 14}],
      "barcodes": [{"field": "ean", "x_mm": 5, "y_mm": 14, "width_mm": 30, "height_mm": 8}],
      "images": [{"file": "pic.png", "x_mm": 40, "y_mm": 30, "width_mm": 10, "height_mm": 5},
                 {"file": "{name}.png", "x_mm": 62, "y_mm": 30, "width_mm": 10, "height_mm": 5}]
    })";
    std::string input = "name,url,ean\n";
    for (int i = 1; i <= 2000; ++i) {
        // Every seventh record's name is cut, every eleventh's barcode has 11 digits, every
        // 97th's QR value fits no QR code, every 13th's picture is missing.
        const std::string n = std::to_string(i);
        input += (i % 13 == 0 ? "missing" + n : i % 7 == 0 ? "Jaqueta impermeavel " + n : "pic");
        input += "," + (i % 97 == 0 ? std::string(3000, 'x') : "https://x/p/" + n);
        input += i % 11 == 0 ? ",78912345678\n" : ",7891234567895\n";
    }
    struct Outcome {
        std::string pdf, out;
    };
    const auto proof_at = [&](const std::string& jobs) {
        write_file(dir / "layout.json", layout);
        write_file(dir / "in.csv", input);
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        const CliRun r = run_cli(dir, "--proof --input in.csv --layout layout.json --limit 0 "
                                      "--output out/labels.pdf --jobs " + jobs);
        EXPECT_EQ(r.status, 0) << jobs << ": " << r.err;
        const fs::path pdf = only_pdf(dir.path() / "out", R"(labels_proof_\d{10}\.pdf)");
        return Outcome{pdf.empty() ? "" : read_file(pdf), r.out};
    };
    const Outcome one = proof_at("1");
    ASSERT_FALSE(one.pdf.empty());
    EXPECT_NE(one.out, "");  // the missing pictures' warnings
    const Outcome eight = proof_at("8");
    EXPECT_TRUE(eight.pdf == one.pdf) << "the proof differs at --jobs 8";
    EXPECT_EQ(eight.out, one.out);
    const fs::path pdf = only_pdf(dir.path() / "out", R"(labels_proof_\d{10}\.pdf)");
    EXPECT_EQ(qpdf_problems(pdf), "");
    EXPECT_EQ(run("qpdf --show-npages " + quote(pdf.string())).output, "2000\n");
    // The findings of each kind are there to compare: a record's own, and the key no record
    // has on every page.
    const struct {
        int page;
        const char* phrase;
    } cases[] = {
        {7, "cut by max_width_mm:"},
        {11, "value has 11 digits,"},
        {97, "does not fit"},
        {1, "'colour'"},
        {2000, "'colour'"},
    };
    for (const auto& c : cases) {
        const std::string n = std::to_string(c.page);
        const std::string text = run("pdftotext -f " + n + " -l " + n + " -enc UTF-8 " +
                                     quote(pdf.string()) + " - 2>/dev/null").output;
        EXPECT_NE(text.find(c.phrase), std::string::npos) << "page " << n << ": " << text;
    }
}

// Every code of a proof scans where it scans on the label, at 150 dpi as well: no line of the
// overlay crosses its bars or modules, whether the code's own outline, another element's or
// a name.
TEST_F(Proof, CodesScanAsOnTheLabel) {
    // A barcode whose outline on its guard bars kept it from scanning at 150 dpi, and a text
    // that runs under a QR code, whose box and baseline crossed the modules.
    const std::string layout = R"({
      "page": {"width_mm": 70, "height_mm": 40, "orientation": "landscape", "margin_mm": 2},
      "has_header": true,
      "fields": [{"name": "code", "x_mm": 5, "y_mm": 6, "font_size": 10},
                 {"name": "care", "x_mm": 38, "y_mm": 26, "font_size": 7}],
      "qrs": [{"value_template": "https://x.example/p/{code}", "x_mm": 48, "y_mm": 6,
               "size_mm": 18}],
      "barcodes": [{"field": "ean", "x_mm": 7, "y_mm": 4, "width_mm": 22, "height_mm": 10}]
    })";
    const fs::path pdf = proof(layout, "code,care,ean\nA-100,Passar em temperatura media,"
                                       "7891234567895\n");
    ASSERT_FALSE(pdf.empty());
    ASSERT_EQ(run_cli(dir, "--input in.csv --layout layout.json --output build.pdf").status, 0);
    const fs::path build = only_pdf(dir.path(), R"(build_\d{10}\.pdf)");
    ASSERT_FALSE(build.empty());
    for (int dpi : {150, 300}) {
        const auto on_label = decode_pages(dir, build.string(), dpi);
        ASSERT_EQ(on_label.count(1), 1u) << dpi;
        EXPECT_EQ(on_label.at(1).size(), 2u) << dpi;
        EXPECT_EQ(decode_pages(dir, pdf.string(), dpi), on_label) << dpi;
    }
}

// Names never print over each other: two texts side by side whose names are wider than the
// texts, and a third just under them.
TEST_F(Proof, NamesDoNotOverprint) {
    const fs::path pdf = proof(R"({
      "page": {"width_mm": 60, "height_mm": 40, "orientation": "landscape"},
      "has_header": true,
      "fields": [{"name": "first_quite_long_key", "x_mm": 5, "y_mm": 12, "font_size": 6},
                 {"name": "second_quite_long_key", "x_mm": 15, "y_mm": 12, "font_size": 6},
                 {"name": "third_quite_long_key", "x_mm": 8, "y_mm": 15, "font_size": 6}]
    })", "first_quite_long_key,second_quite_long_key,third_quite_long_key\nA,B,C\n");
    ASSERT_FALSE(pdf.empty());
    const auto pages = words_by_page(pdf);
    ASSERT_EQ(pages.size(), 1u);
    std::vector<std::pair<std::string, Word>> names;
    for (const char* name : {"fields[0] first_quite_long_key", "fields[1] second_quite_long_key",
                             "fields[2] third_quite_long_key"}) {
        const auto row = phrase_words(pages[0], name);
        ASSERT_FALSE(row.empty()) << name << " in: " << all_words(pages[0]);
        names.push_back({name, {row.front()->x0, row.front()->y0, row.back()->x1,
                                row.back()->y1, name}});
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            const Word& a = names[i].second;
            const Word& b = names[j].second;
            // pdftotext's boxes reach from the font's ascender to its descender.
            const bool apart = a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 + 0.2 ||
                               b.y1 <= a.y0 + 0.2;
            EXPECT_TRUE(apart) << names[i].first << " and " << names[j].first;
        }
    }
}

// The page content of page `page` (1-based) as written, uncompressed but not rewritten.
std::string page_content(const fs::path& pdf, int page) {
    const std::string qdf = run("qpdf --qdf --normalize-content=n --object-streams=disable " +
                                quote(pdf.string()) + " - 2>/dev/null")
                                .output;
    const std::size_t marker = qdf.find("%% Contents for page " + std::to_string(page) + "\n");
    if (marker == std::string::npos) return {};
    const std::size_t start = qdf.find("stream\n", marker) + 7;
    const std::size_t end = qdf.find("endstream", start);
    return qdf.substr(start, end - start);
}

TEST_F(Proof, TheOverlayIsOneGroupAfterTheBuildsOwnPage) {
    write_png(dir / "pic.png", 20, 10);
    const fs::path pdf = proof(ELEMENTS_LAYOUT, ELEMENTS_INPUT, "--limit 1");
    ASSERT_FALSE(pdf.empty());
    ASSERT_EQ(run_cli(dir, "--input in.csv --layout layout.json --output build.pdf --limit 1")
                  .status,
              0);
    const fs::path build = only_pdf(dir.path(), R"(build_\d{10}\.pdf)");
    ASSERT_FALSE(build.empty());
    const std::string label = page_content(build, 1), proofed = page_content(pdf, 1);
    ASSERT_FALSE(label.empty());
    ASSERT_GT(proofed.size(), label.size());
    EXPECT_EQ(proofed.substr(0, label.size()), label);
    const std::string overlay = proofed.substr(label.size());
    EXPECT_TRUE(overlay.starts_with("q\n")) << overlay.substr(0, 40);
    EXPECT_TRUE(overlay.ends_with("Q\n")) << overlay.substr(overlay.size() - 40);

    // The grid stops at the symbols: what scans on the label scans on its proof.
    const auto on_label = decode_pages(dir, build.string(), 300);
    ASSERT_EQ(on_label.count(1), 1u);
    EXPECT_GE(on_label.at(1).size(), 2u);
    EXPECT_EQ(decode_pages(dir, pdf.string(), 300), on_label);
}

TEST_F(Proof, LimitNamesAndFailures) {
    write_file(dir / "layout.json",
               R"({"page":{"width_mm":50,"height_mm":30},"fields":[{"name":"VAR1","x_mm":2,"y_mm":5}]})");
    write_file(dir / "in.txt", "one\ntwo\nthree\nfour\nfive\n");
    // Three labels unless asked for more; 0 asks for all.
    struct Pages {
        const char* options;
        std::size_t pages;
    } limits[] = {{"", 3}, {"--limit 0", 5}, {"--limit 1", 1}, {"--limit 4", 4}};
    for (const Pages& c : limits) {
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        const CliRun r = run_cli(dir, std::string("--proof --input in.txt --layout layout.json "
                                                  "--output out/labels ") + c.options);
        ASSERT_EQ(r.status, 0) << c.options << r.err;
        const fs::path pdf = only_pdf(dir.path() / "out", R"(labels_proof_\d{10}\.pdf)");
        ASSERT_FALSE(pdf.empty()) << c.options;
        EXPECT_EQ(page_texts(pdf).size(), c.pages) << c.options;
    }

    // A proof fails as a build fails: with a message and its status, leaving no file.
    struct Failure {
        const char* args;
        int status;
        const char* message;
    } failures[] = {
        {"--proof --check --input in.txt --layout layout.json --output out/l.pdf", 2, "--check"},
        {"--proof --input in.txt --layout layout.json --output out/", 2, "out/"},
        {"--proof --input missing.txt --layout layout.json --output out/l.pdf", 1, "missing.txt"},
        {"--proof --input in.txt --layout nolayout.json --output out/l.pdf", 1, "nolayout.json"},
    };
    for (const Failure& f : failures) {
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        const CliRun r = run_cli(dir, f.args);
        EXPECT_EQ(r.status, f.status) << f.args;
        EXPECT_NE(r.err.find(f.message), std::string::npos) << f.args << ": " << r.err;
        EXPECT_TRUE(fs::is_empty(dir.path() / "out")) << f.args;
    }
}

// An RGB picture read with libpng; empty when the file is not a PNG.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

Picture read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture p;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return p;
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) == 0) return {};
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    return p;
}

// Poppler and what it brings (fontconfig, freetype, lcms2, NSS...) are loaded by --proof-png
// alone: the dynamic loader's own record of what it loads shows none of it in a build or a plain
// proof. A program without its renderer module beside it builds as before, and a proof with
// pictures fails before it writes anything, naming the module.
TEST_F(Proof, OnlyPicturesLoadTheRenderer) {
    write_png(dir / "pic.png", 20, 10);
    write_file(dir / "layout.json", ELEMENTS_LAYOUT);
    write_file(dir / "in.csv", ELEMENTS_INPUT);
    fs::create_directory(dir.path() / "out");
    const auto loads = [&](const std::string& program, const std::string& args) {
        const RunResult r = run("cd " + quote(dir.path().string()) + " && LD_DEBUG=libs " +
                                quote(program) + " --input in.csv --layout layout.json " +
                                "--output out/labels.pdf " + args + " 2>&1");
        EXPECT_EQ(r.status, 0) << args << "\n" << r.output;
        return r.output.find("poppler") != std::string::npos;
    };
    EXPECT_FALSE(loads(LABELGEN_CLI, ""));
    EXPECT_FALSE(loads(LABELGEN_CLI, "--proof"));
    EXPECT_TRUE(loads(LABELGEN_CLI, "--proof --proof-png pictures --dpi 20"));
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "pictures");
    fs::create_directory(dir.path() / "out");

    const fs::path alone = dir.path() / "alone" / "labelgen-cli";
    fs::create_directories(alone.parent_path());
    fs::copy_file(LABELGEN_CLI, alone);
    EXPECT_FALSE(loads(alone.string(), ""));
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    const RunResult r = run("cd " + quote(dir.path().string()) + " && " + quote(alone.string()) +
                            " --proof --input in.csv --layout layout.json --output out/labels.pdf"
                            " --proof-png pictures --dpi 20 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find((alone.parent_path() / "modules" / "labelgen-pages.so").string()),
              std::string::npos) << r.output;
    EXPECT_NE(r.output.find("cannot load the PNG renderer"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
    EXPECT_FALSE(fs::exists(dir.path() / "pictures") && !fs::is_empty(dir.path() / "pictures"));
}

TEST_F(Proof, PngPicturesAreThePagesAsPopplerRendersThem) {
    write_png(dir / "pic.png", 20, 10);
    const fs::path pdf = proof(ELEMENTS_LAYOUT, ELEMENTS_INPUT, "--proof-png pictures --dpi 72");
    ASSERT_FALSE(pdf.empty());
    const std::string stem = pdf.stem().string();
    ASSERT_EQ(sorted_names(dir.path() / "pictures"),
              (std::vector<std::string>{stem + "-1.png", stem + "-2.png"}));

    // Each picture is its page: the same size and pixels as pdftoppm makes of it.
    for (int page = 1; page <= 2; ++page) {
        const Picture ours = read_png(dir / ("pictures/" + stem + "-" + std::to_string(page) +
                                              ".png"));
        const std::string reference = dir / ("reference-" + std::to_string(page));
        run("pdftoppm -r 72 -png -singlefile -f " + std::to_string(page) + " -l " +
            std::to_string(page) + " " + quote(pdf.string()) + " " + quote(reference));
        const Picture theirs = read_png(reference + ".png");
        ASSERT_GT(ours.width, 0) << page;
        ASSERT_GT(theirs.width, 0) << page;
        // The proof's page: the 80 x 50 mm label, with the band of its findings above it.
        // (pdftoppm rounds a fraction of a pixel up, poppler's renderer down.)
        EXPECT_NEAR(ours.width, theirs.width, 1) << page;
        EXPECT_NEAR(ours.height, theirs.height, 1) << page;
        EXPECT_GE(ours.width, static_cast<int>(80 / 25.4 * 72)) << page;
        EXPECT_GE(ours.height, static_cast<int>(50 / 25.4 * 72)) << page;
        const int w = std::min(ours.width, theirs.width), h = std::min(ours.height, theirs.height);
        double difference = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w * 3; ++x) {
                difference += std::abs(ours.rgb[static_cast<std::size_t>(y * ours.width * 3 + x)] -
                                       theirs.rgb[static_cast<std::size_t>(y * theirs.width * 3 + x)]);
            }
        }
        EXPECT_LT(difference / (w * h * 3), 4.0) << page;
    }

    // The options are usage errors out of place or out of range; a folder that cannot be made
    // fails with its name and leaves no picture and no proof.
    write_file(dir / "taken", "a file");
    struct Case {
        const char* options;
        int status;
        const char* message;
    } cases[] = {
        {"--proof-png pictures", 2, "--proof"},
        {"--proof --proof-png pictures --dpi 5", 2, "--dpi"},
        {"--proof --dpi 100", 2, "--proof-png"},
        {"--proof --proof-png ''", 2, "--proof-png '' holds no folder name"},
        {"--proof --proof-png taken", 1, "taken"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir.path() / "pictures");
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        const CliRun r = run_cli(dir, std::string("--input in.csv --layout layout.json "
                                                  "--output out/labels.pdf ") + c.options);
        EXPECT_EQ(r.status, c.status) << c.options;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "pictures")) << c.options;
        EXPECT_TRUE(fs::is_empty(dir.path() / "out")) << c.options;
    }
}

// Unless asked otherwise, a picture shows the overlay's names 10 pixels high.
TEST_F(Proof, PngPicturesShowNamesTenPixelsHigh) {
    write_png(dir / "pic.png", 20, 10);
    const fs::path pdf = proof(ELEMENTS_LAYOUT, ELEMENTS_INPUT, "--limit 1 --proof-png pictures");
    ASSERT_FALSE(pdf.empty());
    const Picture picture = read_png(dir / ("pictures/" + pdf.stem().string() + "-1.png"));
    std::smatch size;
    const std::string info = pdfinfo(pdf);
    ASSERT_TRUE(std::regex_search(info, size, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)")))
        << info;
    const double pixels_per_pt = picture.width / std::stod(size[1]);
    EXPECT_NEAR(picture.height / std::stod(size[2]), pixels_per_pt, 0.01);
    EXPECT_GE(3.5 * pixels_per_pt, 10.0);
    EXPECT_LT(3.5 * pixels_per_pt, 10.5);
}

// A picture may have a name as long as a file name can be: the proof of a 230-byte name has 251
// bytes, its pictures 253. They are written under short temporary names first.
TEST_F(Proof, PngPicturesMayHaveTheLongestNames) {
    write_png(dir / "pic.png", 20, 10);
    write_file(dir / "layout.json", ELEMENTS_LAYOUT);
    write_file(dir / "in.csv", ELEMENTS_INPUT);
    const std::string stem(230, 'n');
    const CliRun r = run_cli(dir, "--proof --input in.csv --layout layout.json --output out/" +
                                      stem + ".pdf --proof-png pictures --dpi 20");
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path pdf = only_pdf(dir.path() / "out", stem + R"(_proof_\d{10}\.pdf)");
    ASSERT_FALSE(pdf.empty());
    const std::vector<std::string> names = sorted_names(dir.path() / "pictures");
    const std::string proof_stem = pdf.stem().string();
    EXPECT_EQ(names, (std::vector<std::string>{proof_stem + "-1.png", proof_stem + "-2.png"}));
    EXPECT_EQ(names.front().size(), 253u);
}

using testmodel::elide_middle_by_steps;

TEST(ProofNames, ShortenedInTheMiddleAsBefore) {
    const std::string names[] = {
        "VAR1",
        "https://quellmar.example/p/{VAR1}?lot={VAR6}",
        "https://example.com/catalogue/products/item/{code}",
        "//x/{a}",
        "a/b//c",
        "Jaqueta impermeavel com capuz removivel e forro {VAR2} {VAR3}",
        std::string(300, 'W') + "/" + std::string(40, 'i'),
        "http://" + std::string(120, 'm') + "/{VAR17}",
    };
    for (const std::string& name : names) {
        // From nothing to wider than the name, in steps finer than any glyph.
        for (double max_pt = 0.0; max_pt < 1.05 * pdf::text_width(pdf::Font::Helvetica, name, 3.5);
             max_pt += 0.37) {
            ASSERT_EQ(labelgen::proof_detail::elide_middle(name, max_pt, 3.5),
                      elide_middle_by_steps(name, max_pt, 3.5))
                << name << " in " << max_pt << " pt";
        }
    }
}

TEST(ProofNames, ShorteningMeasuresEachCharacterOnce) {
    // A template of 40,000 characters took seconds a label, measured again after every
    // character dropped; its glyphs are now looked up once each.
    for (const std::string& name : {"https://x.example/" + std::string(40'000, 'k') + "/{VAR1}",
                                    std::string(40'000, 'k')}) {
        std::size_t measured = 0;
        const std::string shown = labelgen::proof_detail::elide_middle(name, 85.0, 3.5, &measured);
        EXPECT_LE(measured, name.size() + 2);
        EXPECT_LE(pdf::text_width(pdf::Font::Helvetica, shown, 3.5), 85.0);
        EXPECT_EQ(shown, elide_middle_by_steps(name.substr(0, 3000) + name.substr(name.size() - 3000), 85.0, 3.5));
    }
}

// A proof's pages tell their warnings to its listener, as a build's do, and print nothing
// themselves; the band shows each finding without the file and line that its report line
// starts with, however that place is shown (a tab in the name shown as \t).
TEST(ProofLibrary, WarningsReachTheListenerAndFindingsLoseTheirPlace) {
    TempDir dir;
    write_file(dir / "layout.json",
               R"({"fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10}],
                   "images": [{"file": "gone.png", "x_mm": 1, "y_mm": 1, "width_mm": 5}]})");
    write_file(dir / "in\tput.txt", "one,\ntwo,\n");
    testsupport::WarningLines heard;
    testing::internal::CaptureStdout();
    labelgen::build_proof(testsupport::run_of(dir / "in\tput.txt", dir / "layout.json"),
                          dir / "proof.pdf", &heard);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string line =
        "[WARN] Image not found: gone.png (gone.png: cannot open image (No such file or "
        "directory))";
    EXPECT_EQ(heard.lines, (std::vector<std::string>{line, line}));

    const std::string words = all_words(words_by_page(dir / "proof.pdf").at(0));
    EXPECT_NE(words.find("[1] warning: picture images[0]"), std::string::npos) << words;
    EXPECT_EQ(words.find("put.txt:"), std::string::npos) << words;
}

// The background's name says "(not drawn)" when its page could not draw it, whichever thread
// drew the page: a relative path is taken from the run's base folder, as the page takes it,
// not from the working folder.
TEST(ProofLibrary, TheBackgroundIsNotDrawnWhereItsPageHasNone) {
    TempDir dir;
    fs::create_directory(dir / "base");
    write_png(dir.path() / "base" / "bg.png", 20, 10);
    write_file(dir / "in.txt", "one,\ntwo,\n");
    for (const char* background : {"bg.png", "gone.png"}) {
        write_file(dir / "layout.json",
                   std::string(R"({"page": {"background_image": ")") + background +
                       R"("}, "fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10}]})");
        labelgen::Run run = testsupport::run_of(dir / "in.txt", dir / "layout.json");
        run.base_folder = dir / "base";
        for (const int jobs : {1, 3}) {
            testsupport::WarningLines heard;
            labelgen::build_proof(run, dir / "proof.pdf", &heard, {}, jobs);
            const bool missing = std::string(background) == "gone.png";
            EXPECT_EQ(heard.lines.size(), missing ? 2u : 0u) << background;
            for (const auto& page : words_by_page(dir / "proof.pdf")) {
                const std::string words = all_words(page);
                EXPECT_NE(words.find("background " + std::string(background)), std::string::npos)
                    << words;
                EXPECT_EQ(words.find("(not drawn)") != std::string::npos, missing)
                    << background << " at --jobs " << jobs << ": " << words;
            }
        }
    }
}

TEST(ProofName, StampFollowsProof) {
    struct tm t {};
    t.tm_year = 125;
    t.tm_mon = 11;
    t.tm_mday = 1;
    t.tm_hour = 9;
    t.tm_min = 30;
    struct Case {
        const char* output;
        const char* proof;
    } cases[] = {
        {"out/labels.pdf", "out/labels_proof_0112250930.pdf"},
        {"out/labels", "out/labels_proof_0112250930.pdf"},
        {"my_labels.v2.pdf", "my_labels.v2_proof_0112250930.pdf"},
        {"a.b/c", "a.b/c_proof_0112250930.pdf"},
        {".pdf", ".pdf_proof_0112250930.pdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(labelgen::proof_output_name(c.output, t), c.proof);
}

}  // namespace
