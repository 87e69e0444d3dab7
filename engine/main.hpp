// The label engine's public face: one build call, the layout records, the record line parser
// and the drawing functions. Front ends include this header only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "draw_events.hpp"
#include "errors.hpp"

namespace pdf {
class Canvas;
class Document;
struct PlacedImage;
enum class Alpha;
}

namespace labelgen {

// ---------------------------------------------------------------------------------------------
// Constants and units

inline constexpr std::string_view APP_TITLE =
    "Quellmar Label Generator Application - Version 1.0 (Orvanta)";
// The maker's web address: author of every PDF and the end of the window's footer line.
// Set at build time (CMake option LABELGEN_MAKER_ADDRESS).
extern const std::string_view MAKER_ADDRESS;
// Drawn centred at the foot of every page.
inline constexpr std::string_view PDF_FOOTER = " ";

// Points per millimetre (72 / 25.4).
inline constexpr double MM_TO_PT = 2.834645669291339;
// Millimetres to points.
constexpr double mm(double x_mm) { return x_mm * MM_TO_PT; }

// The two built-in fonts by weight: "regular" is "Helvetica", "bold" is "Helvetica-Bold".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> BUILTIN_FONTS = {{
    {"regular", "Helvetica"}, {"bold", "Helvetica-Bold"}}};

// ---------------------------------------------------------------------------------------------
// Records

// Hashes keys as views, so that look-ups by std::string_view need no temporary string.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using RecordValues =
    std::unordered_map<std::string, std::optional<std::string>, KeyHash, std::equal_to<>>;

// One page's data: key to value. A value is absent for a column that a short table row lacks.
struct Record {
    RecordValues values;
    // 1-based line of the input text where the record starts, for error messages; 0 if unknown.
    std::size_t line = 0;

    // The value for `key`, or empty text when the key is missing or its value absent.
    std::string_view get(std::string_view key) const;
};

// The thirteen VAR keys cut from a fixed-format line, in their order.
inline constexpr std::array<std::string_view, 13> VAR_KEYS = {
    "VAR1", "VAR2", "VAR3", "VAR4", "VAR5", "VAR6", "VAR7",
    "VAR8", "VAR9", "VAR10", "VAR15", "VAR17", "VAR18"};

// The VAR fields of one line: values[i] belongs to VAR_KEYS[i]; each trimmed, possibly empty.
struct VarFields {
    std::array<std::string, 13> values;
};

// Cuts one fixed-format line (UTF-8) into its VAR fields. Never fails.
VarFields parse_vars_from_line(std::string_view line);

// ---------------------------------------------------------------------------------------------
// Layout records. Lengths in millimetres unless the name says otherwise.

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
};

struct QRConfig {
    Text field{"", true, true};
    Text value_template{"", true, true};
    Number x_mm{0.0};
    Number y_mm{0.0};
    Number size_mm{30.0};
    Text error_correction{"M"};
    Number border{2.0};
};

