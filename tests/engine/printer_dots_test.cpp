// Codes on the printer's dots, judged as a printer driver sees them: each PDF rasterised in black
// and white without smoothing at the printer's resolution, by Ghostscript (a dot is painted when
// the shape touches it) and by MuPDF; every bar and space along a scan line, and every QR module
// dot by dot, must be exactly its ideal number of dots, and zbar and ZXing must read the symbol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build.hpp"
#include "cli_run.hpp"
#include "layout.hpp"
#include "placement.hpp"
#include "qr_symbol.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace labelgen {
namespace {

using namespace testsupport;

// Pages of no whole number of dots, at either resolution: the engine makes them so, the fewest
// dots that hold them.
constexpr double PAGE_W_MM = 70.0;
constexpr double PAGE_H_MM = 75.0;
const std::string PAGE = R"("width_mm": 70, "height_mm": 75)";
constexpr const char* EAN = "4006381333931";
constexpr const char* QR_VALUE = "HELLO";

// A black-and-white raster: true is a painted dot.
struct Raster {
    int width = 0, height = 0;
    std::vector<bool> dots;
    bool at(int x, int y) const {
        return dots[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)];
    }
};

Raster read_pbm(const std::string& path) {
    const std::string bytes = read_file(path);
    std::size_t at = 0;
    auto token = [&] {
        while (at < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[at])) ||
                                     bytes[at] == '#')) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        const std::size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(start, at - start);
    };
    if (token() != "P4") throw std::runtime_error(path + ": not a raw PBM");
    Raster r;
    r.width = std::stoi(token());
    r.height = std::stoi(token());
    ++at;  // the one white-space character before the pixels
    const auto w = static_cast<std::size_t>(r.width), h = static_cast<std::size_t>(r.height);
    const std::size_t row_bytes = (w + 7) / 8;
    if (bytes.size() < at + row_bytes * h) throw std::runtime_error(path + ": short");
    r.dots.resize(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const auto byte = static_cast<unsigned char>(bytes[at + y * row_bytes + x / 8]);
            r.dots[y * w + x] = (byte >> (7 - x % 8)) & 1;
        }
    }
    return r;
}

