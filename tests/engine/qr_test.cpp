// Tests of QR code drawing: the inline raster's geometry, the level letters, the failures, and
// that printed symbols decode with an outside reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <cstdio>
#include <string>
#include <vector>

#include "content_ops.hpp"
#include "drawing.hpp"
#include "layout.hpp"
#include "pdf/document.hpp"
#include "qr_symbol.hpp"
#include "support.hpp"

namespace {

using labelgen::draw_qr;
using labelgen::mm;
using testsupport::TempDir;

// The one inline image of a page's content.
struct Inline {
    double w_pt = 0, h_pt = 0, x_pt = 0, y_pt = 0;
    int width_px = 0, height_px = 0;
    std::string header;  // the BI dictionary
    std::vector<std::uint8_t> pixels;
};

Inline parse_inline(const std::string& ops) {
    Inline img;
    const std::size_t bi = ops.find("\nBI /W ");
    const std::size_t q = ops.rfind("q ", bi);
    const std::size_t id = ops.find(" ID ", bi);
    if (bi == std::string::npos || q == std::string::npos || id == std::string::npos ||
        std::sscanf(ops.c_str() + q, "q %lf 0 0 %lf %lf %lf cm", &img.w_pt, &img.h_pt, &img.x_pt,
                    &img.y_pt) != 4 ||
        std::sscanf(ops.c_str() + bi, "\nBI /W %d /H %d", &img.width_px, &img.height_px) != 2) {
        ADD_FAILURE() << "no inline image in: " << ops.substr(0, 200);
        return img;
    }
    img.header = ops.substr(bi + 1, id + 4 - (bi + 1));
    const std::size_t start = id + 4;
    const auto n = static_cast<std::size_t>(img.width_px) * static_cast<std::size_t>(img.height_px);
    const std::string data = img.header.find("/F /RL") != std::string::npos
                                 ? testsupport::run_length_decode(ops.substr(start))
                                 : ops.substr(start, n);
    img.pixels.assign(data.begin(),
                      data.begin() + static_cast<std::ptrdiff_t>(std::min(n, data.size())));
    return img;
}

// Pixels per module, from the top edge of the top-left finder pattern: 7 dark modules.
int pixels_per_module(const Inline& img) {
    std::size_t at = 0;
    while (at < img.pixels.size() && img.pixels[at] != 0) ++at;
    std::size_t run = 0;
    while (at + run < img.pixels.size() && img.pixels[at + run] == 0) ++run;
    return static_cast<int>(run / 7);
}

std::string qr_ops(const std::string& value, double size_pt, const std::string& level,
                   int border, double x_pt = 10, double y_pt = 20) {
    TempDir dir;
    pdf::Document doc(dir / "qr.pdf", 300, 300);
    draw_qr(doc.canvas(), value, x_pt, y_pt, size_pt, level, border);
    return doc.canvas().content();
}

const std::string SHORT_VALUE = "LBL-0042";
const std::string LONG_VALUE =
    "https://quellmar.example/track?lot=2024-03-05&item=000123456789&batch=A7F3";

TEST(QrTest, RasterHasWholeModulesAndKeepsTheSquare) {
    struct Case {
        std::string value;
        double size_pt;
        int border;
        int modules;   // symbol width without quiet zone
        int width_px;  // smallest multiple of the full width not below floor(size_pt)
    };
    const Case cases[] = {
        {"quellmar label 000123 lot a7", mm(30), 2, 29, 99},  // version 3: 85 px -> 99
        {"HELLO", mm(30), 2, 21, 100},
        {"HELLO", mm(30), 0, 21, 105},
        {SHORT_VALUE, mm(15), 4, 21, 58},
        {LONG_VALUE, mm(20), 4, 37, 90},
        {"HELLO", 25.0, 2, 21, 25},   // exactly one pixel per module
        {"HELLO", 1.0, 2, 21, 25},    // tiny squares still get one pixel per module
        {"HELLO", 300.0, 2, 21, 300}, // larger than the 10 px/module raster: upsampled
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.value + " at " + std::to_string(tc.size_pt) + " pt, border " +
                     std::to_string(tc.border));
        const Inline img = parse_inline(qr_ops(tc.value, tc.size_pt, "M", tc.border));
        EXPECT_EQ(img.width_px, tc.width_px);
        EXPECT_EQ(img.height_px, tc.width_px);
        EXPECT_EQ(pdf::format_number(img.w_pt), pdf::format_number(tc.size_pt));
        EXPECT_EQ(pdf::format_number(img.h_pt), pdf::format_number(tc.size_pt));
        EXPECT_EQ(img.x_pt, 10);
        EXPECT_EQ(img.y_pt, 20);
        EXPECT_NE(img.header.find("/I false"), std::string::npos) << img.header;
        EXPECT_NE(img.header.find("/CS /G /BPC 8"), std::string::npos) << img.header;
        ASSERT_EQ(img.pixels.size(), static_cast<std::size_t>(tc.width_px * tc.width_px));

        const int span = tc.modules + 2 * tc.border;
        ASSERT_EQ(tc.width_px % span, 0);
        const int per = tc.width_px / span;
        const auto px = [&](int col, int row) {
            return img.pixels[static_cast<std::size_t>(row * tc.width_px + col)];
        };
        for (std::uint8_t p : img.pixels) ASSERT_TRUE(p == 0x00 || p == 0xFF);
        // Quiet zone white all round; the top-left finder pattern starts right inside it and is
        // 7 modules of black along its top edge, then a light module.
        const int q = tc.border * per;
        for (int i = 0; i < tc.width_px; ++i) {
            for (int k = 0; k < q; ++k) {
                ASSERT_EQ(px(i, k), 0xFF);
                ASSERT_EQ(px(k, i), 0xFF);
                ASSERT_EQ(px(i, tc.width_px - 1 - k), 0xFF);
                ASSERT_EQ(px(tc.width_px - 1 - k, i), 0xFF);
            }
        }
        for (int i = 0; i < 7 * per; ++i) EXPECT_EQ(px(q + i, q), 0x00) << "column " << q + i;
        EXPECT_EQ(px(q + 7 * per, q), 0xFF);
        // Module edges fall on pixel edges: the second finder ring row is light from module 1.
        EXPECT_EQ(px(q + per - 1, q + per), 0x00);
        EXPECT_EQ(px(q + per, q + per), 0xFF);
    }
}

