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
#include <vector>

#include "build.hpp"
#include "draw_events.hpp"
#include "record.hpp"

namespace labelgen {

// ---------------------------------------------------------------------------------------------
// The check and its report

// Error: the build would end at it. Warning: the build goes on, printing something else. Note:
// what is printed, told for the author to see (a code's size on the printer's dots); it counts
// neither as an error nor as a warning.
enum class Severity { Error, Warning, Note };

// One problem found. Errors are what would end a build; warnings what a build passes over.
struct Finding {
    Severity severity = Severity::Error;
    // Stable name of the kind of problem: "layout", "input", "record" (errors);
    // "barcode_digits", "barcode_check_digit", "text_truncated", "text_charset",
    // "qr_module_size", "picture_unreadable", "background_unreadable", "warning",
    // "unknown_key", "unknown_value", "off_page", "quiet_zone", "delimiter", "input_shape",
    // "byte_order_mark", "empty_everywhere", "hidden", "barcode_module_size", "text_size",
    // "row_shape", "blank_row", "duplicate_column", "first_column", "template", "encoding",
    // "layout_key", "barcode_magnification", "barcode_off_dots", "qr_printer_dots" (warnings);
    // "printed_size" (notes).
    std::string code;
    std::string file;      // the layout or input path the finding belongs to
    std::size_t line = 0;  // 1-based input line where the record starts; 0 for none
    ElementKind element = ElementKind::None;
    std::size_t index = 0;  // within the element's list in the layout; 0 for the background
    std::string name;       // the element's key, template or file
    std::string message;
    std::optional<std::string> value;  // the element's value in this record, when known
    // The records the finding stands for: 1 for a finding of one record, more for one cause
    // that the report gives once for every record it touches, 0 for the layout or the input
    // as a whole. `lines` holds the first of their input lines (at most MAX_LISTED_LINES);
    // `line` is the first of them.
    std::size_t records = 0;
    std::vector<std::size_t> lines;
};

// Input lines a finding of many records lists at most.
inline constexpr std::size_t MAX_LISTED_LINES = 5;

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

struct CheckOptions {
    // True: a finding that does not depend on the record (a picture that cannot be read, a key
    // no record has, a template that cannot be filled, a layout number that is not a number)
    // is handed over once, after the records, with the number of records it touches and
    // their first lines. False: once for every record, as it is found (a proof page per
    // record shows all of its findings).
    bool one_line_per_cause = false;
    // Stands for the layout's page `printer_dpi` when given (--printer-dpi).
    std::optional<double> printer_dpi;
    // Told of every record checked, as a build's progress is of every page (`pages`: the
    // records so far); none if empty.
    ProgressCallback progress;
    // Handed every record once it is checked, its findings given, so that what reads the input
    // with the check need not read it again (a pipe gives its bytes once); none if empty.
    std::function<void(const Record&)> on_record;
    // True: an input that cannot be read on (or an exception of on_record) ends the check by
    // that error, as it ends a build, in place of an error finding.
    bool throw_input_errors = false;
};

// The same with `options`; the call above uses the default options.
CheckSummary check_build(const std::string& input_txt, const std::string& layout_path,
                         const std::string& delimiter, const std::string& encoding,
                         std::optional<long long> limit, const CheckOptions& options,
                         const std::function<void(const Finding&)>& on_finding);

// How write_check_report writes: lines for people, one JSON object for programs.
enum class ReportFormat { Text, Json };

// Runs check_build, one line per cause, and writes its report to `out` as the findings arrive:
// in Text one line per finding and a summary line; in Json one object with the findings and
// the summary.
// `progress`, if set, is told of every record checked.
CheckSummary write_check_report(std::ostream& out, ReportFormat format,
                                const std::string& input_txt, const std::string& layout_path,
                                const std::string& delimiter, const std::string& encoding,
                                std::optional<long long> limit,
                                const ProgressCallback& progress = {},
                                std::optional<double> printer_dpi = std::nullopt);

// One finding as a line of the text report, without line break:
// "<file>[:<line>]: error|warning: [<kind> <place> '<name>': ]<message>[ (value: "...")]"
// [" (in <n> records: lines <l1>, <l2>, ...)"].
std::string format_finding(const Finding& f);
// The text report's last line: "checked <n> records: <e> errors, <w> warnings".
std::string format_summary(const CheckSummary& s);

}  // namespace labelgen