// The 95 modules of an EAN-13 symbol, true for a bar, from its first guard to its last.
std::vector<bool> ean13_modules(const std::string& code) {
    auto digit = [&](std::size_t i) { return static_cast<std::size_t>(code[i] - '0'); };
    static const char* const L[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                      "0110001", "0101111", "0111011", "0110111", "0001011"};
    static const char* const PARITY[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                           "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    std::string m = "101";
    for (std::size_t i = 1; i <= 6; ++i) {
        std::string l = L[digit(i)];
        if (PARITY[digit(0)][i - 1] == 'G') {  // the right-hand code read backwards
            std::string g;
            for (auto it = l.rbegin(); it != l.rend(); ++it) g += *it == '0' ? '1' : '0';
            l = g;
        }
        m += l;
    }
    m += "01010";
    for (std::size_t i = 7; i <= 12; ++i) {
        for (char ch : std::string(L[digit(i)])) {
            m += ch == '0' ? '1' : '0';
        }
    }
    m += "101";
    std::vector<bool> out;
    for (char ch : m) out.push_back(ch == '1');
    return out;
}

// Run lengths of `line` from its first painted dot to its last, and where the first is.
struct Runs {
    int first = -1;
    std::vector<int> lengths;
};
Runs runs_of(const std::vector<bool>& line) {
    Runs r;
    const auto first = std::find(line.begin(), line.end(), true);
    if (first == line.end()) return r;
    const auto last = std::find(line.rbegin(), line.rend(), true).base();
    r.first = static_cast<int>(first - line.begin());
    for (auto i = first; i != last;) {
        const auto j = std::find(i, last, !*i);
        r.lengths.push_back(static_cast<int>(j - i));
        i = j;
    }
    return r;
}

std::string joined(const std::vector<int>& v) {
    std::string s;
    for (int n : v) s += (s.empty() ? "" : " ") + std::to_string(n);
    return s;
}

double dot_mm(int dpi) { return 25.4 / dpi; }

struct EanCase {
    int dpi;
    int magnification;  // GS1's, in per cent of the 0.33 mm module
    int rot;
};
struct QrCase {
    int dpi;
    int module_dots;
};

// The layout of one page: a barcode or a QR code off the dot grid, as a layout gives it.
std::string ean_layout(const EanCase& c) {
    const double width = EAN_NOMINAL_MODULE_MM * c.magnification / 100.0 * EAN_MODULES;
    return R"({"page": {)" + PAGE + R"(, "printer_dpi": )" + std::to_string(c.dpi) +
           R"(}, "has_header": true,
        "barcodes": [{"field": "CODE", "x_mm": 5.37, "y_mm": 6.11, "width_mm": )" +
           std::to_string(width) + R"(, "height_mm": 12, "rotate_deg": )" +
           std::to_string(c.rot) + "}]}";
}
// The square a third of a dot per module wider than the modules asked for, which rounds back.
double qr_size_mm(const QrCase& c, int span) {
    return (c.module_dots + 0.3) * span * dot_mm(c.dpi);
}
std::string qr_layout(const QrCase& c, int span) {
    return R"({"page": {)" + PAGE + R"(, "printer_dpi": )" + std::to_string(c.dpi) +
           R"(}, "has_header": true,
        "qrs": [{"field": "TEXT", "x_mm": 7.77, "y_mm": 9.13, "size_mm": )" +
           std::to_string(qr_size_mm(c, span)) + R"(, "border": 2}]})";
}

// Builds each layout into a PDF of one page, joins them in order and rasterises the whole as
// both drivers do: the rasters of the pages by renderer ("gs", "mutool") and page (0-based),
// and what zbar read on each.
struct Rendered {
    std::map<std::string, std::vector<Raster>> pages;
    std::map<std::string, std::vector<std::string>> decoded;       // by zbar
    std::map<std::string, std::vector<std::string>> decoded_zxing;  // by ZXing
};

// What ZXing reads on each of `files` (shell words): the text of its first code, or empty.
std::vector<std::string> zxing_read(const std::string& files) {
    const std::string out = run("/usr/bin/python3 " +
                                quote(std::string(LABELGEN_SOURCE_DIR) + "/tests/zxing-read.py") +
                                files).output;
    std::vector<std::string> texts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        const std::size_t colon = tab == std::string::npos ? tab : line.find(':', tab);
        const std::size_t next = colon == std::string::npos ? colon : line.find('\t', colon);
        texts.push_back(colon == std::string::npos ? ""
                                                   : line.substr(colon + 1, next - colon - 1));
    }
    return texts;
}
Rendered render_all(const TempDir& dir, const std::vector<std::string>& layouts, int dpi) {
    const std::string input = dir / "input.csv";
    write_file(input, std::string("CODE,TEXT\n") + EAN + "," + QR_VALUE + "\n");
    std::string pdfs;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        const std::string layout = dir / ("l" + std::to_string(i) + ".json");
        const std::string pdf = dir / ("p" + std::to_string(i) + ".pdf");
        write_file(layout, layouts[i]);
        build_pdf(testsupport::run_of(input, layout), pdf);
        pdfs += " " + quote(pdf);
    }
    const std::string all = dir / ("all" + std::to_string(dpi) + ".pdf");
    EXPECT_EQ(run("qpdf --empty --pages" + pdfs + " -- " + quote(all)).status, 0);
    const std::string r = std::to_string(dpi);
    const std::string gs = dir / ("gs" + r + "-%03d.pbm");
    const std::string mu = dir / ("mu" + r + "-%03d.pbm");
    EXPECT_EQ(run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r" + r + " -sOutputFile=" +
                  quote(gs) + " " + quote(all) + " 2>&1")
                  .status,
              0);
    EXPECT_EQ(run("mutool draw -q -A 0 -r " + r + " -o " + quote(mu) + " " + quote(all) +
                  " 2>/dev/null")
                  .status,
              0);
    Rendered out;
    for (const auto& [name, pattern] : {std::pair{"gs", gs}, std::pair{"mutool", mu}}) {
        std::string files;
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            char file[24];
            std::snprintf(file, sizeof file, "%03zu", i + 1);
            std::string path = pattern;
            path.replace(path.find("%03d"), 4, file);
            out.pages[name].push_back(read_pbm(path));
            files += " " + quote(path);
        }
        // One symbol per page, in the order of the files; a page zbar cannot read is empty.
        const std::string xml = run("zbarimg -q --xml" + files + " 2>/dev/null").output;
        std::vector<std::string>& found = out.decoded[name];
        std::size_t at = 0;
        while ((at = xml.find("<source href=", at)) != std::string::npos) {
            const std::size_t next = xml.find("<source href=", at + 1);
            const std::size_t data = xml.find("<data><![CDATA[", at);
            if (data != std::string::npos && data < next) {
                const std::size_t start = data + 15;
                found.push_back(xml.substr(start, xml.find("]]>", start) - start));
            } else {
                found.emplace_back();
            }
            at += 1;
        }
        out.decoded_zxing[name] = zxing_read(files);
    }
    return out;
}

