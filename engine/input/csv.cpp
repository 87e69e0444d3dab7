// Reading a table text as CSV rows, over a whole text or through the window of an InputText.
#include "csv.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "utf8.hpp"

namespace labelgen {

CsvReader::CsvReader(std::string_view text, std::string_view delimiter, std::string source,
                     std::size_t first_line, std::size_t max_row_bytes)
    : text_(text), delimiter_(delimiter), source_(std::move(source)), line_(first_line),
      max_row_bytes_(max_row_bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(delimiter.data());
    if (delimiter.empty() || utf8::sequence_length(p, delimiter.size()) != delimiter.size())
        throw Error("delimiter must be exactly one character, got '" + echoed(delimiter) + "'");
    if (delimiter == "\"")
        throw Error("delimiter must not be the quote character '\"'");
    if (delimiter == "\n" || delimiter == "\r")
        throw Error("delimiter must not be a line break (CR or LF)");
}

bool CsvReader::next(CsvRow& row, const char* what) {
    const std::size_t n = text_.size();
    if (pos_ >= n) return false;
    const char* const p = text_.data();
    const char d0 = delimiter_[0];
    const std::size_t dlen = delimiter_.size();
    row.line = line_;
    // Committed to line_ only once the row is whole, so that a failed row leaves no trace.
    std::size_t line = line_;

    // Reuses the strings already in the row so that their buffers serve the next row too.
    std::size_t count = 0;
    std::size_t bytes = 0;  // the row's size so far: its values' bytes and one for each
    // Adds `more` bytes to the row's size, refusing the row once it passes the limit: before
    // the bytes are copied, and whether the row would end within the text or not.
    auto grow = [&](std::size_t more) {
        if (more > max_row_bytes_ - std::min(bytes, max_row_bytes_)) {
            throw RecordTooLong(ErrorPlace{source_, row.line},
                                std::string(what) + " is longer than the limit of " +
                                    std::to_string(max_row_bytes_) + " bytes");
        }
        bytes += more;
    };
    auto new_field = [&]() -> std::string& {
        grow(1);
        if (count < row.fields.size()) {
            row.fields[count].clear();
        } else {
            row.fields.emplace_back();
        }
        return row.fields[count++];
    };
    // Length of the row terminator at i (LF, CR LF, or a CR that ends the text), else 0.
    auto terminator_at = [&](std::size_t i) -> std::size_t {
        if (p[i] == '\n') return 1;
        if (p[i] == '\r') {
            if (i + 1 == n) return 1;
            if (p[i + 1] == '\n') return 2;
        }
        return 0;
    };
    auto delimiter_at = [&](std::size_t i) {
        return p[i] == d0 && (dlen == 1 || text_.compare(i, dlen, delimiter_) == 0);
    };

    std::size_t i = pos_;
    if (std::size_t t = terminator_at(i); t != 0) {  // an empty line: a row of no fields
        pos_ = i + t;
        line_ = line + 1;
        row.fields.clear();
        return true;
    }

    for (;;) {
        std::string& field = new_field();
        if (i < n && p[i] == '"') {
            const std::size_t opened_line = line;
            ++i;
            for (;;) {
                const void* q = std::memchr(p + i, '"', n - i);
                if (q == nullptr) {
                    grow(n - i);  // all of the rest would be the field's
                    throw Error(ErrorPlace{source_, opened_line}, "quoted field never closed");
                }
                const std::size_t j = static_cast<std::size_t>(static_cast<const char*>(q) - p);
                line += static_cast<std::size_t>(std::count(p + i, p + j, '\n'));
                grow(j - i);
                field.append(p + i, j - i);
                i = j + 1;
                if (i < n && p[i] == '"') {  // a doubled quote stands for one
                    grow(1);
                    field += '"';
                    ++i;
                    continue;
                }
                break;
            }
        }
        // Unquoted text, or text after a closing quote, which joins the field as it stands.
        const std::size_t start = i;
        std::size_t t = 0;
        while (i < n && !delimiter_at(i) && (t = terminator_at(i)) == 0) ++i;
        grow(i - start);
        field.append(p + start, i - start);
        if (i >= n) {
            pos_ = n;
            break;
        }
        if (t != 0) {
            pos_ = i + t;
            ++line;
            break;
        }
        i += dlen;  // past the delimiter; a field follows, empty if the row ends here
    }
    line_ = line;
    row.fields.resize(count);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Through the window of an InputText

CsvCursor::CsvCursor(InputText& in, std::size_t offset, std::string_view delimiter,
                     std::string source, std::size_t first_line, std::size_t max_row_bytes)
    : in_(in), delimiter_(delimiter), source_(std::move(source)), max_row_bytes_(max_row_bytes),
      reader_(in.window().substr(offset), delimiter, source_, first_line, max_row_bytes) {}

bool CsvCursor::next(CsvRow& row, const char* what) {
    for (;;) {
        const std::string_view rest = reader_.rest();
        const std::size_t line = reader_.line();
        bool got = false;
        try {
            got = reader_.next(row, what);
        } catch (const RecordTooLong&) {
            throw;
        } catch (const Error&) {
            if (in_.complete()) throw;
        }
        if (got && (in_.complete() || !reader_.rest().empty())) return true;
        if (!got && in_.complete()) return false;
        in_.slide(static_cast<std::size_t>(rest.data() - in_.window().data()));
        reader_ = CsvReader(in_.window(), delimiter_, source_, line, max_row_bytes_);
    }
}

}  // namespace labelgen
