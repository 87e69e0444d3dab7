// The pre-flight check: runs the build's record loop and page composer on a document that
// writes nothing, turns each error and noteworthy event into a finding, and writes the report.
#include "check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_detail.hpp"
#include "drawing.hpp"
#include "input.hpp"
#include "page_pipeline.hpp"
#include "pdf/document.hpp"
#include "placement.hpp"
#include "records.hpp"
#include "run_listener.hpp"
#include "symbol.hpp"

namespace labelgen {

std::string check_detail::json_quoted(std::string_view s) {
    // A text of well-formed UTF-8 without a quote, a backslash or a control character is
    // written as it is: the text cut on a quarter of U1's records is quoted in its message,
    // and the library's writer took 3 % of the check's reading thread for it.
    const bool as_it_is =
        std::none_of(s.begin(), s.end(),
                     [](char c) {
                         return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
                     }) &&
        utf8::find_invalid(s) == utf8::npos;
    if (as_it_is) {
        std::string out;
        out.reserve(s.size() + 2);
        out += '"';
        out += s;
        out += '"';
        return out;
    }
    return nlohmann::json(std::string(s)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

namespace {

// Modules smaller than this are hard for common scanners to resolve on printed labels.
constexpr double MIN_QR_MODULE_MM = 0.25;
// The fewest printer dots a QR module is told as scannable with.
constexpr int MIN_QR_MODULE_DOTS = 4;
// Values longer than this are cut in the text report (the JSON report keeps them whole).
constexpr std::size_t VALUE_EXCERPT_CHARS = 60;
// Characters listed at most in a "cannot show" finding.
constexpr std::size_t MAX_LISTED_CHARS = 10;

std::string plural(std::size_t n, std::string_view word) {
    return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::string hex_code_point(char32_t cp) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string digits;
    for (; cp != 0 || digits.size() < 4; cp >>= 4) digits.insert(digits.begin(), HEX[cp & 15]);
    return "U+" + digits;
}

// `v` rounded down to two decimals: a module just under the limit never reads as the limit.
std::string two_decimals_down(double v) {
    const double cents = std::floor(v * 100.0);
    const auto whole = static_cast<long long>(cents / 100.0);
    const auto rest = static_cast<int>(cents - static_cast<double>(whole) * 100.0);
    return std::to_string(whole) + "." + (rest < 10 ? "0" : "") + std::to_string(rest);
}

using check_detail::json_quoted;

using Emit = std::function<void(const Finding&)>;
using InkFound = check_detail::InkChecker::Found;

// What the ink check of one record's page is told of its drawing: the drawing hooks, followed
// as RecordChecker follows them, on the thread that draws the page (the check's own, or a
// worker of the pipeline, whose findings are then handed over with the page).
class InkFollower {
public:
    InkFollower(const Layout& layout, const check_detail::LayoutFindings& hints)
        : ink_(layout, hints) {}

    void begin_record() {
        kind_ = ElementKind::None;
        index_ = 0;
        value_.reset();
        ink_.begin_record();
    }
    void element(ElementKind kind, std::size_t index) {
        kind_ = kind;
        index_ = index;
        value_.reset();
    }
    void value_resolved(std::string_view value) { value_ = std::string(value); }
    void text_drawn(std::string_view text, std::string_view drawn) {
        if (kind_ != ElementKind::Field) return;
        shown_ = text.substr(0, prefix_bytes(text, drawn.size()));
        drawn_ = drawn;
        extents_.clear();
    }
    void text_extents(std::span<const CharExtent> extents) {
        if (kind_ == ElementKind::Field) extents_.assign(extents.begin(), extents.end());
    }
    void text_placed(double x_pt, double y_pt, double width_pt, double font_size) {
        if (kind_ != ElementKind::Field || width_pt <= 0.0) return;
        ink_.text(index_, shown_, drawn_, extents_, x_pt, y_pt, font_size, value_);
    }
    void barcode_drawn(std::string_view full_code) {
        if (!full_code.empty()) ink_.barcode(index_, value_);
    }
    void symbol_drawn(const DrawnSymbol& symbol) { ink_.barcode(index_, value_, &symbol); }
    void picture_placed(const PlacedRect& rect) {
        if (kind_ == ElementKind::Picture) ink_.picture(index_, rect);
    }
    void qr_drawn(int modules, int border, bool drawn) {
        if (drawn) ink_.qr(index_, modules, border, value_);
    }
    void finish(const std::function<void(const InkFound&)>& report) { ink_.finish(report); }
    void release() { ink_.release(); }

private:
    check_detail::InkChecker ink_;
    ElementKind kind_ = ElementKind::None;
    std::size_t index_ = 0;
    std::optional<std::string> value_;
    std::string shown_;  // the text field's text as draw_text kept it, and its WinAnsi bytes
    std::string drawn_;
    std::vector<CharExtent> extents_;  // its code points' places, when embedded fonts drew it
};

// Follows one record through the composer and reports what it meets.
class RecordChecker final : public RunListener {
public:
    // `emit` takes the findings of this record's own values; `per_cause` those that any record
    // would give alike. `shape` tells the keys a record holds, `hints` what to add to a
    // picture's warning.
    RecordChecker(const Layout& layout, const PageSizePt& page, const std::string& input,
                  const Emit& emit, const Emit& per_cause, const check_detail::InputShape& shape,
                  const check_detail::LayoutFindings& hints)
        : layout_(layout),
          page_(page),
          input_(input),
          emit_(emit),
          per_cause_(per_cause),
          shape_(shape),
          hints_(hints),
          ink_(layout, hints),
          values_{std::vector<Seen>(layout.fields.size()), std::vector<Seen>(layout.qrs.size()),
                  std::vector<Seen>(layout.barcodes.size())} {}

    // In the report for people, findings of one record's value are gathered over the records
    // into `groups`, one line for each element and code; else each goes out as it is met.
    void gather_records(check_detail::RecordGatherer* groups) { groups_ = groups; }

    // `ink_found`: what the page hides, found where it was drawn (a worker of the pipeline);
    // none: found here, as the hooks are told.
    void begin_record(const Record& record, const std::vector<InkFound>* ink_found = nullptr) {
        record_ = &record;
        kind_ = ElementKind::None;
        index_ = 0;
        resolved_ = false;
        missing_key_.reset();
        ink_found_ = ink_found;
        if (!ink_found_) ink_.begin_record();
    }
    void end_record() {
        report_hidden();
        record_ = nullptr;
        kind_ = ElementKind::None;
    }

    void element(ElementKind kind, std::size_t index) override {
        kind_ = kind;
        index_ = index;
        resolved_ = false;
        missing_key_.reset();
        if (!ink_found_) ink_.element(kind, index);
    }

    void value_resolved(std::string_view value) override {
        value_.assign(value);
        resolved_ = true;
        if (!ink_found_) ink_.value_resolved(value);
        if (kind_ == ElementKind::Barcode && value.empty() && !missing_key_) barcode_empty();
        if (kind_ == ElementKind::Field) doubled_affix(value);
        if (Seen* seen = seen_of(kind_, index_)) {
            seen->resolved = true;
            if (!value.empty()) seen->filled = true;
        }
    }

    // A template that names it fails next (element_failed); a field prints empty.
    void key_missing(std::string_view key) override {
        missing_key_ = std::string(key);
        if (Seen* seen = seen_of(kind_, index_)) seen->key_missing = true;
        // A template fails, and is reported so; a header read with the wrong delimiter is the
        // one cause of every missing key, and is reported so.
        if (uses_template() || shape_.header_misread()) return;
        const char* effect = kind_ == ElementKind::Field ? "The field prints empty on every label"
                             : kind_ == ElementKind::QR  ? "No QR code is printed"
                                                         : "No barcode is printed";
        std::string message = check_detail::not_a_key(key, shape_) + suggestion(key);
        message += message.ends_with('?') ? " " : ". ";
        report(Severity::Warning, "unknown_key", message + effect, true);
    }

    // Some element named a key that a record lacked.
    bool keys_missing() const {
        for (const std::vector<Seen>& list : values_) {
            for (const Seen& seen : list) {
                if (seen.key_missing) return true;
            }
        }
        return false;
    }

    // Once the records are read: the elements whose value was empty on every one of them.
    void report_empty_everywhere(std::size_t records) {
        if (records == 0) return;
        const ElementKind kinds[] = {ElementKind::Field, ElementKind::QR, ElementKind::Barcode};
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t i = 0; i < values_[k].size(); ++i) {
                const Seen& seen = values_[k][i];
                // A key no record has, or a value that never resolved, is reported already.
                if (!seen.resolved || seen.filled || seen.key_missing) continue;
                if (shape_.lines_without_commas() && names_comma_field(kinds[k], i)) continue;
                Finding f;
                f.severity = Severity::Warning;
                f.code = "empty_everywhere";
                f.file = input_;
                f.element = kinds[k];
                f.index = i;
                f.name = element_name(layout_, kinds[k], i);
                f.message = std::string("the value is empty on ") +
                            (records == 1 ? "the one record" : "every one of the " +
                                                                   std::to_string(records) +
                                                                   " records") +
                            (kinds[k] == ElementKind::Field   ? ": the field prints empty"
                             : kinds[k] == ElementKind::QR    ? ": no QR code is printed"
                                                              : ": no barcode is printed");
                emit_(f);
            }
        }
    }

    bool element_failed(std::exception_ptr error) override {
        try {
            std::rethrow_exception(std::move(error));
        } catch (const Error& e) {
            record_failed(e);
            return true;
        } catch (...) {
            // Not bad input but a broken invariant or exhausted memory: the page ends here, as
            // in a build, and record_failed reports it from the page loop.
            return false;
        }
    }

    // The same error on every record is one cause (a template naming a key no record has, a
    // layout number that is not a number): given once, with the records it stopped.
    void record_failed(const std::exception& e) {
        std::string message = describe_failure(e).message;
        if (missing_key_ && uses_template()) {
            message += suggestion(*missing_key_);
        }
        // An error after the value was resolved may be of the value (a QR code over capacity)
        // unless the layout's numbers for the element are at fault.
        const bool same_for_every_record =
            !resolved_ || hints_.broken.contains({kind_, index_});
        report(Severity::Error, "record", std::move(message), same_for_every_record);
    }

    // Only text fields tell what they drew: the digits under a barcode and the footer are the
    // engine's own text.
    void text_drawn(std::string_view text, std::string_view drawn,
                    std::size_t chars_lost) override {
        if (!ink_found_) ink_.text_drawn(text, drawn);
        // Most texts are drawn whole, every character shown: nothing to tell of.
        if (chars_lost == 0 && drawn.find('?') == std::string_view::npos) return;
        const std::string_view shown = text.substr(0, prefix_bytes(text, drawn.size()));
        if (chars_lost > 0) {
            report(Severity::Warning, "text_truncated",
                   "cut by max_width_mm: " + std::to_string(chars_lost) + " of " +
                       plural(drawn.size() + chars_lost, "character") + " lost, prints " +
                       json_quoted(shown),
                   false, static_cast<double>(chars_lost));
        }
        report_unshowable(shown, drawn);
    }

    void text_extents(std::span<const CharExtent> extents) override {
        if (!ink_found_) ink_.text_extents(extents);
    }

    // A text field's text that runs off the page: the same edge on many records is one cause
    // (a field placed too near it), given once with those records.
    void text_placed(double x_pt, double y_pt, double width_pt, double font_size) override {
        if (kind_ != ElementKind::Field || width_pt <= 0.0) return;
        // From the descenders up to the capitals.
        const BoxPt line = text_box(x_pt, y_pt, width_pt, font_size);
        if (!ink_found_) ink_.text_placed(x_pt, y_pt, width_pt, font_size);
        if (hints_.off_page.contains({kind_, index_})) return;  // its anchor is told already
        std::vector<const char*> edges;
        if (line.x0 < -EDGE_SLACK_PT) edges.push_back("left");
        if (line.x1 > page_.width_pt + EDGE_SLACK_PT) edges.push_back("right");
        if (y_pt < -EDGE_SLACK_PT) edges.push_back("bottom");
        if (line.y1 > page_.height_pt + EDGE_SLACK_PT) edges.push_back("top");
        if (edges.empty()) return;
        std::string which;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (i > 0) which += " and ";
            which += edges[i];
        }
        report(Severity::Warning, "off_page",
               std::string("the text runs off the page, past its ") + which + " edge (the page is " +
                   pdf::format_number(std::round(page_.width_pt / MM_TO_PT * 100.0) / 100.0) +
                   " × " +
                   pdf::format_number(std::round(page_.height_pt / MM_TO_PT * 100.0) / 100.0) +
                   " mm)",
               true);
    }

    void barcode_drawn(std::string_view value, std::string_view digits,
                       std::string_view full_code) override {
        if (!ink_found_) ink_.barcode_drawn(full_code);
        if (barcode_data(value, digits, full_code)) return;
        if (full_code.empty()) {
            report(Severity::Warning, "barcode_digits",
                   "value has " + plural(digits.size(), "digit") +
                       ", not 12 or 13: no barcode is printed" + digits_cause(digits.size()));
        } else if (digits.size() == 13 && digits[12] != full_code[12]) {
            report(Severity::Warning, "barcode_check_digit",
                   std::string("check digit ") + digits[12] + " is wrong: the barcode prints " +
                       std::string(full_code));
        }
    }

    void picture_placed(const PlacedRect& rect) override {
        if (!ink_found_) ink_.picture_placed(rect);
    }

    // A symbology other than EAN-13: its ink, and its module against the least its scanners
    // are made for (on the printer's dots, the module those print).
    void symbol_drawn(const DrawnSymbol& symbol) override {
        if (!ink_found_) ink_.symbol_drawn(symbol);
        const SymbologyInfo* info = find_symbology(Text{std::string(symbol.symbology)});
        if (!info) return;
        const BarcodePlacement& p = symbol.placed;
        const double module_mm = p.module_pt() / MM_TO_PT;
        if (module_mm >= info->min_module_mm - 1e-9) return;
        const std::string modules =
            info->matrix ? std::to_string(symbol.modules) + " x " + std::to_string(symbol.rows) +
                               " modules"
                         : std::to_string(symbol.modules) + " modules across " +
                               pdf::format_number(std::round(p.rect.width / MM_TO_PT * 100.0) /
                                                  100.0) +
                               " mm";
        const std::string dots =
            p.on_dots() ? ", " + plural(static_cast<std::size_t>(p.module_dots), "dot") +
                              " on the printer's dots"
                        : "";
        report(Severity::Warning, "barcode_module_size",
               "modules of " + pdf::format_number(std::round(module_mm * 1000.0) / 1000.0) +
                   " mm (" + modules + dots + ") are below the " +
                   pdf::format_number(info->min_module_mm) + " mm " + std::string(info->name) +
                   (info->gs1 ? " needs by GS1's tables" : " scanners are made for") +
                   ": a larger box gives larger modules",
               true, info->min_module_mm - module_mm);
    }

    void qr_drawn(int version, int modules, int border, double size_pt, bool drawn) override {
        if (!ink_found_) ink_.qr_drawn(modules, border, drawn);
        if (!drawn) {
            report(Severity::Warning, "qr_module_size",
                   "a square of " + pdf::format_number(size_pt / MM_TO_PT) +
                       " mm is too small to print: no QR code is drawn",
                   false, 1e9);
            return;
        }
        const int across = modules + 2 * border;
        qr_on_dots(version, across);
        const double module_mm = size_pt / across / MM_TO_PT;
        if (module_mm >= MIN_QR_MODULE_MM) return;
        report(Severity::Warning, "qr_module_size",
               "modules of " + two_decimals_down(module_mm) +
                   " mm are below 0.25 mm: hard to scan (version " + std::to_string(version) +
                   ", " + std::to_string(across) + " modules across " +
                   pdf::format_number(size_pt / MM_TO_PT) + " mm)",
               false, MIN_QR_MODULE_MM - module_mm);
    }

    // With a printer resolution, the dots this record's QR symbol prints each module with, and a
    // warning below 4: a dot more or less on a driver's rounding is then a quarter of a module.
    // The same for every record whose value gives the same symbol size: one line per cause.
    void qr_on_dots(int version, int across) {
        const DotGrid grid = printer_grid(layout_);
        if (!grid.on()) return;
        const double dot = grid.dot;
        const double M = mm(layout_.page.margin_mm.get("PageConfig 'margin_mm'"));
        const QrPlacement p = qr_placement(qr_square(layout_.qrs[index_], M), across, grid);
        const double module_mm = p.square.width / across / MM_TO_PT;
        const std::string message =
            "on the printer's dots (" + pdf::format_number(72.0 / dot) + " dpi): modules of " +
            plural(static_cast<std::size_t>(p.module_dots), "dot") + ", " +
            pdf::format_number(std::round(module_mm * 1000.0) / 1000.0) + " mm (version " +
            std::to_string(version) + ", " + std::to_string(across) + " modules across " +
            pdf::format_number(std::round(p.square.width / MM_TO_PT * 100.0) / 100.0) + " mm)";
        if (p.module_dots < MIN_QR_MODULE_DOTS) {
            report(Severity::Warning, "qr_printer_dots",
                   message + ": below 4 dots, hard to scan; a larger square or a lower "
                             "error_correction gives larger modules",
                   true);
        } else {
            report(Severity::Note, "printed_size", message, true);
        }
    }

    void warning(const Warning& w) override {
        const char* code = w.element == ElementKind::Picture      ? "picture_unreadable"
                           : w.element == ElementKind::Background ? "background_unreadable"
                                                                  : "warning";
        std::string message = warning_text(w);
        const auto hint = hints_.picture_hints.find({w.element, w.index});
        if (hint != hints_.picture_hints.end()) message += hint->second;
        report(Severity::Warning, code, std::move(message), true);
    }

    // Once the records are read: barcodes whose data looks wrong over the records as a whole,
    // a value empty on some of them, or 12 digits that are more often a whole code than chance
    // would make them.
    void report_barcode_data(std::size_t records) {
        for (std::size_t i = 0; i < barcode_data_.size(); ++i) {
            const BarcodeData& d = barcode_data_[i];
            auto finding = [&](const Tally& t, std::string code, std::string message) {
                Finding f;
                f.severity = Severity::Warning;
                f.code = std::move(code);
                f.file = input_;
                f.element = ElementKind::Barcode;
                f.index = i;
                f.name = element_name(layout_, ElementKind::Barcode, i);
                f.message = std::move(message);
                f.records = t.records;
                f.lines = t.lines;
                f.line = t.lines.empty() ? 0 : t.lines.front();
                emit_(f);
            };
            // Empty on every record is told as such (report_empty_everywhere).
            if (d.empty.records > 0 && d.empty.records < records) {
                finding(d.empty, "barcode_empty",
                        "the value is empty on " + std::to_string(d.empty.records) + " of the " +
                            plural(records, "record") +
                            ": those labels print without a barcode");
            }
            // A 12-digit base ends in that digit one time in ten; a column of codes that lost
            // their leading zero (or of UPC-A codes) does every time.
            if (d.self_checking.records > 0 && d.self_checking.records * 2 > d.twelve_digits) {
                finding(d.self_checking, "barcode_lost_zero",
                        std::to_string(d.self_checking.records) + " of " +
                            plural(d.twelve_digits, "value") +
                            " of 12 digits end in the check digit of their first 11 (" +
                            d.example + " is 0" + d.example +
                            " without its leading zero, or a UPC-A): the barcode takes them for "
                            "the start of another code and prints " + d.example_printed +
                            ", another product; give the 13 digits, with the leading 0");
            }
        }
    }

private:
    // A tally of records, with their first lines.
    struct Tally {
        std::size_t records = 0;
        std::vector<std::size_t> lines;
        void add(std::size_t line) {
            ++records;
            if (lines.size() < MAX_LISTED_LINES) lines.push_back(line);
        }
    };
    struct BarcodeData {
        Tally empty;               // records whose value is empty
        std::size_t twelve_digits = 0;  // records whose value holds 12 digits
        Tally self_checking;       // of those, the ones whose last is the check of the rest
        std::string example, example_printed;
    };

    void barcode_empty() {
        if (record_ == nullptr) return;
        if (barcode_data_.size() < layout_.barcodes.size()) {
            barcode_data_.resize(layout_.barcodes.size());
        }
        if (index_ < barcode_data_.size()) barcode_data_[index_].empty.add(record_->line);
    }

    // What the digits of a barcode's value tell beyond their count: a number written in
    // scientific notation (told instead of its digits), 12 digits that are a whole code.
    // True when the finding replaces the count's.
    bool barcode_data(std::string_view value, std::string_view digits,
                      std::string_view full_code) {
        if (scientific_notation(value)) {
            report(Severity::Warning, "barcode_scientific",
                   "the value is a number in scientific notation, as a spreadsheet writes a long "
                   "number: its last digits are lost and no barcode is printed; format the "
                   "column as text and export it again",
                   true);
            return true;
        }
        if (digits.size() != 12 || record_ == nullptr) return false;
        if (barcode_data_.size() < layout_.barcodes.size()) {
            barcode_data_.resize(layout_.barcodes.size());
        }
        if (index_ >= barcode_data_.size()) return false;
        BarcodeData& d = barcode_data_[index_];
        ++d.twelve_digits;
        const auto as_upc = _ean13_full_from_base12("0" + std::string(digits.substr(0, 11)));
        if (as_upc && (*as_upc)[12] == digits[11]) {
            if (d.self_checking.records == 0) {
                d.example = std::string(digits);
                d.example_printed = std::string(full_code);
            }
            d.self_checking.add(record_->line);
        }
        return false;
    }

    // "7.89123E+12", "7,89123E+12": a mantissa, an exponent of at least 11.
    static bool scientific_notation(std::string_view v) {
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        std::size_t i = 0;
        auto digit = [&](std::size_t k) { return k < v.size() && v[k] >= '0' && v[k] <= '9'; };
        if (!digit(i)) return false;
        while (digit(i)) ++i;
        if (i < v.size() && (v[i] == '.' || v[i] == ',')) {
            ++i;
            while (digit(i)) ++i;
        }
        if (i >= v.size() || (v[i] != 'E' && v[i] != 'e')) return false;
        ++i;
        if (i < v.size() && v[i] == '+') ++i;
        const std::size_t exponent = i;
        while (digit(i)) ++i;
        if (i != v.size() || i == exponent) return false;
        // Past two digits the exponent is large enough, whatever it is.
        const std::string_view e = v.substr(exponent);
        return e.size() > 2 || std::stoi(std::string(e)) >= 11;
    }

    // The likely cause of a digit count near an EAN-13's.
    static std::string digits_cause(std::size_t digits) {
        if (digits == 11) {
            return "; 11 digits are a UPC-A without its check digit, or a code whose leading "
                   "zeros a spreadsheet dropped (format the column as text)";
        }
        if (digits == 14) {
            return "; 14 digits are a GTIN-14 (a case code), which an EAN-13 cannot hold";
        }
        return "";
    }

    // A value that already holds the text field's prefix at its start, or its suffix at its
    // end: the label prints it twice ("R$ R$ 49,90"). Compared without the blanks that join
    // it and without regard to ASCII case (the field may be upper-cased).
    void doubled_affix(std::string_view value) {
        if (index_ >= layout_.fields.size()) return;
        const FieldConfig& f = layout_.fields[index_];
        auto trimmed = [](std::string_view t) {
            while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
            while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
            return t;
        };
        auto same = [](std::string_view a, std::string_view b) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
            return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                              [&](char x, char y) { return lower(x) == lower(y); });
        };
        const std::string_view v = trimmed(value);
        const std::string_view prefix = trimmed(f.prefix.value);
        const std::string_view suffix = trimmed(f.suffix.value);
        for (const bool start : {true, false}) {
            const std::string_view affix = start ? prefix : suffix;
            if (affix.empty() || v.size() < affix.size()) continue;
            const std::string_view end =
                start ? v.substr(0, affix.size()) : v.substr(v.size() - affix.size());
            if (!same(end, affix)) continue;
            report(Severity::Warning, "doubled_affix",
                   std::string("the value already ") + (start ? "starts" : "ends") +
                       " with the " + (start ? "prefix " : "suffix ") +
                       json_quoted(start ? f.prefix.value : f.suffix.value) +
                       " that the layout adds, so the label prints it twice; leave it out of "
                       "the values or of the layout",
                   true);
        }
    }

    // What the record's page hides under what is drawn over it, and what a quiet zone takes
    // in: the same on many records is one cause, given once with them.
    void report_hidden() {
        const auto report_found = [&](const InkFound& found) {
            Finding f;
            f.severity = Severity::Warning;
            f.code = found.code;
            f.file = input_;
            f.element = found.kind;
            f.index = found.index;
            f.name = element_name(layout_, found.kind, found.index);
            f.message = found.message;
            if (record_ != nullptr) {
                f.line = record_->line;
                f.records = 1;
                f.lines = {record_->line};
                f.value = found.value;
            }
            if (found.own_value && groups_ != nullptr && record_ != nullptr) {
                groups_->add(f, found.topic, found.weight);
            } else {
                (found.own_value ? emit_ : per_cause_)(f);
            }
        };
        if (ink_found_) {
            for (const InkFound& found : *ink_found_) report_found(found);
        } else {
            ink_.finish(report_found);
        }
    }

    struct Seen {
        bool resolved = false;     // some record's value was resolved
        bool filled = false;       // some record's value was not empty
        bool key_missing = false;  // it names a key that a record lacked
    };

    Seen* seen_of(ElementKind kind, std::size_t index) {
        const std::size_t k = kind == ElementKind::Field     ? 0
                              : kind == ElementKind::QR      ? 1
                              : kind == ElementKind::Barcode ? 2
                                                             : 3;
        if (k == 3 || index >= values_[k].size()) return nullptr;
        return &values_[k][index];
    }

    // The names `key` may have meant, worked out once per key: every record lacks it alike.
    const std::string& suggestion(std::string_view key) {
        auto it = suggestions_.find(key);
        if (it == suggestions_.end()) {
            it = suggestions_.emplace(std::string(key), check_detail::key_suggestion(key, shape_))
                     .first;
        }
        return it->second;
    }

    // A field or field lookup of VAR3 or a later VAR key: cut out between commas.
    bool names_comma_field(ElementKind kind, std::size_t index) const {
        const std::string name = element_name(layout_, kind, index);
        if (kind != ElementKind::Field && name != (kind == ElementKind::QR
                                                       ? layout_.qrs[index].field.value
                                                       : layout_.barcodes[index].field.value)) {
            return false;  // a template
        }
        return std::find(VAR_KEYS.begin() + 2, VAR_KEYS.end(), name) != VAR_KEYS.end();
    }

    bool uses_template() const {
        if (kind_ == ElementKind::QR) return !layout_.qrs[index_].value_template.value.empty();
        if (kind_ == ElementKind::Barcode) {
            return !layout_.barcodes[index_].value_template.value.empty();
        }
        return false;
    }

    // `same_for_every_record`: the finding is one cause, not a property of this record's value.
    // `weight`: how much a finding of the value spoils (characters lost, ...), for the worst
    // example of the records' line.
    void report(Severity severity, std::string code, std::string message,
                bool same_for_every_record = false, double weight = 0.0) {
        Finding f;
        f.severity = severity;
        f.code = std::move(code);
        f.file = input_;
        f.message = std::move(message);
        if (record_ != nullptr) {
            f.line = record_->line;
            f.records = 1;
            f.lines = {record_->line};
        }
        if (kind_ != ElementKind::None) {
            f.element = kind_;
            f.index = index_;
            f.name = element_name(layout_, kind_, index_);
            if (record_ != nullptr && resolved_) f.value = value_;
        }
        if (same_for_every_record) {
            per_cause_(f);
        } else if (groups_ != nullptr && record_ != nullptr) {
            groups_->add(f, {}, weight);
        } else {
            emit_(f);
        }
    }

    // Characters no font has are drawn, and measured, as '?': `drawn` holds one byte per code
    // point of `text`, '?' for those.
    void report_unshowable(std::string_view text, std::string_view drawn) {
        std::string listed;
        std::vector<char32_t> seen;
        std::size_t pos = 0;
        for (char shown : drawn) {
            const std::size_t start = pos;
            const char32_t cp = next_code_point(text, pos);
            if (shown != '?' || cp == U'?') continue;
            if (std::find(seen.begin(), seen.end(), cp) != seen.end()) continue;
            seen.push_back(cp);
            if (seen.size() > MAX_LISTED_CHARS) continue;
            if (!listed.empty()) listed += ", ";
            listed += hex_code_point(cp);
            // Control characters would garble the report line, and a byte-order mark would not
            // show; they are named by code only.
            if (cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F) && cp != 0xFEFF) {
                listed += " '" + std::string(text.substr(start, pos - start)) + "'";
            }
        }
        if (seen.empty()) return;
        if (seen.size() > MAX_LISTED_CHARS) {
            listed += " and " + std::to_string(seen.size() - MAX_LISTED_CHARS) + " more";
        }
        report(Severity::Warning, "text_charset",
               "no font can show " + listed + ": printed as '?'", false,
               static_cast<double>(seen.size()));
    }

    const Layout& layout_;
    const PageSizePt& page_;
    const std::string& input_;
    const Emit& emit_;
    const Emit& per_cause_;
    const check_detail::InputShape& shape_;
    const check_detail::LayoutFindings& hints_;
    InkFollower ink_;
    const std::vector<InkFound>* ink_found_ = nullptr;  // the record's, found on a worker
    check_detail::RecordGatherer* groups_ = nullptr;
    const Record* record_ = nullptr;
    ElementKind kind_ = ElementKind::None;
    std::size_t index_ = 0;
    // The current element's value, once the composer resolved it (resolved_), in storage kept
    // from element to element.
    std::string value_;
    bool resolved_ = false;
    std::optional<std::string> missing_key_;  // the key the current element named in vain
    std::vector<Seen> values_[3];             // of fields, QR codes, barcodes
    std::map<std::string, std::string, std::less<>> suggestions_;
    std::vector<BarcodeData> barcode_data_;  // by barcode, once one was drawn or left empty
};