TEST(PrinterDots, Ean13BarsAndSpacesAreWholeDotsUnderBothDriversAtEverySizeAndRightAngle) {
    const std::vector<bool> modules = ean13_modules(EAN);
    for (int dpi : {203, 300}) {
        SCOPED_TRACE(dpi);
        std::vector<EanCase> cases;
        std::vector<std::string> layouts;
        for (int magnification : {80, 90, 100, 150, 200}) {
            for (int rot : {0, 90, 180, 270}) {
                cases.push_back({dpi, magnification, rot});
                layouts.push_back(ean_layout(cases.back()));
            }
        }
        const TempDir dir;
        const Rendered r = render_all(dir, layouts, dpi);
        const int page_w = static_cast<int>(std::ceil(PAGE_W_MM / dot_mm(dpi)));
        const int page_h = static_cast<int>(std::ceil(PAGE_H_MM / dot_mm(dpi)));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const EanCase& c = cases[i];
            SCOPED_TRACE("GS1 " + std::to_string(c.magnification) + " %, turned " +
                         std::to_string(c.rot));
            const Layout layout = layout_from_json_text(layouts[i], "layout");
            const DotGrid grid = printer_grid(layout);
            const double dot = grid.dot;
            const BarcodePlacement p = barcode_placement(layout.barcodes[0], 0.0, grid);
            const int k = p.module_dots;
            // The nearest whole dots to the layout's module, one more where that falls below
            // GS1's smallest.
            const double ideal = EAN_NOMINAL_MODULE_MM * c.magnification / 100.0 / dot_mm(dpi);
            const int nearest = static_cast<int>(std::lround(ideal));
            EXPECT_EQ(k, nearest * dot_mm(dpi) < EAN_MIN_MODULE_MM ? nearest + 1 : nearest);
            EXPECT_GE(k * dot_mm(dpi), EAN_MIN_MODULE_MM);
            // The ideal scan line: the modules, first to last along the page's axis.
            std::vector<int> want;
            for (std::size_t m = 0; m < modules.size(); ++m) {
                if (m == 0 || modules[m] != modules[m - 1]) want.push_back(0);
                want.back() += k;
            }
            const bool reversed = c.rot == 180 || c.rot == 90;  // read left to right, top down
            if (reversed) std::reverse(want.begin(), want.end());
            const bool upright = c.rot == 0 || c.rot == 180;
            const int start = upright ? static_cast<int>(std::lround(p.rect.x / dot))
                                      : page_h - static_cast<int>(std::lround(
                                                        (p.rect.y + p.rect.width) / dot));
            // Across the middle of the bars.
            const BoxPt box = p.frame.bounds(p.bars());
            const int across = upright
                                   ? page_h - static_cast<int>((box.y0 + box.y1) / 2.0 / dot)
                                   : static_cast<int>((box.x0 + box.x1) / 2.0 / dot);
            for (const std::string name : {"gs", "mutool"}) {
                SCOPED_TRACE(name);
                const Raster& page = r.pages.at(name)[i];
                ASSERT_EQ(page.width, page_w);
                ASSERT_EQ(page.height, page_h);
                std::vector<bool> line;
                for (int t = 0; t < (upright ? page_w : page_h); ++t) {
                    line.push_back(upright ? page.at(t, across) : page.at(across, t));
                }
                const Runs got = runs_of(line);
                EXPECT_EQ(got.first, start);
                EXPECT_EQ(joined(got.lengths), joined(want));
                EXPECT_EQ(r.decoded.at(name).at(i), EAN);
                EXPECT_EQ(r.decoded_zxing.at(name).at(i), EAN);
            }
        }
    }
}