struct BarcodeConfig {
    Text type{"EAN13"};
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

struct Layout {
    PageConfig page;
    std::vector<FieldConfig> fields;
    std::vector<QRConfig> qrs;
    std::vector<BarcodeConfig> barcodes;
    std::vector<ImageConfig> images;
    Text vars_mode{"row"};
    bool has_leading_varline = false;
    bool has_header = false;
};

// Builds the layout from the parsed layout.json. Throws Error naming the record type and the key
// ("FieldConfig: unknown key 'fontsize'").
Layout layout_from_dict(const nlohmann::json& d);

// Reads, parses and loads a layout file. Throws Error naming the path (missing, unreadable) or the
// line and column of a JSON syntax error.
Layout load_layout_file(const std::string& path);

// Parses and loads layout text (UTF-8 JSON) as load_layout_file does; `source` names the text
// in error messages (the file's path).
Layout layout_from_json_text(std::string_view text, const std::string& source);

// ---------------------------------------------------------------------------------------------
// Building

// The longest input line (line mode) or table row (table mode: its values and delimiters) a
// build takes, in bytes: no label can show more, and holding one takes many times its size in
// memory. A longer one ends the build with an Error naming the input and its line.
inline constexpr std::size_t MAX_RECORD_BYTES = std::size_t{1} << 20;

// How far a build has come, handed to a progress callback after every page.
struct BuildProgress {
    long long pages = 0;          // pages composed so far, >= 1
    std::size_t line = 0;         // 1-based input line where the last page's record starts
    // Lines of the whole input text by a quick count of its line feeds: an estimate, which
    // other line ends (VT, FF, NEL...) can leave below `line`.
    std::size_t input_lines = 0;
    std::optional<long long> limit;  // the build's record limit, as passed to build_pdf
};
// Called on the building thread; an exception it throws ends the build like any failure.
using ProgressCallback = std::function<void(const BuildProgress&)>;

// Turns one input text into one PDF, a page per record. `delimiter`: one character, table mode
// only; `encoding`: an ICU converter name; `limit`: stop after this many records (0 or none: all);
// `progress`: told of every page, if set; `warnings`: receives the warning lines (empty:
// standard output). Writes `output_pdf` only when the whole build succeeds; throws on the first
// failure.
void build_pdf(const std::string& input_txt, const std::string& layout_path,
               const std::string& output_pdf, const std::string& delimiter = ",",
               const std::string& encoding = "utf-8", std::optional<long long> limit = std::nullopt,
               const ProgressCallback& progress = {}, const WarningSink& warnings = {});

// Draws one page's content for `record`. `events`, when given, follows every element (a check);
// null in a build. `warnings` receives the page's warning lines (empty: standard output).
void render_record(pdf::Canvas& c, const Layout& layout, const Record& record,
                   DrawEvents* events = nullptr, const WarningSink& warnings = {});

// Draws UTF-8 `text` with its baseline anchored at (x_pt, y_pt); align "left", "center" or
// "right" (exact); `max_width_pt` 0 or none: no truncation. `events` is told what was drawn.
void draw_text(pdf::Canvas& c, std::string_view text, double x_pt, double y_pt,
               double font_size = 10.0, bool bold = false, std::string_view align = "left",
               std::optional<double> max_width_pt = std::nullopt, DrawEvents* events = nullptr);

// Fills a value template: "{KEY}" is replaced by the record's value for KEY, "{{" and "}}" stand
// for literal braces, "{KEY:spec}" applies a format spec ([[fill]align][width][.precision],
// counted in code points). Throws Error naming the key the record lacks or showing a malformed
// template.
// The filled value may hold at most `max_bytes`: a longer one is an Error (the template's start,
// the limit and `reason`, e.g. ", the most a QR code holds") raised before the text grows past
// the limit. `events`, when given, is told of a key the record lacks.
std::string fill_template(std::string_view tmpl, const Record& record,
                          std::size_t max_bytes = MAX_RECORD_BYTES, const char* reason = "",
                          DrawEvents* events = nullptr);

// The most bytes any QR symbol holds (version 40-L, numeric mode): longer values cannot fit.
inline constexpr std::size_t MAX_QR_VALUE_BYTES = 7089;

// The QR error-correction levels by letter; any other letter selects "M".
inline constexpr std::array<std::string_view, 4> QR_LEVELS = {"L", "M", "Q", "H"};

// Draws a QR code for UTF-8 `value` filling the square of side size_pt with lower-left corner
// (x_pt, y_pt); `level` "L", "M", "Q" or "H"; `border` quiet zone in modules (>= 0). `events`
// is told of the symbol.
void draw_qr(pdf::Canvas& c, std::string_view value, double x_pt, double y_pt, double size_pt,
             std::string_view level = "M", int border = 2, DrawEvents* events = nullptr);

// The 12 digits of an EAN-13 value without its check digit, or none: keeps the ASCII digits of
// `val`; 12 are taken as they are, 13 lose their last; any other count gives none.
std::optional<std::string> _sanitize_ean13(std::string_view val);
// The 13 digits of `base12` followed by its check digit, or none unless it is 12 ASCII digits.
std::optional<std::string> _ean13_full_from_base12(std::string_view base12);

// Draws an EAN-13 barcode for `value` into the width_pt x height_pt box with lower-left corner
// (x_pt, y_pt) before rotation; `rotate_deg` counter-clockwise (null or empty text: 0); the
// digits line in hr_font_size points, bold when hr_bold. `events` is told of the digits.
void draw_ean13(pdf::Canvas& c, std::string_view value, double x_pt, double y_pt,
                double width_pt, double height_pt, bool human_readable = true,
                const Number& rotate_deg = Number(0.0), bool hr_bold = false,
                double hr_font_size = 6.0, DrawEvents* events = nullptr);

// Stores the picture at `path` in `doc`, or, when it cannot be opened or read, sends
// "[WARN] <what> not found: <path> (<reason>)" to `warnings` and gives none. Other failures
// (memory, broken invariants) pass through.
std::optional<pdf::PlacedImage> load_or_warn(pdf::Document& doc, const std::string& path,
                                             pdf::Alpha alpha, std::string_view what,
                                             const WarningSink& warnings);

// Draws one picture of the layout on the page; a file that cannot be opened is skipped with a
// warning line to `warnings` (empty: standard output).
void draw_image(pdf::Canvas& c, const PageConfig& page, const ImageConfig& img_cfg,
                const WarningSink& warnings = {});

// The timestamped output name: `path` without its extension, then "_" + local time as
// "%d%m%y%H%M" + ".pdf".
std::string timestamped_output_name(const std::string& path);
// The same for a given broken-down local time (for tests).
std::string timestamped_output_name(const std::string& path, const struct tm& local_time);

}  // namespace labelgen