// What a worker hears while it draws a record's page for the check: every hook the
// RecordChecker answers, kept in order to be told again to it on the check's thread, and the
// ink check of the page, whose findings go with it (the ink check is a fifth of a record's
// check). The hooks only the ink check hears (a text's extents, a picture's box) are not kept.
// A slot of the pipeline keeps its trace from page to page, and the check's thread reads each
// one a worker wrote: kept as small records and one buffer of their texts, a U1 page's trace
// is about 3 KB; as one structure of every hook's fields each, with strings of their own, it
// took 14 KB, 13 MB for the 960 slots of 15 workers, and the check's thread waited on the
// cache misses of reading them.
class CheckTrace final : public PageTrace {
public:
    CheckTrace(const Layout& layout, const check_detail::LayoutFindings& hints)
        : ink_(layout, hints) {}

    void begin_page(const Record& record) override {
        static_cast<void>(record);
        events_.clear();
        texts_.clear();
        placed_.clear();
        errors_.clear();
        warnings_.clear();
        found_.clear();
        bytes_ = 0;
        ink_.begin_record();
    }
    void end_page() override {
        ink_.finish([&](const InkFound& f) {
            bytes_ += sizeof f + f.message.size() + f.topic.size();
            found_.push_back(f);
        });
        // What the ink check kept of the page's elements is given back now: kept until the
        // slot's next page, it took 14 MB over the slots of 15 workers.
        ink_.release();
    }
    std::size_t bytes() const override {
        return bytes_ + events_.size() * sizeof(Event) + texts_.size() +
               placed_.size() * sizeof(BarcodePlacement);
    }