TEST(PrinterDots, QrModulesAreWholeDotsOnTheGridUnderBothDrivers) {
    const qr::Code code = qr::encode(QR_VALUE, QR_ECLEVEL_M);
    ASSERT_TRUE(code);
    const int n = code->width;
    const int border = 2;
    const int span = n + 2 * border;
    for (int dpi : {203, 300}) {
        SCOPED_TRACE(dpi);
        std::vector<QrCase> cases;
        std::vector<std::string> layouts;
        for (int dots = 2; dots <= 8; ++dots) {
            cases.push_back({dpi, dots});
            layouts.push_back(qr_layout(cases.back(), span));
        }
        const TempDir dir;
        const Rendered r = render_all(dir, layouts, dpi);
        const int page_h = static_cast<int>(std::ceil(PAGE_H_MM / dot_mm(dpi)));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const QrCase& c = cases[i];
            SCOPED_TRACE(std::to_string(c.module_dots) + " dots per module");
            const int k = c.module_dots;
            const int left = static_cast<int>(std::lround(7.77 / dot_mm(dpi)));
            const int top = page_h - static_cast<int>(std::lround(9.13 / dot_mm(dpi))) -
                            span * k;
            for (const std::string name : {"gs", "mutool"}) {
                SCOPED_TRACE(name);
                const Raster& page = r.pages.at(name)[i];
                // Every dot of the square, its quiet zone and a dot around it included.
                int wrong = 0;
                std::string first_wrong;
                for (int y = top - 1; y < top + span * k + 1; ++y) {
                    for (int x = left - 1; x < left + span * k + 1; ++x) {
                        const int mx = (x - left) / k - border, my = (y - top) / k - border;
                        const bool inside = x >= left && y >= top && mx >= 0 && my >= 0 &&
                                            mx < n && my < n;
                        const bool dark = inside && (code->data[my * n + mx] & 1);
                        if (page.at(x, y) == dark) continue;
                        if (wrong++ == 0) {
                            first_wrong = std::to_string(x) + "," + std::to_string(y);
                        }
                    }
                }
                EXPECT_EQ(wrong, 0) << "first wrong dot at " << first_wrong;
                EXPECT_EQ(r.decoded.at(name).at(i), QR_VALUE);
                EXPECT_EQ(r.decoded_zxing.at(name).at(i), QR_VALUE);
            }
        }
    }
}

// The output the command line wrote for --output NAME.pdf: its name carries the minute.
fs::path stamped(const TempDir& dir, const std::string& name) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with(name + "_")) return entry.path();
    }
    ADD_FAILURE() << "no PDF for " << name;
    return dir.path() / "missing";
}

