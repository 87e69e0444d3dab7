// Reading the input text: strict decoding to UTF-8, line splitting and the CSV reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace labelgen {

// Decodes `bytes` from the ICU converter `encoding` ("utf-8", "latin1", "cp1252", ...) to UTF-8,
// strictly. Throws Error naming `source` and the encoding for an unknown encoding name, and
// `source`, the encoding and the byte offset for the first byte sequence that does not decode.
std::string decode_text(std::string_view bytes, const std::string& encoding,
                        const std::string& source);

// Reads the whole file at `path` (no line-ending translation) and decodes it as above.
// Throws Error naming the path if it cannot be opened or read.
std::string read_text_file(const std::string& path, const std::string& encoding);

// One line of a text: its characters, its terminator ("" for a last line without one) and its
// 1-based number.
struct Line {
    std::string_view text;
    std::string_view terminator;
    std::size_t number = 0;
};

// Walks a UTF-8 text line by line. Lines end at LF, CR, CR LF, VT, FF, U+001C, U+001D, U+001E,
// NEL (U+0085), LS (U+2028) and PS (U+2029). A last line without terminator is a line; an empty
// text has none. The views point into the text, which must outlive the reader.
class LineReader {
public:
    explicit LineReader(std::string_view text, std::size_t first_number = 1);
    // Fills `out` with the next line; false at the end of the text.
    bool next(Line& out);
    // The text not yet read.
    std::string_view rest() const { return text_.substr(pos_); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_;
};

// One CSV row: its fields in order, and the 1-based line of the text where it starts.
// A completely empty line gives a row with no fields.
struct CsvRow {
    std::vector<std::string> fields;
    std::size_t line = 0;
};

// Reads a UTF-8 table text as CSV. `delimiter` is one character (one code point, in UTF-8).
// Fields may be quoted with '"'; a doubled quote inside a quoted field is one quote; a quoted
// field may hold the delimiter and line breaks; a quote inside an unquoted field is ordinary.
// Rows end at LF or CR LF only (and at a CR that ends the text); any other CR is an ordinary
// character. Text after a closing quote joins the field. Throws Error if the delimiter is not
// exactly one character, or is '"', CR or LF.
class CsvReader {
public:
    CsvReader(std::string_view text, std::string_view delimiter, std::string source,
              std::size_t first_line = 1);
    // Reads the next row into `row` (its storage is reused); false at the end of the text.
    // Throws Error naming the source and line for a quoted field that is never closed.
    bool next(CsvRow& row);

private:
    std::string_view text_;
    std::string delimiter_;
    std::string source_;
    std::size_t pos_ = 0;
    std::size_t line_;
};

// True for the white space that trimming removes: Unicode white space and U+001C..U+001F.
bool is_trim_space(char32_t c);
// `s` without leading and trailing trim space.
std::string_view trim(std::string_view s);

// Decodes the UTF-8 code point at s[i] (i < s.size()) and advances i past it; an ill-formed
// byte reads as U+FFFD and is passed alone, so an ASCII byte is never swallowed.
char32_t next_code_point(std::string_view s, std::size_t& i);

}  // namespace labelgen