    void element(ElementKind kind, std::size_t index) override {
        Event& e = next(Event::Element);
        e.kind = kind;
        e.index = index;
        ink_.element(kind, index);
    }
    void value_resolved(std::string_view value) override {
        text(next(Event::Value), 0, value);
        ink_.value_resolved(value);
    }
    void key_missing(std::string_view key) override { text(next(Event::KeyMissing), 0, key); }
    // As RecordChecker answers: an error of the input is recorded and the page goes on.
    bool element_failed(std::exception_ptr error) override {
        next(Event::Failed).index = errors_.size();
        errors_.push_back(error);
        try {
            std::rethrow_exception(error);
        } catch (const Error&) {
            return true;
        } catch (...) {
            return false;
        }
    }
    void text_drawn(std::string_view text_in, std::string_view drawn,
                    std::size_t chars_lost) override {
        Event& e = next(Event::TextDrawn);
        text(e, 0, text_in);
        text(e, 1, drawn);
        e.index = chars_lost;
        ink_.text_drawn(text_in, drawn);
    }
    void text_placed(double x_pt, double y_pt, double width_pt, double font_size) override {
        Event& e = next(Event::TextPlaced);
        e.x = x_pt, e.y = y_pt, e.width = width_pt, e.size = font_size;
        ink_.text_placed(x_pt, y_pt, width_pt, font_size);
    }
    void picture_placed(const PlacedRect& rect) override { ink_.picture_placed(rect); }
    void barcode_drawn(std::string_view value, std::string_view digits,
                       std::string_view full_code) override {
        Event& e = next(Event::Barcode);
        text(e, 0, value);
        text(e, 1, digits);
        text(e, 2, full_code);
        ink_.barcode_drawn(full_code);
    }
    void text_extents(std::span<const CharExtent> extents) override {
        ink_.text_extents(extents);
    }
    void symbol_drawn(const DrawnSymbol& symbol) override {
        Event& e = next(Event::Symbol);
        text(e, 0, symbol.symbology);
        text(e, 1, symbol.text);
        e.modules = symbol.modules;
        e.version = symbol.rows;
        e.index = placed_.size();
        placed_.push_back(symbol.placed);
        ink_.symbol_drawn(symbol);
    }
    void qr_drawn(int version, int modules, int border, double size_pt, bool drawn) override {
        Event& e = next(Event::Qr);
        e.version = version, e.modules = modules, e.border = border, e.size = size_pt;
        e.drawn = drawn;
        ink_.qr_drawn(modules, border, drawn);
    }
    void warning(const Warning& w) override {
        next(Event::Warn).index = warnings_.size();
        warnings_.push_back(w);
        bytes_ += sizeof w + w.path.size() + w.reason.size();
    }

