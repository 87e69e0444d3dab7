// The pre-flight check: every record composed as a build would, onto a document that writes
// nothing, with each problem reported instead of ending the run at the first one.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "main.hpp"

namespace labelgen {

// ---------------------------------------------------------------------------------------------
// The record loop, shared by build_pdf and the check

// The document's page size in points: the layout's width and height, turned to landscape (longer
// side across) when `orientation` is exactly "landscape", else portrait. Throws Error for a
// width or height that is not a positive number (or too large for a double in points).
struct PageSizePt {
    double width_pt = 0.0;
    double height_pt = 0.0;
};
PageSizePt document_page_size(const Layout& layout);

// Reads `input_txt` (decoded from `encoding`) and calls `each` for its records in input order,
// as the layout's record mode cuts them; stops once `limit` records were handed over (0 or none:
// all; negative: one). `delimiter`: one character, table mode only. Throws Error for an input
// that cannot be read or decoded, a bad delimiter or CSV; lets every error of `each` through.
// `input_lines`, when given, receives the number of lines of the decoded input before the first
// record: an estimate of the records to come, for a progress display.
void for_each_record(const Layout& layout, const std::string& input_txt,
                     const std::string& delimiter, const std::string& encoding,
                     std::optional<long long> limit,
                     const std::function<void(const Record&)>& each,
                     std::size_t* input_lines = nullptr);

// ---------------------------------------------------------------------------------------------
// What the drawing functions tell a running check. Absent during a normal build, where each
// hook costs one null test.

// The layout element being drawn: the page background, or one of fields, qrs, barcodes, images.
enum class ElementKind { None, Background, Field, QR, Barcode, Picture };

class FindingsObserver {
public:
    virtual ~FindingsObserver() = default;
    // The composer starts on element `index` (0-based, within its kind's list) of `kind`; None
    // once it has left the layout's elements (the footer).
    virtual void element(ElementKind kind, std::size_t index) = 0;
    // The current element failed with `error`. True: recorded, go on with the next element;
    // false: let the error end the page as in a build.
    virtual bool element_failed(std::exception_ptr error) = 0;
    // draw_text drew UTF-8 `text` with its last `chars_lost` characters (code points) cut off.
    virtual void text_drawn(std::string_view text, std::size_t chars_lost) = 0;
    // draw_ean13 was given `value` and prints `full_code` (13 digits, or empty: no barcode).
    virtual void barcode_value(std::string_view value, std::string_view full_code) = 0;
    // draw_qr encoded a symbol of `version` (1..40), `modules` wide, with a quiet zone of
    // `border` modules, to fill a square of side `size_pt` points.
    virtual void qr_symbol(int version, int modules, int border, double size_pt) = 0;
};

// The observer of the check running on this thread, or null.
FindingsObserver* findings_observer() noexcept;

// Installs `observer` on this thread for the life of the guard, then restores the previous one.
class ScopedFindingsObserver {
public:
    explicit ScopedFindingsObserver(FindingsObserver* observer) noexcept;
    ~ScopedFindingsObserver();
    ScopedFindingsObserver(const ScopedFindingsObserver&) = delete;
    ScopedFindingsObserver& operator=(const ScopedFindingsObserver&) = delete;

private:
    FindingsObserver* previous_;
};

// ---------------------------------------------------------------------------------------------
// The check and its report

// Error: the build would end at it. Warning: the build goes on, printing something else.
enum class Severity { Error, Warning };

// One problem found. Errors are what would end a build; warnings what a build passes over.
struct Finding {
    Severity severity = Severity::Error;
    // Stable name of the kind of problem: "layout", "input", "record" (errors);
    // "barcode_digits", "barcode_check_digit", "text_truncated", "text_charset",
    // "qr_module_size", "picture_unreadable", "background_unreadable", "warning" (warnings).
    std::string code;
    std::string file;      // the layout or input path the finding belongs to
    std::size_t line = 0;  // 1-based input line where the record starts; 0 for none
    ElementKind element = ElementKind::None;
    std::size_t index = 0;  // within the element's list in the layout; 0 for the background
    std::string name;       // the element's key, template or file
    std::string message;
    std::optional<std::string> value;  // the element's value in this record, when known
};

struct CheckSummary {
    std::size_t records = 0;  // records composed, with or without findings
    std::size_t errors = 0;
    std::size_t warnings = 0;
};

// Checks a build of `input_txt` with `layout_path` (the same options as build_pdf, no output)
// and hands each finding to `on_finding` as it is found. Writes no file and prints nothing;
// never throws for bad input: a layout that cannot load or an input that cannot be read is an
// error finding.
CheckSummary check_build(const std::string& input_txt, const std::string& layout_path,
                         const std::string& delimiter, const std::string& encoding,
                         std::optional<long long> limit,
                         const std::function<void(const Finding&)>& on_finding);

// How write_check_report writes: lines for people, one JSON object for programs.
enum class ReportFormat { Text, Json };

// Runs check_build and writes its report to `out` as the findings arrive: in Text one line per
// finding and a summary line; in Json one object with the findings and the summary.
CheckSummary write_check_report(std::ostream& out, ReportFormat format,
                                const std::string& input_txt, const std::string& layout_path,
                                const std::string& delimiter, const std::string& encoding,
                                std::optional<long long> limit);

// One finding as a line of the text report, without line break:
// "<file>[:<line>]: error|warning: [<kind> <place> '<name>': ]<message>[ (value: "...")]".
std::string format_finding(const Finding& f);
// The text report's last line: "checked <n> records: <e> errors, <w> warnings".
std::string format_summary(const CheckSummary& s);

}  // namespace labelgen
