// The layout and samples that ship in data/ and examples/ keep loading, building and scanning.
#include <gtest/gtest.h>

#include <regex>

#include "pdf/images.hpp"
#include "placement.hpp"
#include "record.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;

const std::string SOURCE = LABELGEN_SOURCE_DIR;

// Runs the command line in `folder`, where the layout's relative image paths resolve.
RunResult build_in(const std::string& folder, const std::string& args, const TempDir& out) {
    return run("cd " + quote(folder) + " && " + quote(LABELGEN_CLI) + " " + args + " --output " +
               quote(out / "labels.pdf") + " 2>&1");
}

std::string only_pdf(const TempDir& dir) {
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().extension() == ".pdf") return e.path().string();
    }
    return {};
}

TEST(ShippedData, ShowcaseBuildsQuietlyAndItsCodesScan) {
    TempDir out;
    const RunResult r = build_in(SOURCE + "/data", "--input sample.txt --layout layout.json", out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");  // every image was found
    const std::string pdf = only_pdf(out);
    EXPECT_EQ(qpdf_problems(pdf), "");
    EXPECT_NE(pdfinfo(pdf).find("Pages:           36"), std::string::npos);

    // Pages 1-4 carry a 12-digit, a 13-digit, a punctuated and a spaced EAN value.
    run("pdftoppm -r 300 -gray -png -f 1 -l 4 " + quote(pdf) + " " + quote(out / "page"));
    const std::string codes =
        run("zbarimg -q " + quote(out / "page") + "-*.png 2>/dev/null").output;
    EXPECT_NE(codes.find("QR-Code:https://quellmar.example/p/QM-01000?lot="), std::string::npos)
        << codes;
    std::size_t eans = 0;
    for (std::size_t at = codes.find("EAN-13:"); at != std::string::npos;
         at = codes.find("EAN-13:", at + 1))
        ++eans;
    EXPECT_EQ(eans, 4u) << codes;
}

// A word as pdftotext -bbox places it, in points from the page's lower-left corner, as the
// layout measures.
struct Word {
    std::string text;
    labelgen::BoxPt box;
};

std::vector<std::vector<Word>> page_words(const std::string& pdf) {
    const std::string xml = run("pdftotext -bbox " + quote(pdf) + " - 2>/dev/null").output;
    static const std::regex page_re(R"re(<page width="[0-9.]+" height="([0-9.]+)">)re");
    static const std::regex word_re(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::vector<std::vector<Word>> pages;
    double height = 0.0;
    std::istringstream lines(xml);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, page_re)) {
            height = std::stod(m[1]);
            pages.emplace_back();
        } else if (std::regex_search(line, m, word_re) && !pages.empty()) {
            pages.back().push_back({m[5], {std::stod(m[1]), height - std::stod(m[4]),
                                           std::stod(m[3]), height - std::stod(m[2])}});
        }
    }
    return pages;
}

bool overlap(const labelgen::BoxPt& a, const labelgen::BoxPt& b) {
    return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) &&
           std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