// --printer-dpi stands for the layout's key, whatever the key holds; without either the codes
// keep the layout's sizes.
TEST(PrinterDots, CommandLineResolutionStandsForTheLayouts) {
    const TempDir dir;
    write_file(dir / "in.csv", std::string("CODE,TEXT\n") + EAN + "," + QR_VALUE + "\n");
    const std::string codes = R"(, "has_header": true,
        "qrs": [{"field": "TEXT", "x_mm": 7.77, "y_mm": 9.13, "size_mm": 20}],
        "barcodes": [{"field": "CODE", "x_mm": 40.1, "y_mm": 6.11, "width_mm": 31}]})";
    write_file(dir / "none.json", R"({"page": {"width_mm": 76.2, "height_mm": 76.2})" + codes);
    write_file(dir / "203.json",
               R"({"page": {"width_mm": 76.2, "height_mm": 76.2, "printer_dpi": 203})" + codes);
    write_file(dir / "600.json",
               R"({"page": {"width_mm": 76.2, "height_mm": 76.2, "printer_dpi": 600})" + codes);
    auto build = [&](const std::string& name, const std::string& layout,
                     const std::string& options) {
        const CliRun r = run_cli(dir, "--input in.csv --layout " + layout + " --output " + name +
                                          ".pdf " + options);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(stamped(dir, name));
    };
    const std::string plain = build("plain", "none.json", "");
    const std::string from_key = build("key", "203.json", "");
    EXPECT_NE(plain, from_key);
    EXPECT_EQ(build("option", "none.json", "--printer-dpi 203"), from_key);
    EXPECT_EQ(build("over", "600.json", "--printer-dpi 203"), from_key);
    EXPECT_NE(build("six", "600.json", ""), from_key);
}

