// The pre-flight check: runs the build's record loop and page composer on a document that
// writes nothing, turns each error and noteworthy event into a finding, and writes the report.
#include "check.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "input.hpp"
#include "pdf/document.hpp"
#include "records.hpp"

namespace labelgen {

namespace {

// Modules smaller than this are hard for common scanners to resolve on printed labels.
constexpr double MIN_QR_MODULE_MM = 0.25;
// Values longer than this are cut in the text report (the JSON report keeps them whole).
constexpr std::size_t VALUE_EXCERPT_CHARS = 60;
// Characters listed at most in a "cannot show" finding.
constexpr std::size_t MAX_LISTED_CHARS = 10;

std::string plural(std::size_t n, std::string_view word) {
    return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// A JSON string literal: unambiguous quoting for values holding quotes or control characters.
std::string json_quoted(std::string_view s) {
    return nlohmann::json(std::string(s)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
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

// What the layout calls an element: a record key, a template or a file.
std::string element_name(const Layout& layout, ElementKind kind, std::size_t index) {
    auto key_or_template = [](const Text& value_template, const Text& field) {
        return value_template.value.empty() ? field.value : value_template.value;
    };
    switch (kind) {
        case ElementKind::Background: return layout.page.background_image.value;
        case ElementKind::Field: return layout.fields[index].name.value;
        case ElementKind::QR:
            return key_or_template(layout.qrs[index].value_template, layout.qrs[index].field);
        case ElementKind::Barcode:
            return key_or_template(layout.barcodes[index].value_template,
                                   layout.barcodes[index].field);
        case ElementKind::Picture: return layout.images[index].file.value;
        case ElementKind::None: break;
    }
    return {};
}

using Emit = std::function<void(const Finding&)>;

// Follows one record through the composer and reports what it meets.
class RecordChecker final : public DrawEvents {
public:
    RecordChecker(const Layout& layout, const std::string& input, const Emit& emit)
        : layout_(layout), input_(input), emit_(emit) {}

    void begin_record(const Record& record) {
        record_ = &record;
        kind_ = ElementKind::None;
        index_ = 0;
        value_.reset();
    }
    void end_record() {
        record_ = nullptr;
        kind_ = ElementKind::None;
    }

    void element(ElementKind kind, std::size_t index) override {
        kind_ = kind;
        index_ = index;
        value_.reset();
    }

    void value_resolved(std::string_view value) override { value_ = std::string(value); }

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

    void record_failed(const std::exception& e) {
        report(Severity::Error, "record", describe_failure(e).message);
    }

    // Only text fields tell what they drew: the digits under a barcode and the footer are the
    // engine's own text.
    void text_drawn(std::string_view text, std::string_view drawn,
                    std::size_t chars_lost) override {
        const std::string_view shown = text.substr(0, prefix_bytes(text, drawn.size()));
        if (chars_lost > 0) {
            report(Severity::Warning, "text_truncated",
                   "cut by max_width_mm: " + std::to_string(chars_lost) + " of " +
                       plural(drawn.size() + chars_lost, "character") + " lost, prints " +
                       json_quoted(shown));
        }
        report_unshowable(shown, drawn);
    }

    void barcode_drawn(std::string_view, std::string_view digits,
                       std::string_view full_code) override {
        if (full_code.empty()) {
            report(Severity::Warning, "barcode_digits",
                   "value has " + plural(digits.size(), "digit") +
                       ", not 12 or 13: no barcode is printed");
        } else if (digits.size() == 13 && digits[12] != full_code[12]) {
            report(Severity::Warning, "barcode_check_digit",
                   std::string("check digit ") + digits[12] + " is wrong: the barcode prints " +
                       std::string(full_code));
        }
    }

    void qr_drawn(int version, int modules, int border, double size_pt, bool drawn) override {
        if (!drawn) {
            report(Severity::Warning, "qr_module_size",
                   "a square of " + pdf::format_number(size_pt / MM_TO_PT) +
                       " mm is too small to print: no QR code is drawn");
            return;
        }
        const int across = modules + 2 * border;
        const double module_mm = size_pt / across / MM_TO_PT;
        if (module_mm >= MIN_QR_MODULE_MM) return;
        report(Severity::Warning, "qr_module_size",
               "modules of " + two_decimals_down(module_mm) +
                   " mm are below 0.25 mm: hard to scan (version " + std::to_string(version) +
                   ", " + std::to_string(across) + " modules across " +
                   pdf::format_number(size_pt / MM_TO_PT) + " mm)");
    }

    void warning_line(std::string_view line) {
        if (line.starts_with("[WARN] ")) line.remove_prefix(7);
        const char* code = kind_ == ElementKind::Picture      ? "picture_unreadable"
                           : kind_ == ElementKind::Background ? "background_unreadable"
                                                              : "warning";
        report(Severity::Warning, code, std::string(line));
    }

private:
    void report(Severity severity, std::string code, std::string message) {
        Finding f;
        f.severity = severity;
        f.code = std::move(code);
        f.file = input_;
        f.message = std::move(message);
        if (record_ != nullptr) f.line = record_->line;
        if (kind_ != ElementKind::None) {
            f.element = kind_;
            f.index = index_;
            f.name = element_name(layout_, kind_, index_);
            if (record_ != nullptr) f.value = value_;
        }
        emit_(f);
    }

    // Characters outside WinAnsi are drawn, and measured, as '?': `drawn` holds one WinAnsi byte
    // per code point of `text`.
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
            // Control characters would garble the report line; they are named by code only.
            if (cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F)) {
                listed += " '" + std::string(text.substr(start, pos - start)) + "'";
            }
        }
        if (seen.empty()) return;
        if (seen.size() > MAX_LISTED_CHARS) {
            listed += " and " + std::to_string(seen.size() - MAX_LISTED_CHARS) + " more";
        }
        report(Severity::Warning, "text_charset",
               "the standard fonts cannot show " + listed + ": printed as '?'");
    }

    const Layout& layout_;
    const std::string& input_;
    const Emit& emit_;
    const Record* record_ = nullptr;
    ElementKind kind_ = ElementKind::None;
    std::size_t index_ = 0;
    std::optional<std::string> value_;  // the current element's, once the composer resolved it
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

std::string_view kind_label(ElementKind kind) {
    switch (kind) {
        case ElementKind::Background: return "background";
        case ElementKind::Field: return "text field";
        case ElementKind::QR: return "QR code";
        case ElementKind::Barcode: return "barcode";
        case ElementKind::Picture: return "picture";
        case ElementKind::None: break;
    }
    return {};
}

// The element's list in the layout file, to find it there ("fields[2]").
std::string_view layout_list(ElementKind kind) {
    switch (kind) {
        case ElementKind::Field: return "fields";
        case ElementKind::QR: return "qrs";
        case ElementKind::Barcode: return "barcodes";
        case ElementKind::Picture: return "images";
        case ElementKind::Background:
        case ElementKind::None: break;
    }
    return {};
}

std::string_view json_kind(ElementKind kind) {
    switch (kind) {
        case ElementKind::Background: return "background";
        case ElementKind::Field: return "field";
        case ElementKind::QR: return "qr";
        case ElementKind::Barcode: return "barcode";
        case ElementKind::Picture: return "picture";
        case ElementKind::None: break;
    }
    return {};
}

nlohmann::ordered_json to_json(const Finding& f) {
    nlohmann::ordered_json j;
    j["severity"] = f.severity == Severity::Error ? "error" : "warning";
    j["code"] = f.code;
    j["file"] = f.file;
    j["line"] = f.line == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(f.line);
    if (f.element == ElementKind::None) {
        j["element"] = nullptr;
    } else {
        nlohmann::ordered_json e;
        e["kind"] = json_kind(f.element);
        e["index"] = f.element == ElementKind::Background ? nlohmann::ordered_json()
                                                          : nlohmann::ordered_json(f.index);
        e["name"] = f.name;
        j["element"] = std::move(e);
    }
    j["message"] = f.message;
    j["value"] = f.value ? nlohmann::ordered_json(*f.value) : nlohmann::ordered_json();
    return j;
}

std::string dump(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

CheckSummary check_build(const std::string& input_txt, const std::string& layout_path,
                         const std::string& delimiter, const std::string& encoding,
                         std::optional<long long> limit,
                         const std::function<void(const Finding&)>& on_finding) {
    CheckSummary summary;
    const Emit emit = [&](const Finding& f) {
        ++(f.severity == Severity::Error ? summary.errors : summary.warnings);
        on_finding(f);
    };

    // Opened as build_pdf opens it, so that what would stop a build before its first record
    // stops the check too.
    std::optional<OpenedLayout> opened;
    std::unique_ptr<pdf::Document> doc;
    try {
        opened = open_build(layout_path);
        doc = std::make_unique<pdf::Document>(opened->page.width_pt, opened->page.height_pt);
    } catch (const std::exception& e) {
        emit(file_error(layout_path, "layout", e));
        return summary;
    }
    const Layout& layout = opened->layout;

    RecordChecker checker(layout, input_txt, emit);
    const WarningSink warnings = [&](std::string_view line) { checker.warning_line(line); };
    try {
        for_each_record(layout, input_txt, delimiter, encoding, limit, [&](const Record& record) {
            ++summary.records;
            checker.begin_record(record);
            try {
                render_record(doc->canvas(), layout, record, &checker, warnings);
            } catch (const std::exception& e) {
                checker.record_failed(e);
            }
            checker.end_record();
            doc->end_page();
        });
    } catch (const std::exception& e) {
        // The input cannot be read on: what was found so far stands.
        emit(file_error(input_txt, "input", e));
    }
    return summary;
}

std::string format_finding(const Finding& f) {
    std::string s = f.file;
    if (f.line != 0) s += ":" + std::to_string(f.line);
    s += f.severity == Severity::Error ? ": error: " : ": warning: ";
    if (f.element != ElementKind::None) {
        s += kind_label(f.element);
        if (f.element != ElementKind::Background) {
            s += " ";
            s += layout_list(f.element);
            s += "[" + std::to_string(f.index) + "]";
        }
        s += " '" + f.name + "': ";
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
    return s;
}

std::string format_summary(const CheckSummary& s) {
    return "checked " + plural(s.records, "record") + ": " + plural(s.errors, "error") + ", " +
           plural(s.warnings, "warning");
}

CheckSummary write_check_report(std::ostream& out, ReportFormat format,
                                const std::string& input_txt, const std::string& layout_path,
                                const std::string& delimiter, const std::string& encoding,
                                std::optional<long long> limit) {
    if (format == ReportFormat::Text) {
        const CheckSummary summary =
            check_build(input_txt, layout_path, delimiter, encoding, limit,
                        [&](const Finding& f) { out << format_finding(f) << '\n'; });
        out << format_summary(summary) << '\n';
        return summary;
    }

    // Streamed one finding per line, so that a long run keeps no findings in memory.
    out << "{\"input\":" << json_quoted(input_txt) << ",\"layout\":" << json_quoted(layout_path)
        << ",\"findings\":[";
    bool first = true;
    const CheckSummary summary =
        check_build(input_txt, layout_path, delimiter, encoding, limit, [&](const Finding& f) {
            out << (first ? "\n" : ",\n") << dump(to_json(f));
            first = false;
        });
    nlohmann::ordered_json counts;
    counts["records"] = summary.records;
    counts["errors"] = summary.errors;
    counts["warnings"] = summary.warnings;
    out << (first ? "" : "\n") << "],\"summary\":" << dump(counts) << "}\n";
    return summary;
}

}  // namespace labelgen
