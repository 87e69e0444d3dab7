// The pre-flight check of the layout on its own: values the build takes as their default,
// flags written as text, elements off the page as the build makes it, barcode quiet zones,
// and pictures that only the layout's folder holds.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_detail.hpp"
#include "placement.hpp"
#include "pdf/document.hpp"
#include "symbol.hpp"
#include "pdf/images.hpp"

namespace labelgen::check_detail {

namespace {

namespace fs = std::filesystem;

// The EAN-13 module GS1 allows for retail scanning: 80 % to 200 % of the nominal 0.33 mm.
constexpr double MIN_EAN_MODULE_MM = 0.264;
constexpr double MAX_EAN_MODULE_MM = 0.66;
// Capitals lower than this are a few printer dots high (8 at 203 dpi), too few to form letters.
constexpr double MIN_CAPITAL_MM = 1.0;

// A layout text as written: quoted when it is text, else its JSON spelling; a long one cut.
std::string written(const Text& t) {
    return t.is_text ? json_quoted(echoed(t.value)) : echoed(t.value);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

// Millimetres of a length in points, to two decimals.
std::string mm_text(double pt) {
    return pdf::format_number(std::round(pt / MM_TO_PT * 100.0) / 100.0);
}

// Millimetres to three decimals, as a module's width is told.
std::string three_decimals(double v_mm) {
    return pdf::format_number(std::round(v_mm * 1000.0) / 1000.0);
}

// "1 dot", "3 dots".
std::string dots_text(int n) { return std::to_string(n) + (n == 1 ? " dot" : " dots"); }

using Box = BoxPt;

std::optional<pdf::ImageInfo> picture_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        return pdf::read_image_info(bytes, path);
    } catch (const std::exception&) {
        return std::nullopt;  // the build's warning tells of it
    }
}

class LayoutChecker {
public:
    LayoutChecker(const Layout& layout, const PageSizePt& page, const std::string& layout_path,
                  const Emit& emit)
        : layout_(layout), page_(page), path_(layout_path), emit_(emit) {}

    LayoutFindings run() {
        unknown_values();
        text_flags();
        geometry();
        printable_sizes();
        barcodes_on_dots();
        pictures_beside_layout();
        return std::move(found_);
    }

private:
    void report(ElementKind kind, std::size_t index, std::string code, std::string message,
                Severity severity = Severity::Warning) {
        Finding f;
        f.severity = severity;
        f.code = std::move(code);
        f.file = path_;
        f.element = kind;
        f.index = index;
        if (kind != ElementKind::None) f.name = element_name(layout_, kind, index);
        f.message = std::move(message);
        emit_(f);
    }

    // `value` of `key` is none of `meanings`: the build takes it as `taken`.
    void unknown_value(ElementKind kind, std::size_t index, const char* key, const Text& value,
                       const std::vector<std::string_view>& meanings, const std::string& taken) {
        if (value.is_text &&
            std::find(meanings.begin(), meanings.end(), value.value) != meanings.end()) {
            return;
        }
        std::string listed;
        std::optional<std::string> meant;
        std::size_t i = 0;
        for (std::string_view m : meanings) {
            if (i > 0) listed += i + 1 == meanings.size() ? " and " : ", ";
            ++i;
            listed += json_quoted(m);
            if (value.is_text && lower_ascii(value.value) == lower_ascii(m)) meant = m;
        }
        // A spelling of another country ("centre") or a slip of the pen; a picture anchored at
        // a corner that is not there ("top-right") means the left corner of that side.
        std::string note;
        if (!meant && value.is_text && value.value.size() >= 3) {
            const std::vector<std::string> near = closest_keys(
                value.value, std::vector<std::string>(meanings.begin(), meanings.end()));
            if (!near.empty()) meant = near.front();
        }
        if (!meant && value.is_text && kind == ElementKind::Picture) {
            const std::string lower = lower_ascii(value.value);
            if (lower.find("top") != std::string::npos) meant = "top-left";
            if (lower.find("bottom") != std::string::npos) meant = "bottom-left";
            if (meant && (lower.find("right") != std::string::npos ||
                          lower.find("cent") != std::string::npos)) {
                note = " x_mm places the picture's left edge, whichever side it is for";
            }
        }
        std::string message = std::string(key) + " " + written(value) + " has no meaning, so " +
                              taken + "; the values are " + listed;
        if (meant) message += " (did you mean " + json_quoted(*meant) + "?" + note + ")";
        report(kind, index, "unknown_value", std::move(message));
    }

