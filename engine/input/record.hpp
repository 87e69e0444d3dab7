// One page's data: the record, its key look-up, and the VAR fields cut from a fixed-format line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace labelgen {

// The longest input line (line mode) or table row (table mode: its values and delimiters) a
// build takes, in bytes: no label can show more, and holding one takes many times its size in
// memory. A longer one ends the build with an Error naming the input and its line.
inline constexpr std::size_t MAX_RECORD_BYTES = std::size_t{1} << 20;

// Hashes keys as views, so that look-ups by std::string_view need no temporary string.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using RecordValues =
    std::unordered_map<std::string, std::optional<std::string>, KeyHash, std::equal_to<>>;

// One page's data: key to value. A value is absent for a column that a short table row lacks.
struct Record {
    RecordValues values;
    // 1-based line of the input text where the record starts, for error messages; 0 if unknown.
    std::size_t line = 0;
    // The RecordShape (its id) that gathered `values`, whose keys make_record then keeps and
    // fills anew; 0: none.
    std::uint64_t gathered_by = 0;

    // The value for `key`, or empty text when the key is missing or its value absent.
    std::string_view get(std::string_view key) const;
};

// The thirteen VAR keys cut from a fixed-format line, in their order.
inline constexpr std::array<std::string_view, 13> VAR_KEYS = {
    "VAR1", "VAR2", "VAR3", "VAR4", "VAR5", "VAR6", "VAR7",
    "VAR8", "VAR9", "VAR10", "VAR15", "VAR17", "VAR18"};

// The fixed-format line's first column, VAR1, in characters; VAR2 runs from there to the first
// comma.
inline constexpr std::size_t VAR1_CHARS = 20;

// The VAR fields of one line: values[i] belongs to VAR_KEYS[i]; each trimmed, possibly empty.
struct VarFields {
    std::array<std::string, 13> values;
};

// Cuts one fixed-format line (UTF-8) into its VAR fields. Never fails.
VarFields parse_vars_from_line(std::string_view line);

}  // namespace labelgen