// With a resolution the check tells the size each code prints at on the dots, and warns of a
// barcode outside GS1's 80 % to 200 %, one that cannot be put on the dots, and QR modules
// under 4 dots; a QR code's size follows each record's value. Notes count as nothing.
TEST(PrinterDots, CheckTellsThePrintedSize) {
    const TempDir dir;
    write_file(dir / "in.csv", "CODE,TEXT\n4006381333931,HELLO\n"
                               "4006381333931,HELLO WORLD THIS IS LONGER\n4006381333931,HELLO\n");
    write_file(dir / "layout.json", R"({"page": {"width_mm": 100, "height_mm": 60,
        "orientation": "landscape"}, "has_header": true,
      "qrs": [{"field": "TEXT", "x_mm": 75, "y_mm": 35, "size_mm": 20},
              {"field": "TEXT", "x_mm": 85, "y_mm": 5, "size_mm": 8}],
      "barcodes": [{"field": "CODE", "x_mm": 8, "y_mm": 6, "width_mm": 31.35},
        {"field": "CODE", "x_mm": 50, "y_mm": 6, "width_mm": 23},
        {"field": "CODE", "x_mm": 9, "y_mm": 22, "width_mm": 70, "height_mm": 8},
        {"field": "CODE", "x_mm": 8, "y_mm": 36, "width_mm": 31.35, "height_mm": 6,
         "rotate_deg": 30}]})");
    const std::string dots = "on the printer's dots (203 dpi): modules of ";
    const CliRun r = run_cli(dir, "--check --input in.csv --layout layout.json --printer-dpi 203");
    EXPECT_EQ(r.status, 0) << r.err;
    expect_lines(r.out, {
        "layout.json: note: barcode barcodes[0] 'CODE': " + dots +
            "3 dots, 0.375 mm, GS1 magnification 114 %, the bars 35.66 mm wide",
        "layout.json: warning: barcode barcodes[1] 'CODE': " + dots +
            "2 dots, 0.25 mm, GS1 magnification 76 %, the bars 23.77 mm wide: below the 80 % "
            "scanners are made for; a box of 35.66 mm (3 dots a module) prints at 114 %",
        "layout.json: warning: barcode barcodes[2] 'CODE': " + dots +
            "6 dots, 0.751 mm, GS1 magnification 227 %, the bars 71.32 mm wide: above the 200 % "
            "scanners are made for; a box of 59.43 mm (5 dots a module) prints at 190 %",
        "layout.json: warning: barcode barcodes[3] 'CODE': turned 30°, its bars cannot be put "
        "on the printer's dots (203 dpi; only 0°, 90°, 180° and 270° can): modules of 2.64 "
        "dots, which the driver prints unevenly",
        "in.csv:2: note: QR code qrs[0] 'TEXT': " + dots +
            "6 dots, 0.751 mm (version 1, 25 modules across 18.77 mm) (value: \"HELLO\") (in 2 "
            "records: lines 2, 4)",
        "in.csv:2: warning: QR code qrs[1] 'TEXT': " + dots +
            "3 dots, 0.375 mm (version 1, 25 modules across 9.38 mm): below 4 dots, hard to "
            "scan; a larger square or a lower error_correction gives larger modules (value: "
            "\"HELLO\") (in 2 records: lines 2, 4)",
        "in.csv:3: note: QR code qrs[0] 'TEXT': " + dots +
            "6 dots, 0.751 mm (version 2, 29 modules across 21.77 mm) (value: \"HELLO WORLD "
            "THIS IS LONGER\")",
        "in.csv:3: warning: QR code qrs[1] 'TEXT': " + dots +
            "2 dots, 0.25 mm (version 2, 29 modules across 7.26 mm): below 4 dots, hard to "
            "scan; a larger square or a lower error_correction gives larger modules (value: "
            "\"HELLO WORLD THIS IS LONGER\")",
        "checked 3 records: 0 errors, 5 warnings",
    });
    const CliRun json = run_cli(dir, "--check --input in.csv --layout layout.json "
                                     "--printer-dpi 203 --report json --strict");
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find(R"({"severity":"note","code":"printed_size","file":"layout.json")"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("summary":{"records":3,"errors":0,"warnings":5})"),
              std::string::npos);
    // Without a resolution, nothing of the dots: the layout's own modules are judged instead.
    expect_lines(run_cli(dir, "--check --input in.csv --layout layout.json").out,
                 {"layout.json: warning: barcode barcodes[1] 'CODE': modules of 0.242 mm (23 mm "
                  "across 95 modules) are below the smallest GS1 allows, 0.264 mm (80 % of 0.33 "
                  "mm): scanners may not read the barcode; make it at least 25.08 mm wide",
                  "layout.json: warning: barcode barcodes[2] 'CODE': modules of 0.737 mm (70 mm "
                  "across 95 modules) are above the largest GS1 allows, 0.66 mm (200 % of 0.33 "
                  "mm): scanners may not take it in whole; make it at most 62.7 mm wide",
                  "checked 3 records: 0 errors, 2 warnings"});
    // The proof names the dots beside each code, as pdftotext reads them.
    ASSERT_EQ(run_cli(dir, "--proof --input in.csv --layout layout.json --output p.pdf "
                           "--printer-dpi 203 --limit 1")
                  .status,
              0);
    const std::string text = run("pdftotext " + quote(stamped(dir, "p").string()) + " -").output;
    for (const char* label : {"qrs[0] TEXT (6 dots a module)", "qrs[1] TEXT (3 dots a module)",
                              "barcodes[0] CODE (3 dots a module)",
                              "barcodes[2] CODE (6 dots a module)",
                              "barcodes[3] CODE (off the printer's dots)"}) {
        EXPECT_NE(text.find(label), std::string::npos) << label << "\n" << text;
    }
}

