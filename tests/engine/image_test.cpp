// Tests of picture placement: size and anchor rules, transparency kept as a mask, and a file
// that cannot be opened costing only a warning.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drawing.hpp"
#include "errors.hpp"
#include "image_files.hpp"
#include "layout.hpp"
#include "pdf/document.hpp"
#include "run_listener.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace {

using labelgen::ImageConfig;
using labelgen::Number;
using labelgen::PageConfig;
using labelgen::Text;
using labelgen::mm;
using testsupport::TempDir;
using testsupport::write_png;

// The numbers are held as the text the PDF writer prints, so two rectangles compare equal when
// they print alike and no tolerance for rounding is needed.
struct Rect {
    std::string x, y, w, h;  // formatted as in the content
    bool operator==(const Rect&) const = default;
};

// Lets a failing EXPECT_EQ print both rectangles as "x y wxh" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.x << " " << r.y << " " << r.w << "x" << r.h;
}

// Takes PDF points, so callers convert with mm() first. The values go through the writer's own
// format_number because the comparison is on text: "40" and "40.0" would not match.
Rect rect_pt(double x, double y, double w, double h) {
    return {pdf::format_number(x), pdf::format_number(y), pdf::format_number(w),
            pdf::format_number(h)};
}

// The rectangle of the one image drawn in `ops` ("q w 0 0 h x y cm /ImN Do Q").
Rect drawn_rect(const std::string& ops) {
    // %31s stores up to 31 characters and a NUL, so these sizes and the widths in the format have
    // to change together.
    char w[32], h[32], x[32], y[32];
    unsigned object = 0;
    // Five conversions have to succeed: the four operands and the object number. The match starts
    // at the first character of `ops`, so content with something drawn before the image is
    // reported as a failure.
    if (std::sscanf(ops.c_str(), "q %31s 0 0 %31s %31s %31s cm /Im%u Do Q", w, h, x, y,
                    &object) != 5) {
        // ADD_FAILURE lets a function with a return value go on, where an ASSERT would need one
        // returning void. The empty Rect returned equals no expected rectangle.
        ADD_FAILURE() << "no image in: " << ops;
        return {};
    }
    // The content gives the size before the position, while Rect holds the position first.
    return {x, y, w, h};
}

// Sets just the two page values that placement is tested with; the others keep PageConfig's
// defaults.
PageConfig page_of(double height_mm, double margin_mm) {
    PageConfig page;
    page.height_mm = Number(height_mm);
    page.margin_mm = Number(margin_mm);
    return page;
}

// The height is a Number, unlike the other lengths, so that a case can pass Number() for null and
// tell it from Number(0.0).
ImageConfig picture(const std::string& file, double x_mm, double y_mm, double width_mm,
                    Number height_mm, bool keep_aspect, const std::string& anchor) {
    ImageConfig cfg;
    cfg.file = Text{file};
    cfg.x_mm = Number(x_mm);
    cfg.y_mm = Number(y_mm);
    cfg.width_mm = Number(width_mm);
    cfg.height_mm = height_mm;
    cfg.keep_aspect = keep_aspect;
    cfg.anchor = Text{anchor};
    return cfg;
}

// Each expected rectangle is worked out from the millimetres of its case. For "top-left with
// margin" the lower edge lies at 100 - 5 - 10 - 20 = 65 mm, since y_mm then counts down from the
// top margin to the picture's top edge.
TEST(ImageTest, SizeAndAnchor) {
    TempDir dir;
    // The ratios 2:1 and 1:2 turn a width of 40 mm into heights of 20 and 80 mm, neither of which
    // can be mistaken for the 40 mm of the square fallback.
    const std::string wide = dir / "wide.png", tall = dir / "tall.png";
    write_png(wide, 200, 100);
    write_png(tall, 100, 200);
    struct Case {
        const char* name;
        PageConfig page;
        ImageConfig cfg;
        Rect expected;
    };
    // The anchor is matched by exact case: "Top-Left" puts the picture 15 mm above the page's
    // bottom, like "bottom-left", and an empty anchor does the same.
    const Case cases[] = {
        {"keep aspect ignores height_mm", page_of(100, 5),
         picture(wide, 10, 20, 40, Number(99.0), true, "bottom-left"),
         rect_pt(mm(5) + mm(10), mm(5) + mm(20), mm(40), mm(20))},
        {"keep aspect, tall", page_of(100, 0), picture(tall, 0, 0, 40, Number(), true, ""),
         rect_pt(0, 0, mm(40), mm(80))},
        {"stretched, height_mm null: square", page_of(100, 0),
         picture(wide, 3, 4, 40, Number(), false, "bottom-left"),
         rect_pt(mm(3), mm(4), mm(40), mm(40))},
        {"stretched, height_mm 0: square", page_of(100, 0),
         picture(wide, 3, 4, 40, Number(0.0), false, "bottom-left"),
         rect_pt(mm(3), mm(4), mm(40), mm(40))},
        {"stretched to height_mm", page_of(100, 0),
         picture(wide, 3, 4, 40, Number(25.0), false, "bottom-left"),
         rect_pt(mm(3), mm(4), mm(40), mm(25))},
        {"top-left touches the top edge", page_of(100, 0),
         picture(wide, 0, 0, 40, Number(), true, "top-left"),
         rect_pt(0, mm(100) - mm(20), mm(40), mm(20))},
        {"top-left with margin", page_of(100, 5),
         picture(wide, 10, 10, 40, Number(), true, "top-left"),
         rect_pt(mm(5) + mm(10), mm(100) - mm(5) - mm(10) - mm(20), mm(40), mm(20))},
        {"Top-Left is bottom-left", page_of(100, 5),
         picture(wide, 10, 10, 40, Number(), true, "Top-Left"),
         rect_pt(mm(5) + mm(10), mm(5) + mm(10), mm(40), mm(20))},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new document for each case keeps its content down to one image, as drawn_rect expects.
        pdf::Document doc(dir / "out.pdf", 300, 300);
        labelgen::draw_image(doc.canvas(), tc.page, tc.cfg);
        EXPECT_EQ(drawn_rect(doc.canvas().content()), tc.expected);
    }
}

