// Errors of the engine: bad input with the place it was found, places seen from enclosing ones,
// and the report a front end shows.
#pragma once

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace labelgen {

// The most characters of a user's text (a template, a key, a value, a name) that a message
// echoes, and of a file's path: a longer path opens no file, so no more of it is of use.
inline constexpr std::size_t ECHOED_CHARS = 60;
inline constexpr std::size_t ECHOED_PATH_CHARS = 4096;

// `text` as a message echoes it: its first `max_chars` characters followed by "..." when it is
// longer (`"https://quellmar.example/p/..."`), else all of it.
std::string echoed(std::string_view text, std::size_t max_chars = ECHOED_CHARS);

// `text` as it is shown on a terminal: each control character (U+0000 to U+001F, U+007F to
// U+009F) written as \t or \uXXXX and each byte that is not UTF-8 as \xNN, so that the terminal
// shows what the text holds rather than acting on it. Text without them is returned unchanged,
// so that showing a text twice shows it as once. Errors, warnings and the check's report are
// shown through it.
std::string shown_text(std::string_view text);

// Where bad input was found, as far as it is known; each part is empty (0) when unknown.
struct ErrorPlace {
    ErrorPlace() = default;
    explicit ErrorPlace(std::string file_, std::size_t line_ = 0, std::string element_ = {})
        : file(std::move(file_)), line(line_), element(std::move(element_)) {}

    std::string file;      // the input, layout or output path at fault
    std::size_t line = 0;  // 1-based line of `file`
    std::string element;   // the layout element or list entry ("QR code qrs[1]", "fields[2]")

    bool empty() const { return file.empty() && line == 0 && element.empty(); }
};

// The place as messages show it: "<file>" or "<file>, line <n>" when there is a file, else the
// element ("QR code qrs[1]"). An element within a file is carried, not shown: the message of
// such an error names it in its own words.
std::string place_text(const ErrorPlace& place);

// Bad input from the user: a layout key, a file, a line, a template key. The message names the
// file and the place, what was expected and what was found; place() holds the same place as
// data and detail() the message without it.
class Error : public std::runtime_error {
public:
    // A message that names no place, or names it in its own words only.
    explicit Error(const std::string& message);
    explicit Error(const char* message) : Error(std::string(message)) {}
    // The message "<place_text(place)>: <detail>".
    Error(ErrorPlace place, const std::string& detail);
    // The message `message`, which already names `place` its own way (a library's text).
    Error(ErrorPlace place, const std::string& detail, const std::string& message);

    const ErrorPlace& place() const { return place_; }
    const std::string& detail() const { return detail_; }

private:
    ErrorPlace place_;
    std::string detail_;
};

// An error seen from an enclosing place ("input.txt, line 12", "QR code qrs[2]"): its message
// is the place followed by the inner message; the inner exception stays nested inside it.
class ContextError : public Error {
public:
    ContextError(ErrorPlace place, const std::string& inner) : Error(std::move(place), inner) {}
    // The place as the trace shows it.
    std::string context() const { return place_text(place()); }
};

// Call inside a catch block: rethrows the exception being handled nested in a ContextError.
[[noreturn]] void rethrow_with_context(ErrorPlace place);

// What went wrong and where: `message` is the innermost error's text, `trace` the places it
// passed through, outermost first (from ContextError levels), both as shown_text shows them.
// `places` holds every known place as data, outermost first: each ContextError's, then the
// innermost error's own (a file it could not read, an input line), so that every failure of a
// build names one.
struct FailureReport {
    std::string message;
    // The message for a front end that lists the places below it: without the innermost error's
    // place where its message is that place and the detail ("labels.txt, line 3: cannot decode
    // ..."), else the message itself (one that names its place in its own words keeps it).
    std::string detail;
    std::vector<std::string> trace;
    std::vector<ErrorPlace> places;
};
FailureReport describe_failure(const std::exception& e);

}  // namespace labelgen