    void unknown_values() {
        const Text& orientation = layout_.page.orientation;
        if (!orientation.is_null) {
            unknown_value(ElementKind::None, 0, "page orientation", orientation,
                          {"portrait", "landscape"}, "the page is made portrait");
        }
        for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
            unknown_value(ElementKind::Field, i, "align", layout_.fields[i].align,
                          {"left", "center", "right"}, "the text is left-aligned");
        }
        for (std::size_t i = 0; i < layout_.qrs.size(); ++i) {
            unknown_value(ElementKind::QR, i, "error_correction",
                          layout_.qrs[i].error_correction, {QR_LEVELS.begin(), QR_LEVELS.end()},
                          "level " + std::string(QR_DEFAULT_LEVEL) + " is used");
        }
        for (std::size_t i = 0; i < layout_.barcodes.size(); ++i) {
            const BarcodeConfig& bc = layout_.barcodes[i];
            const Text& type = bc.type;
            // Compared by their letters and digits alone: "Code 128", "GS1_128", "ITF-14".
            auto letters = [](std::string_view v) {
                std::string out;
                for (char ch : lower_ascii(v)) {
                    if (ch != '-' && ch != '_' && ch != ' ') out += ch;
                }
                return out;
            };
            const SymbologyInfo* drawn = find_symbology(bc.symbology);
            if (!drawn) continue;  // the load refuses it
            const SymbologyInfo* named = nullptr;
            for (const SymbologyInfo& s : symbologies()) {
                if (type.is_text && letters(type.value) == letters(s.key)) named = &s;
            }
            // "EAN13" is also what a layout without the key holds: no word of it.
            if (named == drawn || (named && named->id == Symbology::Ean13)) continue;
            const bool ean13 = drawn->id == Symbology::Ean13;
            if (named && ean13) {
                report(ElementKind::Barcode, i, "unknown_value",
                       "type " + written(type) +
                           " is not consulted; add \"symbology\": \"" +
                           std::string(named->key) + "\" (the barcode is drawn as an EAN-13)");
            } else if (ean13) {
                report(ElementKind::Barcode, i, "unknown_value",
                       "type " + written(type) +
                           " is not drawn: without \"symbology\" a barcode is an EAN-13, whose "
                           "value must clean to 12 or 13 digits; \"symbology\" takes " +
                           symbology_values());
            } else {
                report(ElementKind::Barcode, i, "unknown_value",
                       "type " + written(type) + " is not consulted: the barcode is drawn as " +
                           std::string(drawn->name) + " (\"symbology\": \"" +
                           std::string(drawn->key) + "\")");
            }
        }
        for (std::size_t i = 0; i < layout_.images.size(); ++i) {
            unknown_value(ElementKind::Picture, i, "anchor", layout_.images[i].anchor,
                          {"bottom-left", "top-left"},
                          "y_mm is measured from the bottom edge to the picture's bottom");
        }
        // Only "row" has a meaning of its own; any other text takes the VAR fields from the
        // file's first line, which a slip of the pen for "row" never means.
        const Text& mode = layout_.vars_mode;
        if (layout_.has_header && mode.is_text) {
            const std::string lower = lower_ascii(mode.value);
            const bool row_mode = lower == "row";
            const bool near_row =
                lower.find("row") != std::string::npos || lower == "rw" || lower == "ro" ||
                (lower.size() == 3 &&
                 (lower[0] == 'r') + (lower[1] == 'o') + (lower[2] == 'w') == 2);
            if (!row_mode && near_row) {
                report(ElementKind::None, 0, "unknown_value",
                       "vars_mode " + written(mode) +
                           " is not \"row\", so every record's VAR fields come from the file's "
                           "first line, not from its own row (did you mean \"row\"?)");
            }
        }
    }

