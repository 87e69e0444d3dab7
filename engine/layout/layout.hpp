// The layout: its records (page, text fields, QR codes, barcodes, pictures) as layout.json gives
// them, the values kept as written until used, and the loaders. Lengths in millimetres unless
// the name says otherwise.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pdf {
class FontFace;
}

namespace labelgen {

// Points per millimetre (72 / 25.4).
inline constexpr double MM_TO_PT = 2.834645669291339;
// Millimetres to points.
constexpr double mm(double x_mm) { return x_mm * MM_TO_PT; }

// The largest page side a PDF reader accepts: 200 inches.
inline constexpr double MAX_PAGE_SIDE_PT = 200 * 72.0;
inline constexpr double MAX_PAGE_SIDE_MM = 200 * 25.4;
static_assert(MAX_PAGE_SIDE_PT == 14400.0 && MAX_PAGE_SIDE_MM == 5080.0);

// A layout value that should be a number. The layout loader keeps it as written; it is checked
// where it is first used, as the failing key is only then of consequence.
class Number {
public:
    Number() = default;  // null
    explicit Number(double v) : value_(v), truthy_(v != 0.0), null_(false) {}
    // From a JSON value: numbers as they are, true/false as 1/0; anything else kept for the error.
    static Number from_json(const nlohmann::json& v);

    // False for null, 0, false, empty text, empty list or object.
    bool truthy() const { return truthy_; }
    bool is_null() const { return null_; }
    // The numeric value; throws Error naming `what` (e.g. "FieldConfig 'x_mm'") if not a number.
    double get(std::string_view what) const;

private:
    std::optional<double> value_;
    std::string written_ = "null";  // the JSON text of a non-numeric value
    bool truthy_ = false;
    bool null_ = true;
};

// A layout value that should be text. Non-text values are kept in their JSON spelling, which
// matches none of the names the engine compares against; null reads as empty text.
struct Text {
    std::string value;
    bool is_text = true;  // false when the layout gave something other than text or null
    bool is_null = false;
};

struct PageConfig {
    Number width_mm{210.0};
    Number height_mm{297.0};
    Text orientation{"portrait"};
    Number margin_mm{0.0};
    Text background_image{"", true, true};
    // The resolution the printer's driver rasterises at, in dots per inch; null: none, and the
    // codes are drawn at the layout's own sizes.
    Number printer_dpi;
};

struct FieldConfig {
    Text name;
    Number x_mm;
    Number y_mm;
    Number font_size{10.0};
    bool bold = false;
    Text align{"left"};
    Number max_width_mm;  // null by default: no limit
    Text prefix;
    Text suffix;
    bool uppercase = false;
    // A TrueType or OpenType file of the user's that draws this field's text (a bold field's:
    // font_file_bold where given), read when the layout is loaded; a relative path is found as
    // a picture's is. Empty or null: the standard fonts and the fallback faces.
    Text font_file{"", true, true};
    Text font_file_bold{"", true, true};
    std::shared_ptr<const pdf::FontFace> font;       // read from font_file, or null
    std::shared_ptr<const pdf::FontFace> font_bold;  // read from font_file_bold, or null
    // The face the field's text is drawn with first, or null.
    const pdf::FontFace* own_font() const {
        if (bold && font_bold) return font_bold.get();
        return font.get();
    }
};

// The QR error-correction levels by letter; any other letter selects the default.
inline constexpr std::array<std::string_view, 4> QR_LEVELS = {"L", "M", "Q", "H"};
inline constexpr std::string_view QR_DEFAULT_LEVEL = "M";
// The white around a QR symbol that the layout leaves unsaid, in modules.
inline constexpr int QR_DEFAULT_BORDER = 2;

struct QRConfig {
    Text field{"", true, true};
    Text value_template{"", true, true};
    Number x_mm{0.0};
    Number y_mm{0.0};
    Number size_mm{30.0};
    Text error_correction{std::string(QR_DEFAULT_LEVEL)};
    Number border{double{QR_DEFAULT_BORDER}};
};

struct BarcodeConfig {
    Text type{"EAN13"};  // accepted and not consulted: `symbology` says what is drawn
    Text symbology{"ean13"};  // one of symbologies() (symbology.hpp); null reads as "ean13"
    Text field{"", true, true};
    Text value_template{"", true, true};
    Number x_mm{0.0};
    Number y_mm{0.0};
    Number width_mm{50.0};
    Number height_mm{10.0};
    bool human_readable = true;
    Number rotate_deg{0.0};  // degrees counter-clockwise; null and empty text read as 0
};

struct ImageConfig {
    Text file;
    Number x_mm;
    Number y_mm;
    Number width_mm;
    Number height_mm;  // null by default
    bool keep_aspect = true;
    Text anchor{"bottom-left"};
};

// A sheet of labels for an office printer: the paper, the grid of labels on it and the order
// they are filled in. Each label keeps the page's size and content; see sheet.hpp for the
// positions. Lengths from the paper's top-left corner.
struct SheetConfig {
    Text paper{"", true, true};  // "A4" or "Letter"; null: by width_mm and height_mm, else A4
    Number width_mm;             // the paper's width; null: by `paper`
    Number height_mm;
    Number columns{1.0};
    Number rows{1.0};
    Number left_mm{0.0};  // the first label's left edge from the paper's left edge
    Number top_mm{0.0};   // the first label's top edge from the paper's top edge
    Number pitch_x_mm;    // from one label's left edge to the next one's; null: the label's width
    Number pitch_y_mm;    // from one label's top edge to the next one's; null: the label's height
    Text order{"across"};  // "across": rows first; "down": columns first
    Number start{1.0};     // the first position filled, 1 for the sheet's top-left label
    bool outlines = false;  // each position's outline drawn in a thin light line
};

struct Layout {
    PageConfig page;
    std::optional<SheetConfig> sheet;  // none: one label per page
    std::vector<FieldConfig> fields;
    std::vector<QRConfig> qrs;
    std::vector<BarcodeConfig> barcodes;
    std::vector<ImageConfig> images;
    Text vars_mode{"row"};
    bool has_leading_varline = false;
    bool has_header = false;
};

// Builds the layout from the parsed layout.json. Throws Error naming the record type and the key
// ("FieldConfig: unknown key 'fontsize'"). A field's relative `font_file` is read from
// `base_folder` (empty: the working folder), as pictures are.
Layout layout_from_dict(const nlohmann::json& d, std::string_view base_folder = {});

// The largest layout file a build reads: a layout of every element a label can carry fits in a
// small fraction of it.
inline constexpr std::size_t MAX_LAYOUT_BYTES = std::size_t{16} << 20;

// Reads, parses and loads a layout file. Throws Error naming the path (missing, unreadable, a
// file or stream over MAX_LAYOUT_BYTES) or the line and column of a JSON syntax error.
Layout load_layout_file(const std::string& path, std::string_view base_folder = {});

// Parses and loads layout text (UTF-8 JSON) as load_layout_file does; `source` names the text
// in error messages (the file's path).
Layout layout_from_json_text(std::string_view text, const std::string& source,
                             std::string_view base_folder = {});

// Where a file the layout names by `path` is opened: relative to `base_folder` when one is given
// (the window's folder), else as it stands, from the working folder.
std::string in_base_folder(const std::string& path, std::string_view base_folder);

// The keys the layout object at `element` takes, as errors name the element ("page",
// "fields[2]", "qr", "barcodes[0]", "images[1]", "sheet"); empty for any other.
std::vector<std::string_view> layout_keys_of(std::string_view element);

}  // namespace labelgen
