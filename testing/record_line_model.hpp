// The record line's rules stated one by one on code points, slowly and plainly: the reference
// model that the tests and the fuzz target hold the fast parse_vars_from_line to.
// Positions count code points.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "utf8.hpp"

namespace labelgen::detail {

// Byte offset of code point number `cp` of `s` (its length if `s` is shorter).
inline std::size_t _byte_offset_of(std::string_view s, std::size_t cp) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < cp && i < s.size(); ++k) utf8::next_code_point(s, i);
    return i;
}

// Code point positions (0-based) of every ',' in UTF-8 `s`, ascending.
inline std::vector<std::size_t> _comma_indices(std::string_view s) {
    std::vector<std::size_t> out;
    std::size_t cp = 0;
    for (std::size_t i = 0; i < s.size(); ++cp) {
        if (utf8::next_code_point(s, i) == U',') out.push_back(cp);
    }
    return out;
}

// The code points of `s` from max(0, start_inclusive) up to min(length, end_exclusive);
// empty when that range is empty. Never fails.
inline std::string_view _slice_safe(std::string_view s, std::ptrdiff_t start_inclusive,
                                    std::ptrdiff_t end_exclusive) {
    const std::size_t start = start_inclusive > 0 ? static_cast<std::size_t>(start_inclusive) : 0;
    if (end_exclusive <= static_cast<std::ptrdiff_t>(start)) return {};
    const std::size_t b = _byte_offset_of(s, start);
    const std::size_t e = _byte_offset_of(s, static_cast<std::size_t>(end_exclusive));
    return s.substr(b, e - b);
}

// The text strictly between comma number `k_left` and comma number `k_right` of `s` (both
// 1-based), trimmed; empty when `s` has fewer than max(k_left, k_right) commas, when a number
// is 0, or when k_left >= k_right.
inline std::string_view _between_commas(std::string_view s, std::size_t k_left,
                                        std::size_t k_right) {
    if (k_left == 0 || k_right == 0) return {};
    const std::vector<std::size_t> c = _comma_indices(s);
    if (c.size() < std::max(k_left, k_right)) return {};
    return utf8::trim(_slice_safe(s, static_cast<std::ptrdiff_t>(c[k_left - 1]) + 1,
                                  static_cast<std::ptrdiff_t>(c[k_right - 1])));
}

}  // namespace labelgen::detail