TEST(QrTest, LevelLettersOtherThanLMQHSelectM) {
    const std::map<std::string, std::string> canonical = {
        {"L", qr_ops(SHORT_VALUE, 85, "L", 2)},
        {"M", qr_ops(SHORT_VALUE, 85, "M", 2)},
        {"Q", qr_ops(SHORT_VALUE, 85, "Q", 2)},
        {"H", qr_ops(SHORT_VALUE, 85, "H", 2)},
    };
    // The four levels give four different symbols, so equality below tells the level.
    for (const auto& [a, ops_a] : canonical) {
        for (const auto& [b, ops_b] : canonical) {
            if (a < b) {
                EXPECT_NE(ops_a, ops_b) << a << " and " << b;
            }
        }
    }
    const std::pair<std::string, std::string> cases[] = {
        {"l", "M"}, {"h", "M"}, {"", "M"}, {"X", "M"}, {"HH", "M"}, {" H", "M"}, {"Q", "Q"},
    };
    for (const auto& [letter, level] : cases) {
        EXPECT_EQ(qr_ops(SHORT_VALUE, 85, letter, 2), canonical.at(level)) << "'" << letter << "'";
    }
}

TEST(QrTest, DrawsNothingForEmptyValueOrSizeBelowOnePoint) {
    EXPECT_EQ(qr_ops("", 85, "M", 2), "");
    EXPECT_EQ(qr_ops(SHORT_VALUE, 0.99, "M", 2), "");
    EXPECT_EQ(qr_ops(SHORT_VALUE, 0, "M", 2), "");
    EXPECT_EQ(qr_ops(SHORT_VALUE, -5, "M", 2), "");
}

TEST(QrTest, ValueTooLongNamesItsLengthAndLevel) {
    struct Case {
        std::string value;
        std::string level;
        double size_pt;
        std::string message;
    };
    const std::string fit = " does not fit in a QR code at level ";
    const Case cases[] = {
        {std::string(3000, 'a'), "H", 85, "QR value of 3000 bytes" + fit + "H"},
        {std::string(2400, 'a'), "h", 85, "QR value of 2400 bytes" + fit + "M"},
        {std::string(100000, '7'), "L", 85, "QR value of 100000 bytes" + fit + "L"},
        // Too long even where nothing would be drawn.
        {std::string(3000, 'a'), "L", 0.5, "QR value of 3000 bytes" + fit + "L"},
    };
    for (const Case& tc : cases) {
        try {
            qr_ops(tc.value, tc.size_pt, tc.level, 2);
            ADD_FAILURE() << "no error for " << tc.message;
        } catch (const labelgen::Error& e) {
            EXPECT_EQ(std::string(e.what()), tc.message);
        }
    }
    // The largest that fits: version 40-H holds 1273 bytes.
    EXPECT_NO_THROW(qr_ops(std::string(1273, 'a'), 85, "H", 2));
}

