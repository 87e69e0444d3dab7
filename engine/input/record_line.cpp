// Cutting one fixed-format record line into its thirteen VAR fields. Runs once per record, so it
// works on byte offsets: only the 20-character first column needs code points counted, and
// commas, being ASCII, are found on bytes.
#include <algorithm>
#include <utility>

#include "input.hpp"
#include "record.hpp"

namespace labelgen {

namespace {

// The highest comma number any VAR field needs (VAR18 ends at comma 17).
constexpr std::size_t commas_needed = 17;

// Comma pairs of VAR3 .. VAR18, in the order of VAR_KEYS after VAR1 and VAR2.
constexpr std::pair<std::size_t, std::size_t> comma_pairs[] = {
    {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {13, 14}, {15, 16}, {16, 17}};
static_assert(std::size(comma_pairs) + 2 == VAR_KEYS.size());

std::string_view without_trailing_line_breaks(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Byte offset of code point number `cp` of `s` (its length if `s` is shorter).
std::size_t byte_offset_of(std::string_view s, std::size_t cp) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < cp && i < s.size(); ++k) {
        if (static_cast<unsigned char>(s[i]) < 0x80U) {
            ++i;
        } else {
            next_code_point(s, i);
        }
    }
    return i;
}

}  // namespace

VarFields parse_vars_from_line(std::string_view line) {
    const std::string_view s = without_trailing_line_breaks(line);

    std::size_t commas[commas_needed];  // byte offsets
    std::size_t comma_count = 0;
    for (std::size_t i = 0; i < s.size() && comma_count < commas_needed; ++i)
        if (s[i] == ',') commas[comma_count++] = i;

    VarFields out;
    const std::size_t col_end = byte_offset_of(s, VAR1_CHARS);
    out.values[0] = trim(s.substr(0, col_end));
    const std::size_t var2_end = comma_count > 0 ? commas[0] : s.size();
    if (var2_end > col_end) out.values[1] = trim(s.substr(col_end, var2_end - col_end));

    std::size_t slot = 2;
    for (const auto& [left, right] : comma_pairs) {
        if (right <= comma_count) {
            const std::size_t b = commas[left - 1] + 1;
            out.values[slot] = trim(s.substr(b, commas[right - 1] - b));
        }
        ++slot;
    }
    return out;
}

std::string_view Record::get(std::string_view key) const {
    auto it = values.find(key);
    if (it == values.end() || !it->second) return {};
    return *it->second;
}

}  // namespace labelgen