    // Tells `to` every hook kept, in the order the worker heard them.
    void tell(RecordChecker& to) const {
        for (const Event& e : events_) {
            switch (e.type) {
                case Event::Element: to.element(e.kind, e.index); break;
                case Event::Value: to.value_resolved(text_of(e, 0)); break;
                case Event::KeyMissing: to.key_missing(text_of(e, 0)); break;
                case Event::Failed: to.element_failed(errors_[e.index]); break;
                case Event::TextDrawn: to.text_drawn(text_of(e, 0), text_of(e, 1), e.index); break;
                case Event::TextPlaced: to.text_placed(e.x, e.y, e.width, e.size); break;
                case Event::Symbol:
                    to.symbol_drawn(
                        {text_of(e, 0), text_of(e, 1), e.modules, e.version, placed_[e.index]});
                    break;
                case Event::Barcode: to.barcode_drawn(text_of(e, 0), text_of(e, 1), text_of(e, 2));
                    break;
                case Event::Qr:
                    to.qr_drawn(e.version, e.modules, e.border, e.size, e.drawn);
                    break;
                case Event::Warn: to.warning(warnings_[e.index]); break;
            }
        }
    }
    const std::vector<InkFound>& found() const { return found_; }

private:
    struct Event {
        enum Type : std::uint8_t {
            Element,
            Value,
            KeyMissing,
            Failed,
            TextDrawn,
            TextPlaced,
            Barcode,
            Symbol,
            Qr,
            Warn
        } type = Element;
        ElementKind kind = ElementKind::None;
        bool drawn = false;
        int version = 0, modules = 0, border = 0;  // a symbol's rows in `version`
        // The element's; for a text drawn, the characters lost; for a failure, a symbol or a
        // warning, its place in errors_, placed_ or warnings_.
        std::size_t index = 0;
        // Its texts: the first starts at `texts`, each in texts_ after the one before.
        std::size_t texts = 0;
        std::size_t sizes[3] = {0, 0, 0};
        double x = 0.0, y = 0.0, width = 0.0, size = 0.0;
    };
    Event& next(Event::Type type) {
        Event& e = events_.emplace_back();
        e.type = type;
        e.texts = texts_.size();
        return e;
    }
    // The event's text number `n`: its texts are appended in order.
    void text(Event& e, std::size_t n, std::string_view from) {
        texts_.append(from);
        e.sizes[n] = from.size();
    }
    std::string_view text_of(const Event& e, std::size_t n) const {
        std::size_t at = e.texts;
        for (std::size_t i = 0; i < n; ++i) at += e.sizes[i];
        return std::string_view(texts_).substr(at, e.sizes[n]);
    }

