// The record line parser's inner helpers, exposed for tests. Positions count code points.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace labelgen::detail {

// Code point positions (0-based) of every ',' in UTF-8 `s`, ascending.
std::vector<std::size_t> _comma_indices(std::string_view s);

// The code points of `s` from max(0, start_inclusive) up to min(length, end_exclusive);
// empty when that range is empty. Never fails.
std::string_view _slice_safe(std::string_view s, std::ptrdiff_t start_inclusive,
                             std::ptrdiff_t end_exclusive);

// The text strictly between comma number `k_left` and comma number `k_right` of `s` (both
// 1-based), trimmed; empty when `s` has fewer than max(k_left, k_right) commas, when a number
// is 0, or when k_left >= k_right.
std::string_view _between_commas(std::string_view s, std::size_t k_left, std::size_t k_right);

}  // namespace labelgen::detail
