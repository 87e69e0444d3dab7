// Drawing one page: the composer that lays out a record by the layout, and the drawing tasks it
// calls (text, QR code, EAN-13 barcode, picture), each telling a run's listener, if any, what
// it drew.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "element_kinds.hpp"
#include "errors.hpp"
#include "layout.hpp"
#include "placement.hpp"
#include "record.hpp"

namespace pdf {
class Canvas;
class Document;
struct PlacedImage;
enum class Alpha;
class FontFace;
}  // namespace pdf

namespace labelgen {

class RunListener;

// Drawn centred at the foot of every page.
inline constexpr std::string_view PDF_FOOTER = " ";

struct PagePictures;

// Draws one page's content for `record`. `listener`, when given, is told the page's warnings
// and follows every element (run.hpp). `pictures`: the page's pictures looked up ahead
// (pictures.hpp), for a canvas that belongs to no document; null: each is loaded into the
// canvas's document as it is drawn, a relative path from `base_folder` (empty: the working
// folder).
void render_record(pdf::Canvas& c, const Layout& layout, const Record& record,
                   RunListener* listener = nullptr, const PagePictures* pictures = nullptr,
                   std::string_view base_folder = {});

// Draws UTF-8 `text` with its baseline anchored at (x_pt, y_pt); align "left", "center" or
// "right" (exact); `max_width_pt` 0 or none: no truncation. `listener` is told what was drawn.
// A text wholly in WinAnsi is drawn in Helvetica (bold: Helvetica-Bold); one with other
// characters, or any text with `own_font`, is drawn from embedded fonts: `own_font` first, then
// the fallback faces, each code point from the first that has it: DejaVu Sans (Latin, Greek,
// Cyrillic, Hebrew, Arabic and more), Noto Sans Devanagari, Droid Sans Fallback (Chinese,
// Japanese, Korean), in their bold faces where they have one, read once per process.
void draw_text(pdf::Canvas& c, std::string_view text, double x_pt, double y_pt,
               double font_size = 10.0, bool bold = false, std::string_view align = "left",
               std::optional<double> max_width_pt = std::nullopt,
               RunListener* listener = nullptr, const pdf::FontFace* own_font = nullptr);


// Fills a value template: "{KEY}" is replaced by the record's value for KEY, "{{" and "}}" stand
// for literal braces, "{KEY:spec}" applies a format spec ([[fill]align][width][.precision],
// counted in code points). Throws Error naming the key the record lacks or showing a malformed
// template.
// The filled value may hold at most `max_bytes`: a longer one is an Error (the template's start,
// the limit and `reason`, e.g. ", the most a QR code holds") raised before the text grows past
// the limit. `listener`, when given, is told of a key the record lacks.
std::string fill_template(std::string_view tmpl, const Record& record,
                          std::size_t max_bytes = MAX_RECORD_BYTES, const char* reason = "",
                          RunListener* listener = nullptr);

// The most bytes any QR symbol holds (version 40-L, numeric mode): longer values cannot fit.
inline constexpr std::size_t MAX_QR_VALUE_BYTES = 7089;

// Draws a QR code for UTF-8 `value` filling the square of side size_pt with lower-left corner
// (x_pt, y_pt); `level` one of QR_LEVELS; `border` quiet zone in modules (>= 0).
// `listener` is told of the symbol. `grid`: the printer's dots (printer_grid), on which the
// square and its modules are then put (qr_placement); none by default.
void draw_qr(pdf::Canvas& c, std::string_view value, double x_pt, double y_pt, double size_pt,
             std::string_view level = QR_DEFAULT_LEVEL, int border = QR_DEFAULT_BORDER,
             RunListener* listener = nullptr, const DotGrid& grid = {});

// The 12 digits of an EAN-13 value without its check digit, or none: keeps the ASCII digits of
// `val`; 12 are taken as they are, 13 lose their last; any other count gives none.
std::optional<std::string> _sanitize_ean13(std::string_view val);
// The 13 digits of `base12` followed by its check digit, or none unless it is 12 ASCII digits.
std::optional<std::string> _ean13_full_from_base12(std::string_view base12);

// Draws an EAN-13 barcode for `value` into the width_pt x height_pt box with lower-left corner
// (x_pt, y_pt) before rotation; `rotate_deg` counter-clockwise (null or empty text: 0); the
// digits line in hr_font_size points, bold when hr_bold. `listener` is told of the digits.
// `grid`: the printer's dots (printer_grid), on which the bars are then put at a right angle
// (place_barcode); none by default.
void draw_ean13(pdf::Canvas& c, std::string_view value, double x_pt, double y_pt,
                double width_pt, double height_pt, bool human_readable = true,
                const Number& rotate_deg = Number(0.0), bool hr_bold = false,
                double hr_font_size = 6.0, RunListener* listener = nullptr,
                const DotGrid& grid = {});

// Stores the picture at `path` (of element `index` of `element`: the background or a picture)
// in `doc`, a relative path from `base_folder` (empty: the working folder), or, when it cannot
// be opened or read, tells `listener` the warning (run.hpp) and gives none. Other failures
// (memory, broken invariants) pass through.
std::optional<pdf::PlacedImage> load_or_warn(pdf::Document& doc, const std::string& path,
                                             pdf::Alpha alpha, ElementKind element,
                                             std::size_t index, RunListener* listener,
                                             std::string_view base_folder = {});

// Draws picture `index` of the layout on the page; a file that cannot be opened is skipped
// with a warning to `listener`, which is told where a picture went too.
void draw_image(pdf::Canvas& c, const PageConfig& page, const ImageConfig& img_cfg,
                std::size_t index = 0, RunListener* listener = nullptr,
                std::string_view base_folder = {});

}  // namespace labelgen