    InkFollower ink_;
    std::vector<Event> events_;
    std::string texts_;
    std::vector<BarcodePlacement> placed_;
    std::vector<std::exception_ptr> errors_;
    std::vector<Warning> warnings_;
    std::size_t bytes_ = 0;  // of what found_ and warnings_ hold
    std::vector<InkFound> found_;
};

// An error of a whole file (the layout, the input). The report line names the file, so an error
// placed in it gives its message without the place; an input line it names becomes the
// finding's line.
Finding file_error(const std::string& file, std::string code, const std::exception& e) {
    Finding f;
    f.code = std::move(code);
    f.file = file;
    const auto* error = dynamic_cast<const Error*>(&e);
    if (error != nullptr && dynamic_cast<const ContextError*>(&e) == nullptr &&
        error->place().file == file) {
        f.message = error->detail();
        // A finding's line is a line of the input; the layout's lines are in its message.
        if (f.code == "input") f.line = error->place().line;
    } else {
        f.message = describe_failure(e).message;
    }
    return f;
}

// A layout error names the element at fault in its place ("fields[2]", "qrs[0]", "barcode"):
// the finding carries it as data, its name as the layout file writes it (the layout did not
// load, so it is read from the file as it stands).
void place_layout_error(Finding& f, const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    if (error == nullptr || error->place().element.empty()) return;
    const std::string& where = error->place().element;
    const std::size_t open = where.find('[');
    const std::string list = where.substr(0, open);
    std::size_t index = 0;
    if (open != std::string::npos) {
        const std::size_t close = where.find(']', open);
        if (close == std::string::npos || close == open + 1) return;
        for (std::size_t i = open + 1; i < close; ++i) {
            if (where[i] < '0' || where[i] > '9' || index > 100000000) return;
            index = index * 10 + static_cast<std::size_t>(where[i] - '0');
        }
    }
    for (const ElementKindNames& l : ELEMENT_KINDS) {
        if (l.list.empty()) continue;
        const bool many = list == l.list;
        if (!many && (l.single.empty() || list != l.single)) continue;
        f.element = l.kind;
        f.index = index;
        std::ifstream in(f.file, std::ios::binary);
        const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
        const nlohmann::json* element = nullptr;
        if (doc.is_object()) {
            const auto it = doc.find(list);
            if (it != doc.end() && many && it->is_array() && index < it->size()) {
                element = &(*it)[index];
            } else if (it != doc.end() && !many) {
                element = &*it;
            }
        }
        if (element != nullptr && element->is_object()) {
            for (std::string_view key : l.name_keys) {
                if (key.empty()) continue;
                const auto v = element->find(key);
                if (v == element->end() || !v->is_string()) continue;
                f.name = v->get<std::string>();
                if (!f.name.empty()) break;
            }
        }
        return;
    }
}

