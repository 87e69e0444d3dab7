// Fuzzes parse_vars_from_line, which never fails, against the code-point helpers that state its
// rules one by one: both must cut every line into the same thirteen fields.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "input.hpp"
#include "record.hpp"
#include "record_line_model.hpp"

namespace {

std::string_view without_trailing_line_breaks(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace labelgen;
    using namespace labelgen::detail;
    const std::string_view line = fuzzcheck::as_text(data, size);
    const VarFields vars = parse_vars_from_line(line);

    const std::string_view s = without_trailing_line_breaks(line);
    const std::vector<std::size_t> commas = _comma_indices(s);
    FUZZ_CHECK(vars.values[0] == trim(_slice_safe(s, 0, 20)));
    // VAR2 ends at the first comma, or at the end: a byte count stands for the end, as the
    // slice clamps it to the code point count.
    const auto var2_end = static_cast<std::ptrdiff_t>(commas.empty() ? s.size() : commas[0]);
    FUZZ_CHECK(vars.values[1] == trim(_slice_safe(s, 20, var2_end)));
    static constexpr std::pair<std::size_t, std::size_t> pairs[] = {
        {1, 2}, {2, 3}, {3, 4},   {4, 5},   {5, 6},  {6, 7},
        {7, 8}, {8, 9}, {13, 14}, {15, 16}, {16, 17}};
    for (std::size_t k = 0; k < std::size(pairs); ++k) {
        FUZZ_CHECK(vars.values[k + 2] == _between_commas(s, pairs[k].first, pairs[k].second));
    }
    for (const std::string& v : vars.values) FUZZ_CHECK(trim(v) == v);

    // The helpers on their own, with positions taken from the input.
    if (size >= 2) {
        const auto a = static_cast<std::ptrdiff_t>(static_cast<std::int8_t>(data[0]));
        const auto b = static_cast<std::ptrdiff_t>(static_cast<std::int8_t>(data[1]));
        const std::string_view slice = _slice_safe(s, a, b);
        FUZZ_CHECK(slice.empty() || (slice.data() >= s.data() &&
                                     slice.data() + slice.size() <= s.data() + s.size()));
        const std::string_view between = _between_commas(s, data[0] % 20, data[1] % 20);
        FUZZ_CHECK(between.size() <= s.size());
    }
    return 0;
}
