// The input text line by line: the line walker over a text, and the same through the window of
// an InputText.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "decode.hpp"

namespace labelgen {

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

// The lines of an InputText from byte `offset` of its window on, numbered from `first_number`,
// as a LineReader over the whole text gives them. A line that runs into the end of the window
// while more text follows is read again once the window has moved on to it and grown, unless
// what the window holds of it is already longer than `max_line_bytes`: then, as for any line
// longer than that, RecordTooLong ("<what> is longer than the limit of N bytes") names `source`
// and the line. A line's views stay valid until the next call.
class LineCursor {
public:
    LineCursor(InputText& in, std::size_t offset, std::size_t first_number,
               std::size_t max_line_bytes = NO_LIMIT, std::string source = {});
    bool next(Line& line, const char* what = "line");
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

}  // namespace labelgen