// The lengths are checked when the picture is drawn, not when the config is filled, so bad values
// can be put in a config and the error is awaited from draw_image. A numeral in quotes, "1",
// counts as text and is refused too.
TEST(ImageTest, NonNumericLengthFailsNamingTheKey) {
    using nlohmann::json;
    TempDir dir;
    const std::string file = dir / "p.png";
    write_png(file, 20, 10);
    struct Case {
        const char* name;
        ImageConfig cfg;
        PageConfig page;
        std::string error;  // empty: draws without error
    };
    // Starts from a picture that draws without error and changes it through the given function, so
    // an error can come just from that change.
    auto with = [&](auto change) {
        ImageConfig cfg = picture(file, 1, 2, 30, Number(), false, "bottom-left");
        change(cfg);
        return cfg;
    };
    const Case cases[] = {
        {"width", with([](ImageConfig& c) { c.width_mm = Number::from_json(json("abc")); }),
         page_of(100, 0), "ImageConfig 'width_mm' must be a number, got \"abc\""},
        {"height", with([](ImageConfig& c) { c.height_mm = Number::from_json(json("x")); }),
         page_of(100, 0), "ImageConfig 'height_mm' must be a number, got \"x\""},
        {"height unused with keep_aspect", with([](ImageConfig& c) {
             // With keep_aspect the height follows from the file's ratio, so a height that is not
             // a number does no harm.
             c.height_mm = Number::from_json(json("x"));
             c.keep_aspect = true;
         }),
         page_of(100, 0), ""},
        {"x", with([](ImageConfig& c) { c.x_mm = Number::from_json(json("1")); }),
         page_of(100, 0), "ImageConfig 'x_mm' must be a number, got \"1\""},
        {"y", with([](ImageConfig& c) { c.y_mm = Number(); }), page_of(100, 0),
         "ImageConfig 'y_mm' must be a number, got null"},
        {"margin", with([](ImageConfig&) {}),
         [] {
             // The margin belongs to the page, so the message names PageConfig and not
             // ImageConfig.
             PageConfig p;
             p.margin_mm = Number::from_json(json::array());
             return p;
         }(),
         "PageConfig 'margin_mm' must be a number, got []"},
        // A file that cannot be opened is skipped before its lengths are looked at.
        {"missing file", with([](ImageConfig& c) {
             c.file = Text{"/nonexistent/p.png"};
             // This width would be an error if it were read, which shows that the file is opened
             // first.
             c.width_mm = Number::from_json(json("abc"));
         }),
         page_of(100, 0), ""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        pdf::Document doc(dir / "out.pdf", 300, 300);
        // Both outcomes are checked: a case that should fail but draws is caught by the comparison
        // with "", and an unexpected Error by its message differing from the empty one.
        try {
            labelgen::draw_image(doc.canvas(), tc.page, tc.cfg);
            EXPECT_EQ(tc.error, "");
        } catch (const labelgen::Error& e) {
            EXPECT_EQ(std::string(e.what()), tc.error);
        }
    }
}

// The grey value (0..255) at (x_px, y_px) of a PNG.
int grey_at(const std::string& path, unsigned x_px, unsigned y_px) {
    // libpng's simplified reader needs a zeroed structure with its version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return -1;
    // The format is chosen between the two read calls: the first fills in the size from the
    // header, the second converts to it. PNG_IMAGE_SIZE depends on the format, so the buffer is
    // sized after this line.
    image.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> px(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, px.data(), 0, nullptr) == 0) return -1;
    // One byte per pixel and no row padding: in a picture 72 wide, (10, 36) is byte 36 * 72 + 10 =
    // 2602.
    return px[y_px * image.width + x_px];
}

