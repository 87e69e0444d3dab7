// Walking a text line by line, over a whole text or through the window of an InputText.
#include "lines.hpp"

#include <array>
#include <utility>

namespace labelgen {

namespace {

// Bytes that may begin a line terminator: the single-byte ones, and the lead bytes of NEL
// (C2 85) and of LS and PS (E2 80 A8, E2 80 A9).
constexpr std::array<bool, 256> make_line_stops() {
    std::array<bool, 256> t{};
    for (std::size_t c : {0x0AU, 0x0DU, 0x0BU, 0x0CU, 0x1CU, 0x1DU, 0x1EU}) t[c] = true;
    t[0xC2] = true;
    t[0xE2] = true;
    return t;
}
constexpr std::array<bool, 256> line_stops = make_line_stops();

}  // namespace

LineReader::LineReader(std::string_view text, std::size_t first_number)
    : text_(text), number_(first_number) {}

bool LineReader::next(Line& out) {
    const std::size_t n = text_.size();
    if (pos_ >= n) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t i = pos_;
    std::size_t term = 0;
    for (; i < n; ++i) {
        if (!line_stops[p[i]]) continue;
        const unsigned char c = p[i];
        if (c == '\r') {
            term = i + 1 < n && p[i + 1] == '\n' ? 2 : 1;
        } else if (c < 0x80U) {
            term = 1;
        } else if (c == 0xC2U) {
            if (i + 1 < n && p[i + 1] == 0x85U) term = 2;
        } else if (i + 2 < n && p[i + 1] == 0x80U && (p[i + 2] == 0xA8U || p[i + 2] == 0xA9U)) {
            term = 3;
        }
        if (term != 0) break;
    }
    out.text = text_.substr(pos_, i - pos_);
    out.terminator = text_.substr(i, term);
    out.number = number_++;
    pos_ = i + term;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Through the window of an InputText

LineCursor::LineCursor(InputText& in, std::size_t offset, std::size_t first_number,
                       std::size_t max_line_bytes, std::string source)
    : in_(in), reader_(in.window().substr(offset), first_number), number_(first_number),
      max_line_bytes_(max_line_bytes), source_(std::move(source)) {}

bool LineCursor::next(Line& line, const char* what) {
    for (;;) {
        const std::string_view rest = reader_.rest();
        const bool got = reader_.next(line);
        // Too long already, whether it ends within the window or not.
        if (got && line.text.size() > max_line_bytes_) {
            throw RecordTooLong(ErrorPlace{source_, line.number},
                                std::string(what) + " is longer than the limit of " +
                                    std::to_string(max_line_bytes_) + " bytes");
        }
        if (got && (in_.complete() || !reader_.rest().empty())) {
            number_ = line.number + 1;
            return true;
        }
        if (in_.complete()) return false;
        in_.slide(static_cast<std::size_t>(rest.data() - in_.window().data()));
        reader_ = LineReader(in_.window(), number_);
    }
}

std::size_t LineCursor::offset() const {
    return static_cast<std::size_t>(reader_.rest().data() - in_.window().data());
}

}  // namespace labelgen
