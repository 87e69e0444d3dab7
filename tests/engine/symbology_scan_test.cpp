// Every symbology scanned as a label printer prints it: each at three module sizes and the four
// right angles, on pages built for 203 and 300 dpi printers, rasterised in black and white
// without smoothing by Ghostscript at that resolution, and read by ZXing for every symbology
// and by zbar where zbar reads it; the decoded text must be the record's value (GS1 data with
// its identifiers and group separators, as a scanner hands it on).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build.hpp"
#include "layout.hpp"
#include "run_support.hpp"
#include "support.hpp"
#include "symbol.hpp"

namespace labelgen {
namespace {

using namespace testsupport;

constexpr char GS = '\x1d';

struct ScanCase {
    const char* symbology;
    const char* value;     // the record's value
    std::string decoded;   // what a reader hands on
    bool zbar;             // zbar reads it
};

// One row per symbology; Code 128 twice, as zbar does not decode its Latin-1 shift (FNC4: it
// reads "Größe" as "Grv_e"), which ZXing does.
const std::vector<ScanCase>& cases() {
    static const std::vector<ScanCase> all = {
        {"ean13", "4006381333931", "4006381333931", true},
        {"ean8", "96385074", "96385074", true},
        {"upca", "036000291452", "036000291452", true},
        {"upce", "01234565", "01234565", true},
        {"code128", "QLM-2026/lot 42", "QLM-2026/lot 42", true},
        {"code128", "Größe 5 · Lot ß", "Größe 5 · Lot ß", false},
        {"gs1-128", "(01)07891234567895(10)LOTE42(17)261231",
         std::string("010789123456789510LOTE42") + GS + "17261231", true},
        {"itf14", "15400141288763", "15400141288763", true},
        {"code39", "QUELLMAR-42", "QUELLMAR-42", true},
        {"datamatrix", "Pâte à tartiner – 250 g", "Pâte à tartiner – 250 g", false},
        {"gs1-datamatrix", "(01)07891234567895(17)261231(10)A1B2(21)12345",
         std::string("010789123456789517261231" "10A1B2") + GS + "2112345", false},
        {"pdf417", "Quellmar Etikett Ünïcode 42", "Quellmar Etikett Ünïcode 42", false},
    };
    return all;
}

constexpr double MODULES_MM[] = {0.25, 0.375, 0.5};
constexpr int TURNS[] = {0, 90, 180, 270};

struct Page {
    std::size_t row;
    double module_mm;
    int rot;
};

// A page just large enough for the symbol at any turn, its box a module of `module_mm`.
std::string layout_of(const ScanCase& c, double module_mm, int rot, int dpi) {
    const SymbologyInfo* info = find_symbology(Text{c.symbology});
    double w = 0.0, h = 12.0;
    if (info->id == Symbology::Ean13) {
        w = 95.0 * module_mm;
    } else {
        const EncodedSymbol s = encode_symbol(info->id, c.value);
        const double q = info->quiet_left;
        w = (info->matrix ? s.width + 2 * q : s.width) * module_mm;
        if (info->matrix) h = (s.rows * info->row_modules + 2 * q) * module_mm;
    }
    const double at = 8.0 + 10.0 * module_mm;
    const double side = std::max(w, h) + 2.0 * at + 4.0;
    std::ostringstream out;
    out << R"({"page": {"width_mm": )" << side << R"(, "height_mm": )" << side
        << R"(, "printer_dpi": )" << dpi << R"(}, "has_header": true, "barcodes": [{"field": "V",)"
        << R"( "symbology": ")" << c.symbology << R"(", "x_mm": )" << at << R"(, "y_mm": )" << at
        << R"(, "width_mm": )" << w << R"(, "height_mm": )" << h << R"(, "rotate_deg": )" << rot
        << "}]}";
    return out.str();
}

std::string from_base64(std::string_view text) {
    static const std::string DIGITS =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char ch : text) {
        const std::size_t v = DIGITS.find(ch);
        if (v == std::string::npos) continue;  // line breaks and padding
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The text of the one code read on each page file, in order; empty where none was read. zbar
// writes a text with a control character in it (GS1's group separator) in base64.
std::vector<std::string> zbar_read(const std::string& files) {
    const std::string xml =
        run("zbarimg -q --xml -Supca.enable=1 -Supce.enable=1" + files + " 2>/dev/null").output;
    std::vector<std::string> found;
    std::size_t at = 0;
    while ((at = xml.find("<source href=", at)) != std::string::npos) {
        const std::size_t next = xml.find("<source href=", at + 1);
        const std::size_t data = xml.find("<data", at);
        if (data != std::string::npos && data < next) {
            const std::size_t start = xml.find("<![CDATA[", data) + 9;
            const std::string text = xml.substr(start, xml.find("]]>", start) - start);
            constexpr std::string_view BASE64 = "<data format='base64'";
            const bool base64 = xml.compare(data, BASE64.size(), BASE64) == 0;
            found.push_back(base64 ? from_base64(text) : text);
        } else {
            found.emplace_back();
        }
        at += 1;
    }
    return found;
}
// What ZXing reads on each of `files`, in order, in four processes side by side: a page takes
// it some 20 ms, most of this test's time.
std::vector<std::string> zxing_read(const std::vector<std::string>& files, const TempDir& dir) {
    constexpr std::size_t PARTS = 4;
    std::string command = "(";
    for (std::size_t part = 0; part < PARTS; ++part) {
        std::string some;
        for (std::size_t i = part; i < files.size(); i += PARTS) some += " " + quote(files[i]);
        command += "/usr/bin/python3 " +
                   quote(std::string(LABELGEN_SOURCE_DIR) + "/tests/zxing-read.py") + some +
                   " >" + quote(dir / ("zxing" + std::to_string(part) + ".txt")) +
                   " 2>/dev/null & ";
    }
    EXPECT_EQ(run(command + "wait)").status, 0);
    std::vector<std::vector<std::string>> parts(PARTS);
    for (std::size_t part = 0; part < PARTS; ++part) {
        std::istringstream lines(read_file(dir / ("zxing" + std::to_string(part) + ".txt")));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t tab = line.find('\t');
            const std::size_t colon = tab == std::string::npos ? tab : line.find(':', tab);
            const std::size_t next = colon == std::string::npos ? colon : line.find('\t', colon);
            parts[part].push_back(colon == std::string::npos
                                      ? ""
                                      : line.substr(colon + 1, next - colon - 1));
        }
    }
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::vector<std::string>& from = parts[i % PARTS];
        texts.push_back(i / PARTS < from.size() ? from[i / PARTS] : "");
    }
    return texts;
}

// One resolution a test, so that the two run side by side.
class SymbologyScan : public ::testing::TestWithParam<int> {};

TEST_P(SymbologyScan, EverySymbologyReadsBackAtThreeSizesAndFourTurns) {
    const int dpi = GetParam();
    {
        const TempDir dir;
        std::vector<Page> pages;
        std::string pdfs;
        for (std::size_t row = 0; row < cases().size(); ++row) {
            const ScanCase& c = cases()[row];
            write_file(dir / ("in" + std::to_string(row) + ".csv"),
                       std::string("V\n\"") + c.value + "\"\n");
            for (double module : MODULES_MM) {
                for (int rot : TURNS) {
                    const std::string n = std::to_string(pages.size());
                    write_file(dir / ("l" + n + ".json"), layout_of(c, module, rot, dpi));
                    build_pdf(testsupport::run_of(dir / ("in" + std::to_string(row) + ".csv"),
                                                  dir / ("l" + n + ".json")),
                              dir / ("p" + n + ".pdf"));
                    pdfs += " " + quote(dir / ("p" + n + ".pdf"));
                    pages.push_back({row, module, rot});
                }
            }
        }
        const std::string all = dir / "all.pdf";
        ASSERT_EQ(run("qpdf --empty --pages" + pdfs + " -- " + quote(all)).status, 0);
        const std::string pattern = dir / "page-%03d.pbm";
        ASSERT_EQ(run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r" + std::to_string(dpi) +
                      " -sOutputFile=" + quote(pattern) + " " + quote(all) + " 2>&1")
                      .status,
                  0);
        std::vector<std::string> files;
        std::string zbar_files;
        std::vector<std::size_t> zbar_pages;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "page-%03zu.pbm", i + 1);
            files.push_back(dir / name);
            if (cases()[pages[i].row].zbar) {
                zbar_files += " " + quote(dir / name);
                zbar_pages.push_back(i);
            }
        }
        const std::vector<std::string> zxing = zxing_read(files, dir);
        const std::vector<std::string> zbar = zbar_read(zbar_files);
        ASSERT_EQ(zxing.size(), pages.size());
        ASSERT_EQ(zbar.size(), zbar_pages.size());
        std::map<std::size_t, std::string> by_zbar;
        for (std::size_t k = 0; k < zbar_pages.size(); ++k) by_zbar[zbar_pages[k]] = zbar[k];
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const ScanCase& c = cases()[pages[i].row];
            SCOPED_TRACE(std::string(c.symbology) + " " + c.value + ", module " +
                         std::to_string(pages[i].module_mm) + " mm, turned " +
                         std::to_string(pages[i].rot));
            EXPECT_EQ(zxing[i], c.decoded) << "ZXing";
            if (c.zbar) {
                EXPECT_EQ(by_zbar.at(i), c.decoded) << "zbar";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PrinterDpi, SymbologyScan, ::testing::Values(203, 300));

}  // namespace
}  // namespace labelgen