    // A flag is true for any text but "": "false" written in quotes is true.
    void text_flags() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const nlohmann::json d = nlohmann::json::parse(text.str(), nullptr, false);
        if (!d.is_object()) return;
        auto look = [&](const nlohmann::json& obj, const char* key, ElementKind kind,
                        std::size_t index) {
            if (!obj.is_object()) return;
            const auto it = obj.find(key);
            if (it == obj.end() || !it->is_string()) return;
            const std::string& s = it->get_ref<const std::string&>();
            const std::string lower = lower_ascii(s);
            const bool reads_false = lower == "false" || lower == "no" || lower == "0" ||
                                     lower == "off" || lower == "n" || lower == "f";
            if (!reads_false) return;
            report(kind, index, "unknown_value",
                   std::string(key) + " is the text " + json_quoted(echoed(s)) +
                       ", which counts as true (every text but \"\" does): write false "
                       "without quotes");
        };
        look(d, "has_header", ElementKind::None, 0);
        look(d, "has_leading_varline", ElementKind::None, 0);
        auto each = [&](ElementKind kind, const char* key) {
            const ElementKindNames& names = names_of(kind);
            const auto l = d.find(names.list);
            if (l != d.end() && !l->is_null()) {
                if (!l->is_array()) return;
                for (std::size_t i = 0; i < l->size(); ++i) look((*l)[i], key, kind, i);
            } else if (!names.single.empty()) {
                const auto one = d.find(names.single);
                if (one != d.end()) look(*one, key, kind, 0);
            }
        };
        each(ElementKind::Field, "bold");
        each(ElementKind::Field, "uppercase");
        each(ElementKind::Barcode, "human_readable");
        each(ElementKind::Picture, "keep_aspect");
    }

    // ------------------------------------------------------------------------------------------
    // Geometry, in the page's points from its lower-left corner

    std::string page_text() const {
        return mm_text(page_.width_pt) + " × " + mm_text(page_.height_pt) + " mm";
    }

    // Why the document's page is not the layout's width by its height, when it is turned (on a
    // printer's dots its sides may be a fraction of a dot longer: not turned for that).
    std::string orientation_note() const {
        if (std::abs(page_.width_pt - W_) <= std::abs(page_.width_pt - H_)) return "";
        const bool landscape = layout_.page.orientation.is_text &&
                               layout_.page.orientation.value == "landscape";
        return "; the layout's " + mm_text(W_) + " × " + mm_text(H_) + " mm page is built as " +
               page_text() +
               (landscape ? " because \"orientation\" is \"landscape\" (the longer side across)"
                          : " because \"orientation\" is not \"landscape\" (the shorter side "
                            "across)");
    }

    std::string edges_crossed(const Box& b) const {
        std::vector<const char*> edges;
        if (b.x0 < -EDGE_SLACK_PT) edges.push_back("left");
        if (b.x1 > page_.width_pt + EDGE_SLACK_PT) edges.push_back("right");
        if (b.y0 < -EDGE_SLACK_PT) edges.push_back("bottom");
        if (b.y1 > page_.height_pt + EDGE_SLACK_PT) edges.push_back("top");
        std::string out;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (i > 0) out += i + 1 == edges.size() ? " and " : ", ";
            out += edges[i];
        }
        return out;
    }

    bool on_page(const Box& b) const { return edges_crossed(b).empty(); }

    std::string box_text(const Box& b) const {
        const std::string x = std::abs(b.x1 - b.x0) < EDGE_SLACK_PT
                                  ? mm_text(b.x0)
                                  : mm_text(b.x0) + " to " + mm_text(b.x1);
        return "x " + x + " mm, y " + mm_text(b.y0) + " to " + mm_text(b.y1) + " mm";
    }

    void off_page(ElementKind kind, std::size_t index, const Box& b, const char* what) {
        const std::string edges = edges_crossed(b);
        if (edges.empty()) return;
        found_.off_page.insert({kind, index});
        const bool wholly = b.x1 <= EDGE_SLACK_PT || b.y1 <= EDGE_SLACK_PT ||
                            b.x0 >= page_.width_pt - EDGE_SLACK_PT ||
                            b.y0 >= page_.height_pt - EDGE_SLACK_PT;
        // A text's anchor is a point: which way its text runs from there depends on the text.
        const bool point = std::abs(b.x1 - b.x0) < EDGE_SLACK_PT;
        report(kind, index, "off_page",
               std::string(point    ? "lies off the page"
                           : wholly ? "lies wholly off the page"
                                    : "lies partly off the page") +
                   ", past its " + edges + " edge: " + what + " " + box_text(b) +
                   " (from the lower-left corner), the page " + page_text() +
                   orientation_note());
    }

    struct Placed {
        ElementKind kind;
        std::size_t index;
        Box box;
    };
    // A barcode's quiet zones on the page.
    struct Zones {
        std::size_t index;
        Box left, right;
        BarsGeometry geometry;
    };

    // Each element as the build places it, told when it falls off the page, in painting order;
    // then the quiet zones of the barcodes, against the page and the boxes of the others.
    void geometry() {
        try {
            W_ = mm(layout_.page.width_mm.get("PageConfig 'width_mm'"));
            H_ = mm(layout_.page.height_mm.get("PageConfig 'height_mm'"));
            M_ = mm(layout_.page.margin_mm.get("PageConfig 'margin_mm'"));
        } catch (const Error&) {
            return;  // every record reports it
        }
        if (!layout_.page.background_image.value.empty()) {
            off_page(ElementKind::Background, 0, Box{0.0, 0.0, W_, H_}, "it is stretched over");
        }
        for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
            measured(ElementKind::Field, i, [&] { field_on_page(i); });
        }
        std::vector<Placed> boxes;
        std::vector<Zones> zones;
        for (std::size_t i = 0; i < layout_.qrs.size(); ++i) {
            measured(ElementKind::QR, i, [&] { qr_on_page(i, boxes); });
        }
        for (std::size_t i = 0; i < layout_.barcodes.size(); ++i) {
            measured(ElementKind::Barcode, i, [&] { barcode_on_page(i, boxes, zones); });
        }
        for (std::size_t i = 0; i < layout_.images.size(); ++i) {
            measured(ElementKind::Picture, i, [&] { picture_on_page(i, boxes); });
        }
        for (const Zones& z : zones) quiet_zones(z, boxes);
    }

    // An element with a length that is not a number is left out: its records report it.
    template <typename Measure>
    void measured(ElementKind kind, std::size_t index, Measure&& measure) {
        try {
            measure();
        } catch (const Error&) {
            found_.broken.insert({kind, index});
        }
    }

    void field_on_page(std::size_t i) {
        const FieldConfig& f = layout_.fields[i];
        const auto [x, y] = field_anchor(f, H_, M_);
        const double size = f.font_size.get("FieldConfig 'font_size'");
        if (!f.max_width_mm.truthy()) {
            // The baseline up to the capital height.
            const Box line = text_box(x, y, 0.0, size);
            off_page(ElementKind::Field, i, Box{x, y, x, line.y1},
                     "its anchor point (the baseline up to the capital height) is at");
            return;
        }
        const double w = mm(f.max_width_mm.get("FieldConfig 'max_width_mm'"));
        // The widest text the field can print: how far its values reach depends on them, so a
        // quiet zone is not tested against it.
        const Box line = text_box(text_start(x, w, f.align.value), y, w, size);
        off_page(ElementKind::Field, i, Box{line.x0, y, line.x1, line.y1},
                 "its box, max_width_mm across, is");
    }

    void qr_on_page(std::size_t i, std::vector<Placed>& boxes) {
        const QRConfig& q = layout_.qrs[i];
        q.border.get("QRConfig 'border'");
        const Box b = qr_square(q, M_).box();
        off_page(ElementKind::QR, i, b, "its square is");
        boxes.push_back({ElementKind::QR, i, b});
    }

    void barcode_on_page(std::size_t i, std::vector<Placed>& boxes, std::vector<Zones>& zones) {
        const BarcodeConfig& bc = layout_.barcodes[i];
        const BarcodePlacement p = barcode_placement(bc, M_, dots_or_none());
        // The digits' baseline hangs below the bars; digits have no descenders.
        Box local = p.bars();
        const SymbologyInfo* drawn = find_symbology(bc.symbology);
        if (bc.human_readable && !(drawn && drawn->matrix)) local.y0 = -mm(EAN_DIGITS_DROP_MM);
        const Box b = p.frame.bounds(local);
        off_page(ElementKind::Barcode, i, b,
                 bc.human_readable ? "its bars and digits are" : "its bars are");
        boxes.push_back({ElementKind::Barcode, i, b});
        // A symbology whose width varies with the value has its quiet zones measured per record
        // (symbol_drawn); a matrix symbol holds its own.
        if (drawn && (drawn->matrix || drawn->fixed_modules == 0)) return;
        zones.push_back(
            {i, p.frame.bounds(p.quiet_left()), p.frame.bounds(p.quiet_right()), p.geometry});
    }

    void picture_on_page(std::size_t i, std::vector<Placed>& boxes) {
        const ImageConfig& img = layout_.images[i];
        std::optional<pdf::ImageInfo> info;
        if (img.keep_aspect) {
            info = picture_size(img.file.value);
            if (!info) return;  // not drawn: the build warns of it
        }
        const Box b = picture_rect(img, H_, M_, info ? &*info : nullptr).box();
        off_page(ElementKind::Picture, i, b, "it is drawn at");
        boxes.push_back({ElementKind::Picture, i, b});
    }

    void quiet_zones(const Zones& z, const std::vector<Placed>& boxes) {
        const std::size_t index = z.index;
        // Only a barcode that lies on the page is told of its quiet zone: one off the page has
        // been reported already.
        const auto own = std::find_if(boxes.begin(), boxes.end(), [&](const Placed& p) {
            return p.kind == ElementKind::Barcode && p.index == index;
        });
        if (own == boxes.end() || !on_page(own->box)) return;
        for (const auto& [side, zone] : {std::pair{"left", z.left}, std::pair{"right", z.right}}) {
            const bool left = side == std::string_view("left");
            const std::string edges = edges_crossed(zone);
            if (!edges.empty()) {
                report(ElementKind::Barcode, index, "quiet_zone",
                       std::string("the quiet zone ") + side + " of the bars (" +
                           pdf::format_number(left ? z.geometry.quiet_left
                                                   : z.geometry.quiet_right) +
                           " modules) falls off the page, past its " + edges + " edge: " +
                           box_text(zone) + ", the page " + page_text() +
                           "; scanners may not read the barcode");
                continue;
            }
            // What ink comes into it depends on what each record draws (InkChecker).
            found_.quiet_zones.push_back({index, left, zone.x0, zone.y0, zone.x1, zone.y1});
        }
    }

    static bool is_ean13(const BarcodeConfig& bc) {
        const SymbologyInfo* s = find_symbology(bc.symbology);
        return !s || s->id == Symbology::Ean13;
    }

    // With a printer resolution, the size each barcode prints at on the printer's dots: its
    // module in dots and millimetres and its GS1 magnification, a warning outside the 80 % to
    // 200 % that scanners are made for, or one when its turn keeps it off the dots.
    // (EAN-13's; the other symbologies' modules are judged per record, once their symbol is
    // made, as most of their widths vary with the value.)
    void barcodes_on_dots() {
        const DotGrid grid = dots_or_none();
        if (!grid.on()) return;
        const double dot = grid.dot;
        const std::string dpi = pdf::format_number(72.0 / dot);
        for (std::size_t i = 0; i < layout_.barcodes.size(); ++i) {
            if (!is_ean13(layout_.barcodes[i])) continue;
            BarcodePlacement p;
            try {
                p = barcode_placement(layout_.barcodes[i], M_, grid);
            } catch (const Error&) {
                continue;  // its records report it
            }
            if (p.cannot_snap()) {
                report(ElementKind::Barcode, i, "barcode_off_dots",
                       "turned " + pdf::format_number(p.rot) +
                           "°, its bars cannot be put on the printer's dots (" + dpi +
                           " dpi; only 0°, 90°, 180° and 270° can): modules of " +
                           pdf::format_number(std::round(p.module_pt() / dot * 100.0) / 100.0) +
                           " dots, which the driver prints unevenly");
                continue;
            }
            const double module_mm = p.module_pt() / MM_TO_PT;
            const double magnification = module_mm / EAN_NOMINAL_MODULE_MM * 100.0;
            std::string message =
                "on the printer's dots (" + dpi + " dpi): modules of " +
                dots_text(p.module_dots) + ", " + three_decimals(module_mm) +
                " mm, GS1 magnification " + pdf::format_number(std::round(magnification)) +
                " %, the bars " + mm_text(p.rect.width) + " mm wide";
            // The dots a module needs to lie within GS1's range, and the box that gives them;
            // none at a resolution whose dot is wider than that range.
            const double dot_mm = dot / MM_TO_PT;
            const int low = static_cast<int>(std::ceil(EAN_MIN_MODULE_MM / dot_mm - 1e-9));
            const int high = static_cast<int>(std::floor(EAN_MAX_MODULE_MM / dot_mm + 1e-9));
            auto instead = [&](int dots) {
                if (low > high) return std::string("; no whole number of dots lies within it");
                const double percent = dots * dot_mm / EAN_NOMINAL_MODULE_MM * 100.0;
                return "; a box of " + mm_text(dots * EAN_MODULES * dot) + " mm (" +
                       dots_text(dots) + " a module) prints at " +
                       pdf::format_number(std::round(percent)) + " %";
            };
            const bool below = module_mm < EAN_MIN_MODULE_MM - 1e-9;
            if (below || module_mm > EAN_MAX_MODULE_MM + 1e-9) {
                report(ElementKind::Barcode, i, "barcode_magnification",
                       message +
                           (below ? ": below the 80 % scanners are made for"
                                  : ": above the 200 % scanners are made for") +
                           instead(below ? low : high));
            } else {
                report(ElementKind::Barcode, i, "printed_size", std::move(message),
                       Severity::Note);
            }
        }
    }

    // ------------------------------------------------------------------------------------------
    // Sizes a label printer cannot hold

    // An EAN-13 module (a 95th of the bars' width) outside the range GS1 allows, from 80 % to
    // 200 % of the nominal 0.33 mm; and text whose capitals are under 1 mm high, which a
    // printer's dots do not form into letters. Short bars are common on small labels and scan.
    void printable_sizes() {
        // With a printer resolution the module printed on its dots is told instead
        // (barcodes_on_dots), as that is the size the printer makes.
        const bool on_dots = dots_or_none().on();
        for (std::size_t i = 0; i < layout_.barcodes.size() && !on_dots; ++i) {
            if (!is_ean13(layout_.barcodes[i])) continue;
            double width = 0.0;
            try {
                width = layout_.barcodes[i].width_mm.get("BarcodeConfig 'width_mm'");
            } catch (const Error&) {
                continue;  // its records report it
            }
            const double module = width / EAN_MODULES;
            const bool small = module < MIN_EAN_MODULE_MM - 1e-9;
            if (!small && module <= MAX_EAN_MODULE_MM + 1e-9) continue;
            const double bound = small ? MIN_EAN_MODULE_MM : MAX_EAN_MODULE_MM;
            report(ElementKind::Barcode, i, "barcode_module_size",
                   "modules of " + pdf::format_number(std::round(module * 1000.0) / 1000.0) +
                       " mm (" + pdf::format_number(width) + " mm across 95 modules) are " +
                       (small ? "below the smallest" : "above the largest") +
                       " GS1 allows, " + pdf::format_number(bound) + " mm (" +
                       (small ? "80" : "200") + " % of 0.33 mm)" +
                       (small ? ": scanners may not read the barcode; make it at least "
                              : ": scanners may not take it in whole; make it at most ") +
                       pdf::format_number(bound * EAN_MODULES) + " mm wide");
        }
        for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
            double size = 0.0;
            try {
                size = layout_.fields[i].font_size.get("FieldConfig 'font_size'");
            } catch (const Error&) {
                continue;
            }
            const double capitals_mm = TEXT_ASCENT * size / MM_TO_PT;
            if (size <= 0.0 || capitals_mm >= MIN_CAPITAL_MM) continue;
            const double least = std::ceil(MIN_CAPITAL_MM * MM_TO_PT / TEXT_ASCENT * 10.0) / 10.0;
            report(ElementKind::Field, i, "text_size",
                   "capitals " + pdf::format_number(std::round(capitals_mm * 100.0) / 100.0) +
                       " mm high (font_size " + pdf::format_number(size) +
                       ") are below 1 mm: a label printer does not form letters that small; a "
                       "font_size of " + pdf::format_number(least) +
                       " or more keeps them 1 mm high");
        }
    }

    // A relative picture path is opened from the working folder; a layout kept elsewhere with
    // its pictures beside it finds none of them unless the build runs in its folder.
    void pictures_beside_layout() {
        const fs::path layout_dir = fs::path(path_).parent_path();
        auto look = [&](ElementKind kind, std::size_t index, const std::string& file) {
            if (file.empty()) return;
            const fs::path p(file);
            std::error_code ec;
            if (p.is_absolute() || fs::exists(p, ec)) return;
            const fs::path beside = layout_dir / p;
            if (layout_dir.empty() || !fs::is_regular_file(beside, ec)) return;
            found_.picture_hints[{kind, index}] =
                "; it is beside the layout, as " + beside.string() +
                ", but the build opens relative paths from the folder it runs in: start it in " +
                (layout_dir.string()) + " or give the full path";
        };
        look(ElementKind::Background, 0, layout_.page.background_image.value);
        for (std::size_t i = 0; i < layout_.images.size(); ++i) {
            look(ElementKind::Picture, i, layout_.images[i].file.value);
        }
    }

    // The printer's dots, on which the codes are placed; none without a resolution or when the
    // key is not a number (every record reports that).
    DotGrid dots_or_none() const {
        try {
            return printer_grid(layout_);
        } catch (const Error&) {
            return {};
        }
    }

    const Layout& layout_;
    const PageSizePt& page_;
    const std::string& path_;
    const Emit& emit_;
    LayoutFindings found_;
    double W_ = 0.0;  // the layout's page and margin, in points
    double H_ = 0.0;
    double M_ = 0.0;
};

}  // namespace

std::string shown_name(ElementKind kind, std::string_view name) {
    const bool file = kind == ElementKind::Picture || kind == ElementKind::Background;
    return echoed(name, file ? ECHOED_PATH_CHARS : ECHOED_CHARS);
}

LayoutFindings check_layout(const Layout& layout, const PageSizePt& page,
                            const std::string& layout_path, const Emit& emit) {
    return LayoutChecker(layout, page, layout_path, emit).run();
}

}  // namespace labelgen::check_detail
