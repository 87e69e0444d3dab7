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
#include "element_kinds.hpp"
#include "record.hpp"
#include "run.hpp"
#include "sheet.hpp"

namespace labelgen {

class RunListener;

struct OpenedLayout;

// ---------------------------------------------------------------------------------------------
// The check and its report

// Error: the build would end at it. Warning: the build goes on, printing something else. Note:
// what is printed, told for the author to see (a code's size on the printer's dots); it counts
// neither as an error nor as a warning.
enum class Severity { Error, Warning, Note };

// One problem found. Errors are what would end a build; warnings what a build passes over.
// The proof keeps a record's findings in its spool field by field (put_findings in proof.cpp):
// a field added here is added there too.
struct Finding {
    Severity severity = Severity::Error;
    // Stable name of the kind of problem: "layout", "input", "record" (errors);
    // "barcode_digits", "barcode_check_digit", "text_truncated", "text_charset",
    // "qr_module_size", "picture_unreadable", "background_unreadable", "warning",
    // "unknown_key", "unknown_value", "off_page", "quiet_zone", "delimiter", "input_shape",
    // "byte_order_mark", "empty_everywhere", "hidden", "barcode_module_size", "text_size",
    // "row_shape", "blank_row", "duplicate_column", "first_column", "template", "encoding",
    // "layout_key", "barcode_magnification", "barcode_off_dots", "qr_printer_dots" (warnings);
    // "sheet_printable_area" (warnings); "printed_size" (notes).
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
    // With a sheet in the layout: the sheets the records fill, from the start position on.
    std::optional<std::size_t> sheets;
};

// Checks a build of `run` (as build_pdf would make it, without its output) and hands each
// finding to `on_finding` as it is found; a warning of the build (a picture that cannot be
// read) is a finding. Writes no file and prints nothing; never throws for bad input: a layout
// that cannot load or an input that cannot be read is an error finding.
CheckSummary check_build(const Run& run, const std::function<void(const Finding&)>& on_finding);

struct CheckOptions {
    // True: a finding that does not depend on the record (a picture that cannot be read, a key
    // no record has, a template that cannot be filled, a layout number that is not a number)
    // is handed over once, after the records, with the number of records it touches and
    // their first lines. False: once for every record, as it is found (a proof page per
    // record shows all of its findings).
    bool one_line_per_cause = false;
    // Told the progress after every record checked, as a build's listener is after every page
    // (`pages`: the records so far); none if null.
    RunListener* listener = nullptr;
    // Handed every record once it is checked, its findings given, so that what reads the input
    // with the check need not read it again (a pipe gives its bytes once); none if empty.
    std::function<void(const Record&)> on_record;
    // True: an input that cannot be read on (or an exception of on_record) ends the check by
    // that error, as it ends a build, in place of an error finding.
    bool throw_input_errors = false;
    // The run's layout as the caller has opened it (open_build), which the check then takes
    // rather than opening it again; none: the check opens it, its failure a finding.
    const OpenedLayout* opened = nullptr;
    // The worker threads that draw the records (0 or less: default_jobs(); 1: every record on
    // the calling thread). The findings, their order and the summary are the same for any
    // number; with workers the calling thread reads the input and gathers the findings in
    // input order, and the hooks above are still told on it.
    int jobs = 1;
};

// The same with `options`; the call above uses the default options.
CheckSummary check_build(const Run& run, const CheckOptions& options,
                         const std::function<void(const Finding&)>& on_finding);

// How write_check_report writes: lines for people, one JSON object for programs.
enum class ReportFormat { Text, Json };

// Runs check_build, one line per cause, and writes its report to `out` as the findings arrive:
// in Text one line per finding and a summary line; in Json one object with the findings and
// the summary. `listener`, if given, is told the progress after every record checked. `jobs`:
// the worker threads that draw the records, as CheckOptions has it; the same report for any.
CheckSummary write_check_report(std::ostream& out, ReportFormat format, const Run& run,
                                RunListener* listener = nullptr, int jobs = 1);

// One finding as a line of the text report, without line break:
// "<file>[:<line>]: error|warning: [<kind> <place> '<name>': ]<message>[ (value: "...")]"
// [" (in <n> records: lines <l1>, <l2>, ...)"].
std::string format_finding(const Finding& f);
// The same without its place: from "error|warning|note: " on, as the proof's band shows a
// finding of its own page.
std::string format_finding_text(const Finding& f);
// The text report's last line: "checked <n> records: <e> errors, <w> warnings", with a sheet
// "checked <n> records on <s> sheets: ...".
std::string format_summary(const CheckSummary& s);

}  // namespace labelgen