TEST(ImageTest, TransparencyShowsWhatLiesBeneathAndTheObjectIsStoredOnce) {
    TempDir dir;
    const std::string file = dir / "half.png";
    write_png(file, 200, 100);
    const std::string pdf_path = dir / "out.pdf";
    {
        // A black page under a picture whose left half is transparent, its right half white.
        pdf::Document doc(pdf_path, 72, 72);
        // Two pages draw the same file, so that the listing below can show whether its object is
        // shared.
        for (int page = 0; page < 2; ++page) {
            // The black has to be painted before the picture, as later content covers earlier
            // content.
            doc.canvas().set_fill_gray(0);
            doc.canvas().fill_rect(0, 0, 72, 72);
            // 25.4 mm is 72 points, and a null height without keep_aspect gives a square, so the
            // picture covers the whole page.
            labelgen::draw_image(doc.canvas(), page_of(25.4, 0),
                                 picture(file, 0, 0, 25.4, Number(), false, "bottom-left"));
            doc.end_page();
        }
        doc.save();
    }
    EXPECT_EQ(testsupport::qpdf_problems(pdf_path), "");

    // page num type width height color comp bpc enc interp object ID ...
    const std::string list =
        testsupport::run("pdfimages -list " + testsupport::quote(pdf_path)).output;
    std::vector<std::string> images, masks;
    std::istringstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string page, num, type, w, h, color, comp, bpc, enc, interp, object;
        // The heading and the rule below it also pass through here, but neither has "image" or
        // "smask" in the third column.
        f >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc >> interp >> object;
        if (type == "image") images.push_back(page + ":" + w + "x" + h + " obj " + object);
        if (type == "smask") masks.push_back(page + ":" + w + "x" + h + " obj " + object);
    }
    ASSERT_EQ(images.size(), 2u) << list;
    ASSERT_EQ(masks.size(), 2u) << list;
    // substr(2) drops the page number and its colon, leaving the size and object number to
    // compare.
    EXPECT_EQ(images[0].substr(2), images[1].substr(2)) << list;  // the same object on both pages
    EXPECT_TRUE(masks[0].starts_with("1:200x100 ")) << list;

    const std::string prefix = dir / "r";
    // At 72 dpi a point becomes a pixel, so the halves meet at x = 36 and the probes at 10 and 60
    // lie well away from that edge.
    ASSERT_EQ(testsupport::run("pdftoppm -r 72 -gray -png -f 1 -l 1 " +
                               testsupport::quote(pdf_path) + " " + testsupport::quote(prefix))
                  .status,
              0);
    // pdftoppm appends the page number, one digit wide for a document of two pages.
    const std::string png = prefix + "-1.png";
    // The renderer smooths the mask a little.
    EXPECT_LT(grey_at(png, 10, 36), 30);   // transparent half: the black beneath
    EXPECT_GT(grey_at(png, 60, 36), 225);  // opaque white half
}

TEST(ImageTest, MissingFileWarnsOncePerPageAndTheDocumentStillSaves) {
    TempDir dir;
    const std::string missing = dir / "no-such.png";
    const std::string pdf_path = dir / "out.pdf";
    testsupport::WarningLines sink;
    const std::vector<std::string>& warnings = sink.lines;
    {
        pdf::Document doc(pdf_path, 100, 100);
        for (int page = 0; page < 2; ++page) {
            labelgen::draw_image(doc.canvas(), page_of(100, 0),
                                 picture(missing, 0, 0, 10, Number(), true, "bottom-left"), 0,
                                 &sink);
            // Nothing at all is drawn for the missing file, not even a saved and restored graphics
            // state.
            EXPECT_EQ(doc.canvas().content(), "");
            doc.end_page();
        }
        doc.save();
    }
    // The second page warns again: a file already reported is not silenced.
    ASSERT_EQ(warnings.size(), 2u);
    for (const std::string& w : warnings) {
        const std::string head = "[WARN] Image not found: " + missing + " (";
        EXPECT_EQ(w.substr(0, head.size()), head);
        // A warning with nothing between its brackets would be exactly one character longer than
        // `head`.
        EXPECT_GT(w.size(), head.size() + 1) << w;  // the reason is given
        EXPECT_EQ(w.back(), ')') << w;
    }
    EXPECT_EQ(testsupport::qpdf_problems(pdf_path), "");
}

}  // namespace