// The showcase shows all it prints: on every label no text runs under the opaque square of the
// QR code, into a barcode's bars or the white its scanners need, or under the logo, no two texts
// overprint, and those elements keep clear of each other. Text extents are poppler's; the other
// boxes are where the drawing puts them. The background is the ground, not an element in the way.
TEST(ShippedData, ShowcaseElementsCoverNoneOfEachOther) {
    using namespace labelgen;
    const std::string data = SOURCE + "/data";
    const Layout layout = load_layout_file(data + "/layout.json");
    const double H = mm(layout.page.height_mm.get("page height"));
    const double M = mm(layout.page.margin_mm.get("page margin"));
    // The barcode as it lies on the printer's dots; the QR square shrinks on them (its modules
    // of 4.27 dots print with 4), so its layout square holds it.
    const DotGrid dots = printer_grid(layout);
    std::vector<std::pair<std::string, BoxPt>> solid;
    for (std::size_t i = 0; i < layout.qrs.size(); ++i)
        solid.emplace_back("qrs[" + std::to_string(i) + "]", qr_square(layout.qrs[i], M).box());
    for (std::size_t i = 0; i < layout.barcodes.size(); ++i) {
        const BarcodePlacement b = barcode_placement(layout.barcodes[i], M, dots);
        solid.emplace_back("barcodes[" + std::to_string(i) + "] with its quiet zones",
                           b.frame.bounds(b.quiet_span()));
    }
    for (std::size_t i = 0; i < layout.images.size(); ++i) {
        const std::string file = data + "/" + layout.images[i].file.value;
        const pdf::ImageInfo size = pdf::read_image_info(read_file(file), file);
        solid.emplace_back("images[" + std::to_string(i) + "]",
                           picture_rect(layout.images[i], H, M, &size).box());
    }
    for (std::size_t i = 0; i < solid.size(); ++i)
        for (std::size_t j = i + 1; j < solid.size(); ++j)
            EXPECT_FALSE(overlap(solid[i].second, solid[j].second))
                << solid[i].first << " covers " << solid[j].first;

    TempDir out;
    const RunResult r = build_in(data, "--input sample.txt --layout layout.json", out);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::vector<Word>> pages = page_words(only_pdf(out));
    const std::vector<std::string> texts = page_texts(only_pdf(out));
    std::istringstream sample(read_file(data + "/sample.txt"));
    std::size_t page = 0;
    for (std::string line; std::getline(sample, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        ASSERT_LT(page, pages.size());
        ASSERT_LT(page, texts.size());
        const std::string care = parse_vars_from_line(line).values[11];  // VAR17
        EXPECT_NE(texts[page].find(care), std::string::npos) << "page " << page + 1;
        const std::vector<Word>& words = pages[page];
        for (std::size_t i = 0; i < words.size(); ++i) {
            for (const auto& [name, box] : solid)
                EXPECT_FALSE(overlap(words[i].box, box))
                    << "page " << page + 1 << ": '" << words[i].text << "' under " << name;
            for (std::size_t j = i + 1; j < words.size(); ++j)
                EXPECT_FALSE(overlap(words[i].box, words[j].box))
                    << "page " << page + 1 << ": '" << words[i].text << "' over '"
                    << words[j].text << "'";
        }
        ++page;
    }
    EXPECT_EQ(page, pages.size());
}

TEST(ShippedData, TableExampleBuilds) {
    TempDir out;
    const RunResult r = build_in(SOURCE + "/examples",
                                 "--input sample.csv --layout layout-table.json --delimiter ';'",
                                 out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    const auto pages = page_texts(only_pdf(out));
    ASSERT_GE(pages.size(), 6u);
    // A quoted name holding the delimiter and doubled quotes arrives whole.
    EXPECT_NE(pages[1].find("Camiseta \"Premium\"; gola V"), std::string::npos) << pages[1];
}

// The barcode examples build quietly, check clean, and every code on every label reads back as
// its record gives it when printed at the layout's resolution: the carton's GS1-128 and ITF-14
// and the shelf's EAN-8 by zbar, the pharmacy's GS1 DataMatrix by ZXing, given the symbol's
// corner of the label (ZXing 1.4 finds a DataMatrix only near the middle of what it is shown).
TEST(ShippedData, BarcodeExamplesBuildCheckCleanAndScan) {
    struct Example {
        const char* name;
        int dpi;
        std::vector<std::string> zbar;  // what zbar reads on each page, in its order
    };
    const Example examples[] = {
        {"carton", 203,
         {"I2/5:17891234567892", "CODE-128:01178912345678921527063010L202611",
          "I2/5:17891234567908", "CODE-128:01178912345679081527123110L202612",
          "I2/5:17891234567915", "CODE-128:01178912345679151528011510L202613"}},
        {"shelf", 203, {"EAN-8:20123451", "EAN-8:20123468", "EAN-8:20123475"}},
        {"pharmacy", 300, {}},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        const std::string args = std::string("--input ") + e.name + ".csv --layout " + e.name +
                                 "-layout.json";
        const RunResult check = run("cd " + quote(SOURCE + "/examples") + " && " +
                                    quote(LABELGEN_CLI) + " --check " + args + " 2>&1");
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.output, "checked 3 records: 0 errors, 0 warnings\n");
        TempDir out;
        const RunResult r = build_in(SOURCE + "/examples", args, out);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        const std::string pdf = only_pdf(out);
        EXPECT_EQ(qpdf_problems(pdf), "");
        const std::string dpi = std::to_string(e.dpi);
        if (!e.zbar.empty()) {
            ASSERT_EQ(run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r" + dpi +
                          " -sOutputFile=" + quote(out / "page-%d.pbm") + " " + quote(pdf))
                          .status,
                      0);
            const std::string read =
                run("zbarimg -q " + quote(out / "page-1.pbm") + " " + quote(out / "page-2.pbm") +
                    " " + quote(out / "page-3.pbm") + " 2>/dev/null")
                    .output;
            std::string expected;
            for (const std::string& line : e.zbar) expected += line + "\n";
            EXPECT_EQ(read, expected);
            continue;
        }
        // The lower-left 25 x 20 mm of each label, where its symbol is.
        const int w = static_cast<int>(25 / 25.4 * e.dpi), h = static_cast<int>(20 / 25.4 * e.dpi);
        const int top = static_cast<int>(15 / 25.4 * e.dpi);
        std::string files;
        for (int page = 1; page <= 3; ++page) {
            const std::string base = out / ("dm-" + std::to_string(page));
            ASSERT_EQ(run("pdftoppm -mono -r " + dpi + " -f " + std::to_string(page) + " -l " +
                          std::to_string(page) + " -singlefile -x 0 -y " + std::to_string(top) +
                          " -W " + std::to_string(w) + " -H " + std::to_string(h) + " " +
                          quote(pdf) + " " + quote(base))
                          .status,
                      0);
            files += " " + quote(base + ".pbm");
        }
        const std::string read = run("/usr/bin/python3 " +
                                     quote(SOURCE + "/tests/zxing-read.py") + files +
                                     " 2>/dev/null | cut -f 2")
                                     .output;
        EXPECT_EQ(read,
                  "DataMatrix:01078912345678951727063010AB1234\x1d" "21SN00001\n"
                  "DataMatrix:01078912345678951727063010AB1234\x1d" "21SN00002\n"
                  "DataMatrix:01078912340000191728013110CD5678\x1d" "21SN10044\n");
    }
}

}  // namespace
