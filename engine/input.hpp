// Reading the input text: strict decoding to UTF-8, line splitting and the CSV reader.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"

namespace labelgen {

// A line or row that passed its length limit: found while it is read, before it is held whole,
// and never mended by reading on.
class RecordTooLong : public Error {
public:
    using Error::Error;
};

// No length limit.
inline constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

// Decodes `bytes` from the ICU converter `encoding` ("utf-8", "latin1", "cp1252", ...) to UTF-8,
// strictly. Throws Error naming `source` and the encoding for an unknown encoding name, and
// `source`, the encoding and the byte offset for the first byte sequence that does not decode.
std::string decode_text(std::string_view bytes, const std::string& encoding,
                        const std::string& source);

// Reads the whole file at `path` (no line-ending translation) and decodes it as above.
// Throws Error naming the path if it cannot be opened or read.
std::string read_text_file(const std::string& path, const std::string& encoding);

// The decoded text of an input file, as read_text_file gives it, held a window at a time. A
// regular file of at least `whole_below_bytes` is decoded twice: first all of it, so that an
// undecodable byte fails the build before any record is read, as with the whole text; then
// piece by piece as the records are read, the window sliding on past them. Memory then follows
// the longest record rather than the file. Smaller regular files are read whole. Anything that
// is not a regular file (a pipe, a FIFO, a device) may never end: it is decoded once, piece by
// piece as it is read, so that an undecodable byte fails the build only where it is reached,
// and its line count is unknown (0). The file stays open for the life of the object.
class InputText {
public:
    static constexpr std::size_t WHOLE_BELOW_BYTES = std::size_t{8} << 20;
    static constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;

    // Errors as read_text_file, all thrown here, before any text is handed out.
    InputText(const std::string& path, const std::string& encoding,
              std::size_t whole_below_bytes = WHOLE_BELOW_BYTES,
              std::size_t piece_bytes = PIECE_BYTES);
    ~InputText();
    InputText(const InputText&) = delete;
    InputText& operator=(const InputText&) = delete;

    // Lines of the whole text by its line feeds (by its CRs when it has no LF), a last line
    // without terminator included: a quick estimate of the records, for progress displays.
    std::size_t line_count() const { return line_count_; }

    // The text from the window's start as far as it has been read. Views into it stay valid
    // until the next slide().
    std::string_view window() const { return std::string_view(text_).substr(start_); }
    // True when the window reaches the end of the text.
    bool complete() const { return complete_; }
    // Moves the window's start `consumed_bytes` on (at most window().size()), then reads on
    // until the window holds twice what it held after the move, and at least one piece, or the
    // text ends. Throws Error for a read failure or an undecodable byte (a file changed since
    // it was first decoded).
    void slide(std::size_t consumed_bytes);

private:
    struct Decoder;
    void read_piece(std::string* out);

    std::string path_;
    int fd_ = -1;
    std::size_t piece_bytes_;
    std::unique_ptr<Decoder> decoder_;
    std::string text_;
    std::size_t start_ = 0;
    std::size_t line_count_ = 0;
    bool complete_ = true;
};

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

// The lines of an InputText from byte `offset` of its window on, numbered from `first_number`,
// as a LineReader over the whole text gives them. A line that runs into the end of the window
// while more text follows is read again once the window has moved on to it and grown, unless
// what the window holds of it is already longer than `max_line_bytes`: then, as for any line
// longer than that, RecordTooLong names `source` and the line. A line's views stay valid until
// the next call.
class LineCursor {
public:
    LineCursor(InputText& in, std::size_t offset, std::size_t first_number,
               std::size_t max_line_bytes = NO_LIMIT, std::string source = {});
    bool next(Line& line);
    // What is not yet read, and where it starts in the window.
    std::string_view rest() const { return reader_.rest(); }
    std::size_t offset() const;

private:
    InputText& in_;
    LineReader reader_;
    std::size_t number_;  // of the next line
    std::size_t max_line_bytes_;
    std::string source_;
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

// True for the white space that trimming removes: Unicode white space and U+001C..U+001F.
bool is_trim_space(char32_t c);
// `s` without leading and trailing trim space.
std::string_view trim(std::string_view s);

// The number of code points of UTF-8 `s` (each byte that does not continue a sequence counts).
std::size_t code_point_count(std::string_view s);
// The byte length of the first `count` code points of UTF-8 `s` (all of it if it has fewer).
std::size_t prefix_bytes(std::string_view s, std::size_t count);

// Decodes the UTF-8 code point at s[i] (i < s.size()) and advances i past it; an ill-formed
// byte reads as U+FFFD and is passed alone, so an ASCII byte is never swallowed.
char32_t next_code_point(std::string_view s, std::size_t& i);

}  // namespace labelgen
