// The layout and samples that ship in data/ and examples/ keep loading, building and scanning.
#include <gtest/gtest.h>

#include "main.hpp"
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

}  // namespace