TEST(QrTest, ValueWithNulKeepsEveryByte) {
    const std::string with_nul("AB\0CD", 5);
    EXPECT_NE(qr_ops(with_nul, 85, "M", 2), qr_ops("AB", 85, "M", 2));
}

TEST(QrTest, PrintedSymbolsDecode) {
    struct Case {
        std::string value;
        double size_mm;
        std::string level;
        int border;
        int modules;  // with quiet zone, for the printer dots per module; found when drawn
    };
    std::vector<Case> cases;
    for (int border : {0, 4}) {
        for (const char* level : {"L", "M", "Q", "H"}) {
            for (double size_mm : {15.0, 20.0, 30.0}) {
                cases.push_back({SHORT_VALUE, size_mm, level, border, 0});
                cases.push_back({LONG_VALUE, size_mm, level, border, 0});
            }
        }
    }

    TempDir dir;
    const std::string pdf_path = dir / "qr.pdf";
    {
        pdf::Document doc(pdf_path, 120, 120);
        for (Case& tc : cases) {
            const double size_pt = mm(tc.size_mm);
            const double at = (120 - size_pt) / 2;
            draw_qr(doc.canvas(), tc.value, at, at, size_pt, tc.level, tc.border);
            const Inline img = parse_inline(doc.canvas().content());
            tc.modules = img.width_px / pixels_per_module(img);
            doc.end_page();
        }
        doc.save();
    }

    int checked = 0;
    for (int dpi : {300, 203}) {
        const auto found = testsupport::decode_pages(dir, pdf_path, dpi);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& tc = cases[i];
            const double dots = tc.size_mm / 25.4 * dpi / tc.modules;
            const int page = static_cast<int>(i) + 1;
            const auto it = found.find(page);
            const bool decoded = it != found.end() && it->second.size() == 1 &&
                                 it->second[0] == "QR-Code:" + tc.value;
            if (dots >= 3.0) {
                ++checked;
                EXPECT_TRUE(decoded) << tc.value << " " << tc.size_mm << " mm level " << tc.level
                                     << " border " << tc.border << " at " << dpi << " dpi ("
                                     << dots << " dots per module)";
            }
            // Whatever the size, a reader never reads something else.
            if (it != found.end()) {
                for (const std::string& s : it->second) {
                    EXPECT_EQ(s, "QR-Code:" + tc.value) << "page " << page;
                }
            }
        }
    }
    EXPECT_GT(checked, 60);
}

// The image is written straight from the modules; it is what the full raster of those modules
// gives, from one pixel per module (whose code is too long to use) to runs past 128 pixels with
// one left over (43 and 65 pixels per module against quiet zones of one and three, on the
// smallest symbol, whose rasters stay small).
TEST(QrTest, ImageFromTheModulesIsTheRastersImage) {
    for (const std::string& value : {SHORT_VALUE, LONG_VALUE, std::string(300, '0')}) {
        const labelgen::qr::Code code = labelgen::qr::encode(value, QR_ECLEVEL_M);
        ASSERT_TRUE(code);
        const int modules = code->width;
        for (int border : {0, 1, 3}) {
            for (int per : {1, 2, 3, 7, 43, 65}) {
                if (per > 7 && modules > 21) continue;
                const int side = per * (modules + 2 * border);
                std::vector<std::uint8_t> raster(static_cast<std::size_t>(side * side), 0xFF);
                for (int y = 0; y < side; ++y) {
                    for (int x = 0; x < side; ++x) {
                        const int my = y / per - border, mx = x / per - border;
                        if (my >= 0 && mx >= 0 && my < modules && mx < modules &&
                            (code->data[my * modules + mx] & 1) != 0) {
                            raster[static_cast<std::size_t>(y * side + x)] = 0x00;
                        }
                    }
                }
                pdf::Canvas expected;
                expected.draw_inline_gray(raster.data(), side, side, 10, 20, side, side);
                EXPECT_EQ(qr_ops(value, side, "M", border), expected.content())
                    << value.substr(0, 20) << " border " << border << ", " << per
                    << " pixels per module";
            }
        }
    }
}

}  // namespace