nlohmann::ordered_json to_json(const Finding& f) {
    nlohmann::ordered_json j;
    j["severity"] = f.severity == Severity::Error     ? "error"
                    : f.severity == Severity::Warning ? "warning"
                                                      : "note";
    j["code"] = f.code;
    j["file"] = f.file;
    j["line"] = f.line == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(f.line);
    if (f.element == ElementKind::None) {
        j["element"] = nullptr;
    } else {
        nlohmann::ordered_json e;
        e["kind"] = names_of(f.element).json;
        e["index"] = f.element == ElementKind::Background ? nlohmann::ordered_json()
                                                          : nlohmann::ordered_json(f.index);
        e["name"] = f.name;
        j["element"] = std::move(e);
    }
    j["message"] = f.message;
    j["value"] = f.value ? nlohmann::ordered_json(*f.value) : nlohmann::ordered_json();
    j["records"] = f.records;
    j["lines"] = f.lines;
    return j;
}

// The library escapes U+0000 to U+001F; DEL and U+0080 to U+009F, which a terminal may act on
// too, are escaped here, the same string to a JSON reader.
std::string escaped_further(std::string json) {
    std::string out;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto b = static_cast<unsigned char>(json[i]);
        const bool c1 = b == 0xC2 && i + 1 < json.size() &&
                        static_cast<unsigned char>(json[i + 1]) <= 0x9F;
        if (b != 0x7F && !c1) {
            out += json[i];
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x",
                      c1 ? static_cast<unsigned>(static_cast<unsigned char>(json[++i])) : 0x7Fu);
        out += hex;
    }
    return out;
}