// The shipped layout states its 203 dpi printer: on its first labels (a 12-digit, a 13-digit, a
// punctuated and a spaced EAN value) every bar, space and QR module lands on that printer's dots
// under both drivers, and both codes read.
TEST(PrinterDots, ShippedLabelsPrintOnTheirPrintersDots) {
    const std::string data = std::string(LABELGEN_SOURCE_DIR) + "/data";
    const Layout layout = load_layout_file(data + "/layout.json");
    const DotGrid grid = printer_grid(layout);
    ASSERT_TRUE(grid.on());
    EXPECT_EQ(layout.page.printer_dpi.get("printer_dpi"), 203);
    const double dot = grid.dot;
    const double M = mm(layout.page.margin_mm.get("margin"));
    const TempDir dir;
    const CliRun built = run_cli(data, "--input sample.txt --layout layout.json --limit 4 "
                                       "--output " + quote(dir / "labels.pdf"));
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string pdf = stamped(dir, "labels").string();
    const std::string gs = dir / "gs-%d.pbm", mu = dir / "mu-%d.pbm";
    ASSERT_EQ(run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r203 -sOutputFile=" +
                  quote(gs) + " " + quote(pdf) + " 2>&1").status, 0);
    ASSERT_EQ(run("mutool draw -q -A 0 -r 203 -o " + quote(mu) + " " + quote(pdf) +
                  " 2>/dev/null").status, 0);
    const BarcodePlacement bars = barcode_placement(layout.barcodes[0], M, grid);
    ASSERT_EQ(bars.module_dots, 3);
    const int page_h = static_cast<int>(std::lround(grid.top / dot));
    for (int page = 1; page <= 4; ++page) {
        for (const std::string& pattern : {gs, mu}) {
            std::string path = pattern;
            path.replace(path.find("%d"), 2, std::to_string(page));
            SCOPED_TRACE(path);
            const Raster r = read_pbm(path);
            ASSERT_EQ(r.height, page_h);
            const std::string read = run("zbarimg -q --raw " + quote(path) + " 2>/dev/null").output;
            std::string ean, url;
            std::istringstream lines(read);
            for (std::string line; std::getline(lines, line);) {
                (line.starts_with("https://") ? url : ean) = line;
            }
            ASSERT_EQ(ean.size(), 13u) << read;
            ASSERT_TRUE(url.starts_with("https://quellmar.example/p/QM-")) << read;
            // ZXing reads both as well.
            const std::string zxing = run("/usr/bin/python3 " +
                                          quote(std::string(LABELGEN_SOURCE_DIR) +
                                                "/tests/zxing-read.py") +
                                          " " + quote(path)).output;
            EXPECT_NE(zxing.find("\tEAN13:" + ean), std::string::npos) << zxing;
            EXPECT_NE(zxing.find("\tQRCode:" + url), std::string::npos) << zxing;

            // Along the middle of the bars, from a dot before the first to a dot after the last.
            const int start = static_cast<int>(std::lround(bars.rect.x / dot));
            const int across =
                page_h - static_cast<int>((bars.rect.y + bars.rect.height / 2) / dot);
            std::vector<bool> line;
            for (int x = start - 1; x <= start + 95 * 3; ++x) line.push_back(r.at(x, across));
            std::vector<int> want;
            const std::vector<bool> modules = ean13_modules(ean);
            for (std::size_t m = 0; m < modules.size(); ++m) {
                if (m == 0 || modules[m] != modules[m - 1]) want.push_back(0);
                want.back() += 3;
            }
            const Runs got = runs_of(line);
            EXPECT_EQ(got.first, 1);
            EXPECT_EQ(joined(got.lengths), joined(want));

            // Every dot of the QR square, its quiet zone included, is its module's.
            const qr::Code code = qr::encode(url, QR_ECLEVEL_M);
            ASSERT_TRUE(code);
            const int n = code->width, border = 2, span = n + 2 * border;
            const QrPlacement qr = qr_placement(qr_square(layout.qrs[0], M), span, grid);
            const int k = qr.module_dots;
            const int left = static_cast<int>(std::lround(qr.square.x / dot));
            const int top = page_h - static_cast<int>(std::lround(
                                         (qr.square.y + qr.square.width) / dot));
            int wrong = 0;
            for (int y = top; y < top + span * k; ++y) {
                for (int x = left; x < left + span * k; ++x) {
                    const int mx = (x - left) / k - border, my = (y - top) / k - border;
                    const bool dark = mx >= 0 && my >= 0 && mx < n && my < n &&
                                      (code->data[my * n + mx] & 1);
                    wrong += r.at(x, y) != dark;
                }
            }
            EXPECT_EQ(wrong, 0) << k << " dots a module";
        }
    }
}

}  // namespace
}  // namespace labelgen
