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

#include "draw_events.hpp"
#include "main.hpp"

namespace labelgen {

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
