// The input text as a CSV table: the row reader over a text, and the same through the window of
// an InputText.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "decode.hpp"

namespace labelgen {

// One CSV row: its fields in order, and the 1-based line of the text where it starts.
// A completely empty line gives a row with no fields.
struct CsvRow {
    std::vector<std::string> fields;
    std::size_t line = 0;
};

// Reads a UTF-8 table text as CSV. `delimiter` is one character (one code point, in UTF-8).
// A row's size is its values' bytes and one for each value (its delimiter or end); a row that
// passes `max_row_bytes` is refused as soon as it does, by RecordTooLong naming the source and
// the row's line.
// Fields may be quoted with '"'; a doubled quote inside a quoted field is one quote; a quoted
// field may hold the delimiter and line breaks; a quote inside an unquoted field is ordinary.
// Rows end at LF or CR LF only (and at a CR that ends the text); any other CR is an ordinary
// character. Text after a closing quote joins the field. Throws Error if the delimiter is not
// exactly one character, or is '"', CR or LF.
class CsvReader {
public:
    CsvReader(std::string_view text, std::string_view delimiter, std::string source,
              std::size_t first_line = 1, std::size_t max_row_bytes = NO_LIMIT);
    // Reads the next row into `row` (its storage is reused); false at the end of the text.
    // Throws Error naming the source and line for a quoted field that is never closed, and
    // RecordTooLong ("<what> is longer than the limit of N bytes") for a row too long.
    bool next(CsvRow& row, const char* what = "row");
    // The text not yet read, and the line number the next row starts on.
    std::string_view rest() const { return text_.substr(pos_); }
    std::size_t line() const { return line_; }

private:
    std::string_view text_;
    std::string delimiter_;
    std::string source_;
    std::size_t pos_ = 0;
    std::size_t line_;
    std::size_t max_row_bytes_;
};

// The CSV rows of an InputText from byte `offset` of its window on, as a CsvReader over the
// whole text gives them, with its errors. A quote left open at the end of the window may close
// beyond it: the row is read again before that error counts. A row too long is refused at once.
class CsvCursor {
public:
    CsvCursor(InputText& in, std::size_t offset, std::string_view delimiter, std::string source,
              std::size_t first_line, std::size_t max_row_bytes = NO_LIMIT);
    bool next(CsvRow& row, const char* what = "row");

private:
    InputText& in_;
    std::string delimiter_;
    std::string source_;
    std::size_t max_row_bytes_;
    CsvReader reader_;
};

}  // namespace labelgen