std::string dump(const nlohmann::ordered_json& j) {
    return escaped_further(
        j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Labels nearer the paper's edge than most office printers print: what lies there may be
// left out. One warning for the sheet, naming the edges and the keys that place them.
void sheet_findings(const SheetGeometry& g, const std::string& layout_path, const Emit& emit) {
    const double label_w_mm = g.label_width_pt / MM_TO_PT;
    const double label_h_mm = g.label_height_pt / MM_TO_PT;
    const struct {
        const char* edge;
        double gap_mm;
        const char* keys;
    } edges[] = {
        {"left", g.left_mm, "left_mm"},
        {"top", g.top_mm, "top_mm"},
        {"right",
         g.paper_width_pt / MM_TO_PT - (g.left_mm + (g.columns - 1) * g.pitch_x_mm + label_w_mm),
         "left_mm, columns, pitch_x_mm"},
        {"bottom",
         g.paper_height_pt / MM_TO_PT - (g.top_mm + (g.rows - 1) * g.pitch_y_mm + label_h_mm),
         "top_mm, rows, pitch_y_mm"},
    };
    std::string near;
    for (const auto& e : edges) {
        // A thousandth of a millimetre below the margin is a rounding step, not a slip.
        if (e.gap_mm >= PRINTABLE_MARGIN_MM - 1e-6) continue;
        if (!near.empty()) near += ", ";
        near += std::string(e.edge) + " " + pdf::format_number(std::max(e.gap_mm, 0.0)) +
                " mm (" + e.keys + ")";
    }
    if (near.empty()) return;
    Finding f;
    f.severity = Severity::Warning;
    f.code = "sheet_printable_area";
    f.file = layout_path;
    f.message = "sheet: labels come nearer the paper's edge than " +
                pdf::format_number(PRINTABLE_MARGIN_MM) +
                " mm, where most office printers print nothing: " + near;
    emit(f);
}

}  // namespace

CheckSummary check_build(const Run& run, const std::function<void(const Finding&)>& on_finding) {
    return check_build(run, CheckOptions{}, on_finding);
}

CheckSummary check_build(const Run& run, const CheckOptions& options,
                         const std::function<void(const Finding&)>& on_finding) {
    const std::string& input_txt = run.input;
    const std::string& layout_path = run.layout;
    CheckSummary summary;
    const Emit emit = [&](const Finding& f) {
        if (f.severity == Severity::Error) ++summary.errors;
        if (f.severity == Severity::Warning) ++summary.warnings;
        on_finding(f);
    };

    // Opened as build_pdf opens it, so that what would stop a build before its first record
    // stops the check too.
    std::optional<OpenedLayout> opened;
    std::unique_ptr<pdf::Document> doc;
    try {
        opened = options.opened ? *options.opened : open_build(run);
        doc = std::make_unique<pdf::Document>(opened->page.width_pt, opened->page.height_pt);
    } catch (const std::exception& e) {
        Finding f = file_error(layout_path, "layout", e);
        if (const auto* error = dynamic_cast<const Error*>(&e);
            error != nullptr && !error->place().element.empty()) {
            f.message += check_detail::layout_key_hint(layout_path, error->place().element,
                                                       f.message);
        }
        place_layout_error(f, e);
        emit(f);
        return summary;
    }
    const Layout& layout = opened->layout;
    check_detail::LayoutFindings layout_findings =
        check_detail::check_layout(layout, opened->page, layout_path, emit);
    if (opened->sheet) sheet_findings(*opened->sheet, layout_path, emit);
    check_detail::top_level_keys(layout_path, emit);
    check_detail::check_templates(layout, layout_path, emit);
    check_detail::picture_name_hints(layout, layout_findings, run.base_folder);

    check_detail::CauseGatherer causes;
    const Emit per_cause = options.one_line_per_cause
                               ? Emit([&](const Finding& f) { causes.add(f); })
                               : emit;
    check_detail::InputShape shape(layout, input_txt, run.delimiter, run.encoding, emit);
    RecordChecker checker(layout, opened->page, input_txt, emit, per_cause, shape,
                          layout_findings);
    check_detail::RecordGatherer groups;
    if (options.one_line_per_cause) checker.gather_records(&groups);
    // The causes, a key no record has first (the field prints empty on every label), then the
    // lines of the records' own values.
    auto flush_records = [&] {
        std::vector<Finding> later;
        causes.flush([&](const Finding& f) {
            if (f.code == "unknown_key") {
                emit(f);
            } else {
                later.push_back(f);
            }
        });
        for (const Finding& f : later) emit(f);
        groups.flush(emit);
    };
    auto finish = [&] {
        if (opened->sheet) summary.sheets = opened->sheet->sheets_for(summary.records);
        flush_records();
        shape.finish(summary.records, checker.keys_missing());
        checker.report_empty_everywhere(summary.records);
        checker.report_barcode_data(summary.records);
    };
    RunListener* const listener = options.listener;
    const bool progress = listener != nullptr && listener->wants_progress();
    BuildProgress done{0, 0, 0, run.limit};
    const int jobs = options.jobs <= 0 ? default_jobs() : options.jobs;
    try {
        if (jobs > 1) {
            // The records drawn on the workers, each page's hooks told again here in input
            // order: the same findings, in the same order, as on this thread alone.
            struct Follower final : PageFollower {
                const Layout& layout;
                const check_detail::LayoutFindings& hints;
                const std::function<void(const Record&, const CheckTrace&, std::exception_ptr)>
                    drawn;
                Follower(const Layout& l, const check_detail::LayoutFindings& h,
                         std::function<void(const Record&, const CheckTrace&,
                                            std::exception_ptr)> d)
                    : layout(l), hints(h), drawn(std::move(d)) {}
                std::unique_ptr<PageTrace> make_trace() override {
                    return std::make_unique<CheckTrace>(layout, hints);
                }
                void page_drawn(const Record& record, PageTrace& trace,
                                std::exception_ptr error) override {
                    drawn(record, static_cast<const CheckTrace&>(trace), std::move(error));
                }
            } follower(layout, layout_findings,
                       [&](const Record& record, const CheckTrace& trace,
                           std::exception_ptr error) {
                           ++summary.records;
                           checker.begin_record(record, &trace.found());
                           trace.tell(checker);
                           if (error) {
                               try {
                                   std::rethrow_exception(error);
                               } catch (const std::exception& e) {
                                   checker.record_failed(e);
                               }
                           }
                           checker.end_record();
                           if (options.on_record) options.on_record(record);
                       });
            follow_pages(*doc, layout, run, listener, follower, jobs, &shape);
        } else {
            for_each_record(
                layout, run,
                [&](const Record& record) {
                    ++summary.records;
                    checker.begin_record(record);
                    try {
                        render_record(doc->canvas(), layout, record, &checker, nullptr,
                                      run.base_folder);
                    } catch (const std::exception& e) {
                        checker.record_failed(e);
                    }
                    checker.end_record();
                    doc->end_page();
                    if (options.on_record) options.on_record(record);
                    if (progress) {
                        ++done.pages;
                        done.line = record.line;
                        listener->progress(done);
                    }
                },
                progress ? &done.input_lines : nullptr, &shape);
        }
    } catch (const std::exception& e) {
        if (options.throw_input_errors) throw;
        // The input cannot be read on: what was found so far stands.
        flush_records();
        shape.flush_rows();
        Finding f = file_error(input_txt, "input", e);
        if (const auto* bad = dynamic_cast<const Undecodable*>(&e)) {
            f.message += check_detail::undecodable_hint(input_txt, run.encoding, run.delimiter,
                                                        bad->offset());
        }
        emit(f);
        return summary;
    }
    finish();
    return summary;
}

std::string format_finding(const Finding& f) {
    std::string place = f.file;
    if (f.line != 0) place += ":" + std::to_string(f.line);
    // The place ends in plain ": ", so that it is shown alike on its own and before the text.
    return shown_text(place) + ": " + format_finding_text(f);
}

std::string format_finding_text(const Finding& f) {
    std::string s = f.severity == Severity::Error     ? "error: "
                    : f.severity == Severity::Warning ? "warning: "
                                                      : "note: ";
    // A layout error's message names its element in the layout's own words.
    if (f.element != ElementKind::None && f.code != "layout") {
        s += element_place(f.element, f.index);
        s += " '" + check_detail::shown_name(f.element, f.name) + "': ";
    }
    s += f.message;
    if (f.value) {
        const std::size_t chars = code_point_count(*f.value);
        s += " (value: ";
        if (chars > VALUE_EXCERPT_CHARS) {
            s += json_quoted(std::string_view(*f.value).substr(0, prefix_bytes(*f.value,
                                                                          VALUE_EXCERPT_CHARS)));
            s += "... " + std::to_string(chars) + " characters";
        } else {
            s += json_quoted(*f.value);
        }
        s += ")";
    }
    if (f.records > 1) {
        s += " (in " + std::to_string(f.records) + " records: line";
        s += f.lines.size() == 1 ? " " : "s ";
        for (std::size_t i = 0; i < f.lines.size(); ++i) {
            if (i > 0) s += ", ";
            s += std::to_string(f.lines[i]);
        }
        if (f.records > f.lines.size()) s += ", ...";
        s += ")";
    }
    return shown_text(s);
}

std::string format_summary(const CheckSummary& s) {
    return "checked " + plural(s.records, "record") +
           (s.sheets ? " on " + plural(*s.sheets, "sheet") : "") + ": " +
           plural(s.errors, "error") + ", " + plural(s.warnings, "warning");
}

CheckSummary write_check_report(std::ostream& out, ReportFormat format, const Run& run,
                                RunListener* listener, int jobs) {
    const std::string& input_txt = run.input;
    const std::string& layout_path = run.layout;
    CheckOptions report_options;
    report_options.one_line_per_cause = true;
    report_options.listener = listener;
    report_options.jobs = jobs;
    if (format == ReportFormat::Text) {
        const CheckSummary summary =
            check_build(run, report_options,
                        [&](const Finding& f) { out << format_finding(f) << '\n'; });
        out << format_summary(summary) << '\n';
        return summary;
    }

    // Streamed one finding per line, so that a long run keeps no findings in memory.
    out << "{\"input\":" << escaped_further(json_quoted(input_txt))
        << ",\"layout\":" << escaped_further(json_quoted(layout_path)) << ",\"findings\":[";
    bool first = true;
    const CheckSummary summary =
        check_build(run, report_options,
                    [&](const Finding& f) {
            out << (first ? "\n" : ",\n") << dump(to_json(f));
            first = false;
        });
    nlohmann::ordered_json counts;
    counts["records"] = summary.records;
    counts["errors"] = summary.errors;
    counts["warnings"] = summary.warnings;
    if (summary.sheets) counts["sheets"] = *summary.sheets;
    out << (first ? "" : "\n") << "],\"summary\":" << dump(counts) << "}\n";
    return summary;
}

}  // namespace labelgen
